#!/usr/bin/env python3
"""Reflection files of the drawing cases: a hexagonal cell (a = b = 6,
c = 4, gamma = 120 degrees) with point-like atoms related by the inversion.

  obs.dat      h k l fo fc phase          Fourier, Patterson
  obsdiff.dat  h k l fo fc phase          fc from a model with one atom
               misplaced, for a difference map with positive and negative
               features
  obsmem.dat   h k l fo fc phase sig      MEM
Run from this directory; writes the three files here.
"""
import math

A, C, COSG = 6.0, 4.0, -0.5
# Reciprocal metric of the hexagonal cell.
G = [[A * A, A * A * COSG, 0], [A * A * COSG, A * A, 0], [0, 0, C * C]]
det = G[0][0] * G[1][1] - G[0][1] ** 2
GS = [[G[1][1] * C * C / (det * C * C), -G[0][1] / det, 0],
      [-G[0][1] / det, G[0][0] / det, 0], [0, 0, 1 / (C * C)]]

TRUE = [(10.0, (0, 0, 0)), (6.0, (1 / 3, 2 / 3, 0)), (6.0, (2 / 3, 1 / 3, 0)),
        (4.0, (0.5, 0.5, 0.5)), (4.0, (0.5, 0.5, 0.5))]
WRONG = [(10.0, (0, 0, 0)), (6.0, (1 / 3, 2 / 3, 0)), (6.0, (2 / 3, 1 / 3, 0)),
         (6.0, (0.5, 0, 0)), (6.0, (0.5, 0, 0))]


def fcalc(model, h):
    s2 = sum(h[i] * GS[i][j] * h[j] for i in range(3) for j in range(3))
    damp = math.exp(-2.0 * s2)
    f = 0.0
    for z, x in model:
        f += z * damp * math.cos(2 * math.pi * sum(h[i] * x[i] for i in range(3)))
    return f


def main():
    refl = []
    for h in range(0, 5):
        for k in range(-4, 5):
            for l in range(-2, 3):
                if (h, k, l) <= (0, 0, 0) and (h, k, l) != (0, 0, 0):
                    continue
                if h == 0 and (k < 0 or (k == 0 and l <= 0)):
                    continue
                refl.append((h, k, l))
    with open("obs.dat", "w") as fo, open("obsdiff.dat", "w") as fd, \
            open("obsmem.dat", "w") as fm:
        for h in refl:
            f = fcalc(TRUE, h)
            g = fcalc(WRONG, h)
            fabs, phase = abs(f), (0.0 if f >= 0 else 180.0)
            if fabs < 0.05:
                continue
            sig = 0.1 * fabs + 0.3
            fo.write("%4d%4d%4d%10.3f%10.3f%10.1f\n" % (h + (fabs, fabs, phase)))
            fd.write("%4d%4d%4d%10.3f%10.3f%10.1f\n" % (h + (fabs, abs(g), phase)))
            fm.write("%4d%4d%4d%10.3f%10.3f%10.1f%10.3f\n" % (h + (fabs, fabs, phase, sig)))


if __name__ == "__main__":
    main()
