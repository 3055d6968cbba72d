#!/usr/bin/env python3
# Writes files/obs.dat: exact structure factors of point-like Gaussian atoms
# in P-1 on a 16^3 grid (one reflection of each Friedel pair, |h| <= 7):
#   F(h) = exp(-b |h|^2) * sum over atoms of w * sum over x, -x of exp(-2 pi i h.x)
# atoms (fractional): weight 20 at (2,4,6)/16, weight 30 at (-5,3,1)/16,
# weight 10 on the centre at the origin. F(000) = 110.
import math, os
b = 0.08
atoms = [((2, 4, 6), 20.0), ((-5, 3, 1), 30.0), ((0, 0, 0), 10.0)]
out = []
for h in range(-7, 8):
    for k in range(-7, 8):
        for l in range(-7, 8):
            if (h, k, l) <= (0, 0, 0):
                continue
            f = 0.0
            for x, w in atoms:
                m = 1 if x == (0, 0, 0) else 2
                f += m * w * math.cos(2 * math.pi * (h * x[0] + k * x[1] + l * x[2]) / 16)
            f *= math.exp(-b * (h * h + k * k + l * l))
            if abs(f) < 0.01:
                continue
            out.append("%4d%4d%4d%10.3f%10.3f%10.3f\n" % (h, k, l, abs(f), abs(f), 0.0 if f >= 0 else 180.0))
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "files", "obs.dat"), "w") as fh:
    fh.writelines(out)
