#!/usr/bin/python3
# mapcompare.py CIF CCP4...: the largest difference between the CCP4 map and
# gemmi's map of the CIF's coefficients (F_meas, or the root of
# F_squared_meas, with phase_calc) on the same grid, over the map's largest
# |value|. Both maps lose their mean: F(000) enters only the program's.
# A superspace CIF (wave vectors) is compared with a direct synthesis in
# double precision instead, its CCP4 files given in the order of x4; its
# group must be centrosymmetric with the reflections listed once per pair.
import math, re, sys

import gemmi
import numpy as np


def compare(a, b):
    a = a.astype(np.float64)
    d = (a - a.mean()) - (b - b.mean())
    print("%.3g" % (abs(d).max() / abs(a).max()))


if "_cell_wave_vector_x" in open(sys.argv[1]).read():
    block = gemmi.cif.read(sys.argv[1]).sole_block()
    tab = block.find("_refln_", ["index_h", "index_k", "index_l", "index_m_1", "F_meas",
                                 "phase_calc"])
    H = np.array([[int(r[i]) for i in range(4)] for r in tab], dtype=np.float64)
    F = np.array([float(r[4]) * np.exp(1j * math.radians(float(r[5]))) for r in tab])
    cell = gemmi.UnitCell(*[float(block.find_value("_cell_length_" + x)) for x in "abc"],
                          *[float(block.find_value("_cell_angle_" + x)) for x in
                            ("alpha", "beta", "gamma")])
    maps = [gemmi.read_ccp4_map(f) for f in sys.argv[2:]]
    for m in maps:
        m.setup(float("nan"))
    n = [maps[0].grid.nu, maps[0].grid.nv, maps[0].grid.nw, len(maps)]
    a = np.stack([np.array(m.grid, copy=False) for m in maps], axis=3)
    x = np.stack(np.meshgrid(*[np.arange(k) / k for k in n], indexing="ij"), axis=-1)
    rho = np.zeros(n)
    for h, f in zip(H, F):  # F(h) e^{-2 pi i h.x} and its Friedel mate
        rho += 2.0 * (f * np.exp(-2j * math.pi * (x @ h))).real
    compare(a, rho / cell.volume)
    sys.exit(0)

# gemmi's reflection blocks take the mmCIF spelling of the loop's tags.
text = re.sub(r"(?m)^(\s*)_refln_", r"\1_refln.", open(sys.argv[1]).read())
doc = gemmi.cif.read_string(text)
col = doc.sole_block().find_values("_refln.F_squared_meas")
if col:
    for r in range(len(col)):
        col[r] = "%.6f" % math.sqrt(max(0.0, float(col[r])))
    col.tag = "_refln.F_meas"
rb = gemmi.as_refln_blocks(doc)[0]
m = gemmi.read_ccp4_map(sys.argv[2])
m.setup(float("nan"))
g = rb.transform_f_phi_to_map("F_meas", "phase_calc", exact_size=[m.grid.nu, m.grid.nv, m.grid.nw])
compare(np.array(m.grid, copy=False), np.array(g, copy=False).astype(np.float64))
