#!/usr/bin/env python3
"""Reflection file of the superspace drawing case: orthorhombic a = 5,
b = 6, c = 4, one wave vector q = 0.3 a*, and an atom at (1/4, 1/4, 0)
displaced along a by 0.05 sin(2 pi x4), with its partner under the
superspace inversion. Writes obs4.dat: h k l m fo fc phase.
"""
import cmath
import math

A, B, C, Q = 5.0, 6.0, 4.0, 0.3
NT = 64  # samples of x4 in the integral over the internal coordinate


def atoms(t):
    u = 0.05 * math.sin(2 * math.pi * t)
    return [(0.25 + u, 0.25, 0.0), (-0.25 + u, -0.25, 0.0)]


def fcalc(h, k, l, m):
    s2 = ((h + m * Q) / A) ** 2 + (k / B) ** 2 + (l / C) ** 2
    f = 8.0 * math.exp(-2.0 * s2)
    total = 0j
    for i in range(NT):
        t = i / NT
        for x in atoms(t):
            total += cmath.exp(2j * math.pi * (h * x[0] + k * x[1] + l * x[2] + m * t))
    return f * total / NT


def main():
    with open("obs4.dat", "w") as out:
        for h in range(-4, 5):
            for k in range(-3, 4):
                for l in range(0, 2):
                    for m in range(-2, 3):
                        if l == 0 and (h, k, m) < (0, 0, 0):
                            continue
                        if (h, k, l, m) == (0, 0, 0, 0):
                            continue
                        f = fcalc(h, k, l, m).real
                        if abs(f) < 0.05:
                            continue
                        out.write("%4d%4d%4d%4d%10.3f%10.3f%10.1f\n"
                                  % (h, k, l, m, abs(f), abs(f), 0.0 if f > 0 else 180.0))


if __name__ == "__main__":
    main()
