#!/usr/bin/python3
# Writes the CIF reflection files of the "ssmem init" round trips with
# cctbx/iotbx (Debian's python3-cctbx), so that the cell, the symmetry and
# the coefficients come from a library of the field, not from this program.
# Run once by hand in this folder: /usr/bin/python3 make-cifs.py
import math
from collections import Counter

import iotbx.cif
from cctbx import miller, sgtbx
from cctbx.array_family import flex
from cctbx.development import random_structure


def write(name, xs, f_calc, fo=None, sig=None, f000=True, fo_squared=False, atoms=False):
    """A coreCIF table: the structure's cell and operators (iotbx), then
    Fo (or Fo^2), sigma, Fc and the phase of Fc; F(000) or the formula."""
    blk = iotbx.cif.model.block()
    blk.update(xs.as_cif_block())
    fo = fo if fo is not None else f_calc.amplitudes().data()
    sig = sig if sig is not None else fo * 0.02 + 0.1
    obs = ("_refln_F_squared_meas", "_refln_F_squared_sigma") if fo_squared else (
        "_refln_F_meas", "_refln_F_meas_sigma")
    loop = iotbx.cif.model.loop(header=("_refln_index_h", "_refln_index_k", "_refln_index_l") +
                                obs + ("_refln_F_calc", "_refln_phase_calc"))
    fc = f_calc.amplitudes().data()
    ph = f_calc.phases(deg=True).data()
    for (h, k, l), a, s, c, p in zip(f_calc.indices(), fo, sig, fc, ph):
        loop.add_row((h, k, l, "%.4f" % a, "%.4f" % s, "%.4f" % c, "%.3f" % p))
    blk.add_loop(loop)
    if f000:
        blk["_exptl_crystal_F_000"] = "%.2f" % xs.f_000()
    else:
        c = Counter()
        for sc in xs.scatterers():
            c[sc.scattering_type] += sc.multiplicity() * sc.occupancy
        z = xs.space_group().order_z()
        blk["_chemical_formula_sum"] = " ".join("%s%g" % (e, n / z) for e, n in sorted(c.items()))
        blk["_cell_formula_units_Z"] = "%d" % z
    # No atoms: a reflection table, as a refinement program writes it.
    for key in list(blk.keys()):
        if key.startswith("_atom_site") and not atoms:
            del blk[key]
    cif = iotbx.cif.model.cif()
    cif[name.split("/")[-1]] = blk
    open(name + ".cif", "w").write(str(cif))


def model(sg, elements, dmin, start):
    # The sites come from Python's generator: started at a fixed state so
    # that the files are made again the same.
    import random
    random.setstate(random.Random(start).getstate())
    xs = random_structure.xray_structure(space_group_info=sgtbx.space_group_info(sg),
                                         elements=elements, u_iso=0.03)
    return xs, xs.structure_factors(d_min=dmin, algorithm="direct").f_calc()


# Monoclinic, centrosymmetric with a screw axis and a glide.
xs, f = model("P 21/c", ["C"] * 4 + ["O"] * 2, 1.2, 1)
write("p21c", xs, f)
# Hexagonal, no centre, 1/6 translations; F(000) from the formula only.
xs, f = model("P 61", ["C"] * 3 + ["N"], 1.3, 2)
write("p61", xs, f, f000=False)
# C-centred monoclinic: the centring given apart.
xs, f = model("C 1 2/c 1", ["C"] * 3 + ["S"], 1.2, 3)
write("c2c", xs, f)

# The bundled example examples/from-cif: the model's atoms kept beside its
# structure factors, as a refinement program's CIF holds both.
xs, f = model("P 21/c", ["S", "C", "C", "O", "N"], 0.9, 4)
write("../../examples/from-cif/obs", xs, f, atoms=True)

# A real refinement: the published model and the measured Fo^2 of cu3182
# (iotbx's regression data), the phases those of the model's Fc.
data = "/usr/lib/python3/dist-packages/iotbx/regression/data/"
xs = iotbx.cif.reader(file_path=data + "cu3182sup1.cif").build_crystal_structures()["I"]
obs = iotbx.cif.reader(file_path=data + "cu3182Isup2.hkl").as_miller_arrays(
    crystal_symmetry=xs.crystal_symmetry())
fo2 = [a for a in obs if a.is_xray_intensity_array()][0].merge_equivalents().array()
fo2 = fo2.select(fo2.indices() != (0, 0, 0))
fc = fo2.structure_factors_from_scatterers(xs, algorithm="direct").f_calc()
write("cu3182", xs, fc, fo=fo2.data(), sig=fo2.sigmas(), fo_squared=True)

# A (3+1)-D msCIF (no library writes one): superspace group P-1(00g), two
# atoms, atom B displaced along a by 0.04 sin 2 pi x4; satellites to order 2.
# The reference is a direct synthesis of the same coefficients (mapcompare).
import numpy as np
cell = (6.0, 7.0, 8.0)
q = np.array([0.0, 0.0, 0.3])
atoms = [(10.0, np.array([0.10, 0.20, 0.30]), 0.0), (8.0, np.array([0.35, 0.15, 0.05]), 0.04)]
t = np.arange(64) / 64.0
rows = []
for h in range(-3, 4):
    for k in range(-3, 4):
        for l in range(-3, 4):
            for m in range(-2, 3):
                H = (h, k, l, m)
                if H <= (0, 0, 0, 0):
                    continue  # one of each pair H, -H; the centre gives the other
                s = np.array([h, k, l]) + m * q
                s2 = sum((s[i] / cell[i]) ** 2 for i in range(3))
                f = 0.0
                for z, x, u in atoms:
                    x4 = t  # the internal coordinate of the atom's centre
                    xx = x[:, None] + np.array([u, 0, 0])[:, None] * np.sin(2 * math.pi * x4)
                    ph = 2 * math.pi * (np.array([h, k, l]) @ xx + m * x4)
                    # With the atom at -x (the centre) the sum is real.
                    f += 2 * z * math.exp(-s2) * np.cos(ph).mean()
                if abs(f) > 0.05:
                    rows.append((h, k, l, m, abs(f), 0.03 * abs(f) + 0.05, 0.0 if f > 0 else 180.0))
with open("mod.cif", "w") as out:
    out.write("data_mod\n_cell_length_a 6.0\n_cell_length_b 7.0\n_cell_length_c 8.0\n"
              "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
              "_cell_modulation_dimension 1\n"
              "loop_\n_cell_wave_vector_seq_id\n_cell_wave_vector_x\n_cell_wave_vector_y\n"
              "_cell_wave_vector_z\n1 0 0 0.3\n"
              "_space_group_ssg_name 'P-1(00g)'\n"
              "loop_\n_space_group_symop_ssg_id\n_space_group_symop_ssg_operation_algebraic\n"
              "1 x1,x2,x3,x4\n2 -x1,-x2,-x3,-x4\n"
              "_exptl_crystal_F_000 36\n"
              "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_index_m_1\n"
              "_refln_F_meas\n_refln_F_meas_sigma\n_refln_phase_calc\n")
    for r in rows:
        out.write("%d %d %d %d %.4f %.4f %.1f\n" % r)
