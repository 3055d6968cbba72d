#!/usr/bin/env python3
# Writes files/obs.dat: exact structure factors of one point-like Gaussian
# atom in the (3+1)-dimensional P-1 with a sinusoidal displacive modulation
# along a: x1(x4) = A sin(2 pi x4), A = 0.125, on a 16 x 8 x 8 x 16 grid:
#   F(h,k,l,m) = 100 exp(-b (h^2+k^2+l^2)) * integral over x4 of
#                exp(-2 pi i (h A sin(2 pi x4) + m x4))
# (one reflection of each Friedel pair; F(000) = 100). The integral of a
# smooth periodic function is exact to rounding with 256 samples.
import cmath, math, os
amp, b, ns = 0.125, 0.1, 256
out = []
for h in range(-7, 8):
    for k in range(-3, 4):
        for l in range(-3, 4):
            for m in range(-7, 8):
                if (h, k, l, m) <= (0, 0, 0, 0):
                    continue
                s = sum(cmath.exp(-2j * math.pi * (h * amp * math.sin(2 * math.pi * t / ns) + m * t / ns))
                        for t in range(ns)) / ns
                f = 100.0 * math.exp(-b * (h * h + k * k + l * l)) * s
                a = abs(f)
                if a < 0.05:
                    continue
                phase = math.degrees(math.atan2(f.imag, f.real))
                out.append("%4d%4d%4d%4d%10.3f%10.3f%10.3f\n" % (h, k, l, m, a, a, phase))
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "files", "obs.dat"), "w") as fh:
    fh.writelines(out)
