#!/usr/bin/env python3
# Writes files/obs.dat: exact structure factors of two Gaussian atoms in P-1
# (cubic cell of 10 A) on a 12^3 grid, one reflection of each Friedel pair
# with |h(k)| <= LIMIT, sigma 3 % of |F| plus 0.05:
#   F(h) = exp(-b |h|^2) * sum over atoms of w * sum over x, -x of exp(-2 pi i h.x)
# atoms (fractional): weight 10 at (2,3,4)/12, weight 6 on the centre at the
# origin. F(000) = 26. Usage: make_obs.py [LIMIT] [OUTFILE]
# The mem_* cases use LIMIT 5 (this case's files/obs.dat), mem_truncated and
# mem_truncated_fourier LIMIT 2.
import math, os, sys
limit = int(sys.argv[1]) if len(sys.argv) > 1 else 5
here = os.path.dirname(os.path.abspath(__file__))
outfile = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "files", "obs.dat")
b = 0.0493
atoms = [((2, 3, 4), 10.0), ((0, 0, 0), 6.0)]
out = []
for h in range(-limit, limit + 1):
    for k in range(-limit, limit + 1):
        for l in range(-limit, limit + 1):
            if (h, k, l) <= (0, 0, 0):
                continue
            f = 0.0
            for x, w in atoms:
                m = 1 if x == (0, 0, 0) else 2
                f += m * w * math.cos(2 * math.pi * (h * x[0] + k * x[1] + l * x[2]) / 12)
            f *= math.exp(-b * (h * h + k * k + l * l))
            if abs(f) < 0.01:
                continue
            out.append("%4d%4d%4d%10.3f%10.3f%10.1f%10.3f\n"
                       % (h, k, l, abs(f), abs(f), 0.0 if f >= 0 else 180.0, 0.03 * abs(f) + 0.05))
with open(outfile, "w") as fh:
    fh.writelines(out)
