"""The entropy map of a CIF's reflections, written as a CCP4 map.
Usage: python3 cif_to_ccp4.py obs.cif obs.ccp4"""
import sys

import gemmi
import numpy as np

import ssmem

cif, out = sys.argv[1], sys.argv[2]
block = gemmi.cif.read(cif).sole_block()
rows = np.array(block.find("_refln_", ["index_h", "index_k", "index_l", "F_meas",
                                        "F_meas_sigma", "phase_calc"]), dtype=float)
cell = gemmi.UnitCell(*[float(block.find_value(t)) for t in (
    "_cell.length_a", "_cell.length_b", "_cell.length_c",
    "_cell.angle_alpha", "_cell.angle_beta", "_cell.angle_gamma")])
sg = gemmi.find_spacegroup_by_name(block.find_value("_symmetry.space_group_name_H-M").strip("'"))
f000 = float(block.find_value("_exptl_crystal_F_000"))

# Phases in the CIF convention, as the file gives them; the grid by the rule
# of ssmem init (d_min/4, at most 0.25 A for MEM).
result = ssmem.mem(rows[:, :3].astype(int), rows[:, 3], rows[:, 4], rows[:, 5],
                   cell=cell, ops=sg, f000=f000, solver="entropy",
                   progress=lambda cycle, c2, rfact: print(f"cycle {cycle}: c2 {c2:.3f}"))
print(result.verdict.text)

ccp4 = gemmi.Ccp4Map()
ccp4.grid = result.to_gemmi()
ccp4.update_ccp4_header()
ccp4.write_ccp4_map(out)
