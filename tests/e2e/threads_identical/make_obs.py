#!/usr/bin/env python3
# Writes files/obs.dat: exact structure factors of three Gaussian atoms in
# P-1 (cubic cell of 10 A), one reflection of each Friedel pair with
# |h|^2 <= 81, sigma 3 % of |F| plus 0.05. Enough reflections and grid
# (48^3) that every pass of a MEM attempt is cut into several blocks.
import math, os
here = os.path.dirname(os.path.abspath(__file__))
b = 0.03
atoms = [((0.12, 0.23, 0.34), 10.0), ((0.41, 0.07, 0.18), 8.0), ((0.0, 0.0, 0.0), 6.0)]
out = []
for h in range(-9, 10):
    for k in range(-9, 10):
        for l in range(-9, 10):
            if (h, k, l) <= (0, 0, 0) or h * h + k * k + l * l > 81:
                continue
            f = 0.0
            for x, w in atoms:
                m = 1 if x == (0.0, 0.0, 0.0) else 2
                f += m * w * math.cos(2 * math.pi * (h * x[0] + k * x[1] + l * x[2]))
            f *= math.exp(-b * (h * h + k * k + l * l))
            if abs(f) < 0.01:
                continue
            out.append("%4d%4d%4d%10.3f%10.3f%10.1f%10.3f\n"
                       % (h, k, l, abs(f), abs(f), 0.0 if f >= 0 else 180.0, 0.03 * abs(f) + 0.05))
with open(os.path.join(here, "files", "obs.dat"), "w") as fh:
    fh.writelines(out)
