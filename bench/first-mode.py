#!/usr/bin/python3
"""How the classic loop's first mode fares on fine grids: the correlation of
the MEM map with the true density, and the highest density against the true
one, for three runs on each case:

    classic   nex1= 20 then mode 2 (the first "nex1=" cycles weighted by the
              square root of the density), --c2-target 1
    mode 2    nex1= 0, --c2-target 1
    entropy   --solver entropy (target c2 = 1)

Cases:
  1. the bundled modulated-mem example on a 32^3 x 16 grid, ex1= 0.001 (and
     on its own 24^3 x 12 grid for comparison). The true density is the
     synthesis of the model's exact structure factors (the generator of
     scripts/make-example-data, no noise) with every index the grid holds
     (on 32^3 x 16 |h|, |k|, |l| <= 15, |m| <= 7; B = 8 A^2 leaves the
     truncated terms below 1e-3 of F(000)).
  2. a P2_1/c structure of 6 atoms (4 C, 2 O, U = 0.03 A^2) made with cctbx,
     Fo = |Fc| + noise to 1.0 A, sigma = 0.02|F| + 0.3, the phases of the
     model; the input written by "ssmem init". The true density is the
     model's at the grid points: cctbx's Gaussians of the form factors,
     widened by the atoms' B, summed directly (nothing truncated).

Run by hand (cctbx is Debian's python3-cctbx, hence /usr/bin/python3):

    /usr/bin/python3 bench/first-mode.py build/ssmem
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def read_map(path, shape):
    """The map file: one Fortran record of float32, axis 1 fastest."""
    raw = open(path, "rb").read()
    n = int(np.frombuffer(raw[:4], "<i4")[0]) // 4
    rho = np.frombuffer(raw[4:4 + 4 * n], "<f4").astype(np.float64)
    return rho.reshape(tuple(reversed(shape))).transpose()


def run(exe, folder, text, args):
    """One run; returns the last cycle line's c2, the cycles and the verdict."""
    res = subprocess.run([exe] + args, input=text, cwd=folder, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("ssmem failed (%d):\n%s" % (res.returncode, res.stderr))
    cycles = [l for l in res.stdout.splitlines() if l.lstrip().startswith("ic=")]
    c2 = float(re.search(r"c2=\s*(\S+)", cycles[-1]).group(1))
    verdict = [l for l in res.stderr.splitlines() if "ended" in l]
    return c2, len(cycles), verdict[-1] if verdict else ""


def compare(name, rho, true):
    c = np.corrcoef(rho.ravel(), true.ravel())[0, 1]
    return "%-34s corr %.4f  max %7.2f (true %6.2f)  min %9.2e (true %9.2e)" % (
        name, c, rho.max(), true.max(), rho.min(), true.min())


def three_runs(exe, folder, text, mapname, shape, true, step_line):
    """The three runs of one case; step_line(nex1) gives the MEM line."""
    rows = []
    for label, nex1, args in (("classic, nex1= 20 then mode 2", 20, ["--c2-target", "1"]),
                              ("classic, nex1= 0 (mode 2 only)", 0, ["--c2-target", "1"]),
                              ("--solver entropy", 0, ["--solver", "entropy"])):
        inp = re.sub(r"^ex1=.*$", step_line(nex1), text, flags=re.M)
        c2, n, verdict = run(exe, folder, inp, args)
        rho = read_map(os.path.join(folder, mapname), shape)
        rows.append(compare(label, rho, true) + "  c2 %.3f, %d cycle lines" % (c2, n))
        print(rows[-1], flush=True)
        print("    " + verdict, flush=True)
    return rows


def modulated(exe, work, n):
    """Case 1: the bundled (3+1)-D example on n^3 x n/2."""
    src = os.path.join(ROOT, "examples", "modulated-mem")
    folder = os.path.join(work, "modulated%d" % n)
    os.makedirs(folder)
    shutil.copy(os.path.join(src, "obs.dat"), folder)
    text = open(os.path.join(src, "input")).read()
    shape = (n, n, n, n // 2)
    text = re.sub(r"hmax=\s*24 24 24 12", "hmax= %d %d %d %d" % shape, text)
    # The model of scripts/make-example-data: a = 6, b = 7, c = 8 A, q = 0.3 c*,
    # Gaussian atoms with B = 8; atom B displaced along a by 0.04 sin 2 pi x4.
    a, b, c, gam, bf, nint = 6.0, 7.0, 8.0, 0.3, 8.0, 64
    atoms = [(10.0, (0.10, 0.20, 0.30), 0.0), (8.0, (0.35, 0.15, 0.05), 0.04)]
    r3 = np.arange(1 - n // 2, n // 2)
    h, k, l, m = np.meshgrid(r3, r3, r3, np.arange(1 - n // 4, n // 4), indexing="ij")
    s2 = (h / a) ** 2 + (k / b) ** 2 + ((l + gam * m) / c) ** 2
    f = np.zeros(h.shape)
    for z, (x0, y0, z0), ux in atoms:
        acc = np.zeros(h.shape)
        for i in range(nint):
            t = (i + 0.5) / nint
            x = x0 + ux * math.sin(2 * math.pi * t)
            acc += np.cos(2 * math.pi * (h * x + k * y0 + l * z0 + m * t))
        f += 2.0 * z * np.exp(-bf * s2 / 4.0) * acc / nint
    grid = np.zeros(shape, complex)
    grid[h % n, k % n, l % n, m % (n // 2)] = f
    true = np.fft.ifftn(grid).real * grid.size / (a * b * c)
    print("case 1: modulated-mem on %d^3 x %d, ex1= 0.001; true density: synthesis "
          "of the exact F to the grid's limit (mean %.4f, F(000)/V %.4f)"
          % (n, n // 2, true.mean(), 36.0 / (a * b * c)), flush=True)
    return three_runs(exe, folder, text, "modulated.map", shape, true,
                      lambda n1: "ex1= 0.001 ex2= 0.001 nex1= %d nex2= 1000 icont= 0" % n1)


def model_density(xs, shape):
    """rho(x) = sum over atoms and terms a (4 pi / (b + B))^1.5
    exp(-4 pi^2 r^2 / (b + B)), r the distance to the atom or an image."""
    cell = xs.unit_cell()
    orth = np.array(cell.orthogonalization_matrix()).reshape(3, 3)
    frac = np.stack(np.meshgrid(*[np.arange(n) / n for n in shape], indexing="ij"), -1)
    reg = xs.scattering_type_registry()
    rho = np.zeros(shape)
    for sc in xs.expand_to_p1().scatterers():
        g = reg.gaussian_not_optional(sc.scattering_type)
        bfac = 8 * math.pi ** 2 * sc.u_iso
        d = frac - np.array(sc.site)
        d -= np.round(d)
        for shift in np.ndindex(3, 3, 3):
            r2 = (((d + np.array(shift) - 1) @ orth.T) ** 2).sum(-1)
            for a, b in zip(g.array_of_a(), g.array_of_b()):
                w = b + bfac
                rho += sc.occupancy * a * (4 * math.pi / w) ** 1.5 * np.exp(-4 * math.pi ** 2 * r2 / w)
    return rho


def p21c(exe, work):
    """Case 2: a P2_1/c structure of 6 atoms to 1.0 A, 2 % + 0.3 e noise."""
    import random

    import iotbx.cif
    from cctbx import sgtbx
    from cctbx.development import random_structure

    folder = os.path.join(work, "p21c")
    os.makedirs(folder)
    random.setstate(random.Random(1).getstate())
    xs = random_structure.xray_structure(space_group_info=sgtbx.space_group_info("P 21/c"),
                                         elements=["C"] * 4 + ["O"] * 2, u_iso=0.03)
    fc = xs.structure_factors(d_min=1.0, algorithm="direct").f_calc()
    fc = fc.select(fc.indices() != (0, 0, 0))
    amp = fc.amplitudes().data().as_numpy_array()
    sig = 0.02 * amp + 0.3
    rng = np.random.default_rng(24)
    fo = np.abs(amp + sig * rng.standard_normal(amp.size))
    blk = iotbx.cif.model.block()
    blk.update(xs.as_cif_block())
    for key in list(blk.keys()):
        if key.startswith("_atom_site"):
            del blk[key]
    loop = iotbx.cif.model.loop(header=(
        "_refln_index_h", "_refln_index_k", "_refln_index_l", "_refln_F_meas",
        "_refln_F_meas_sigma", "_refln_F_calc", "_refln_phase_calc"))
    for (h, k, l), o, s, c, p in zip(fc.indices(), fo, sig, amp, fc.phases(deg=True).data()):
        loop.add_row((h, k, l, "%.4f" % o, "%.4f" % s, "%.4f" % c, "%.3f" % p))
    blk.add_loop(loop)
    blk["_exptl_crystal_F_000"] = "%.2f" % xs.f_000()
    cif = iotbx.cif.model.cif()
    cif["p21c"] = blk
    open(os.path.join(folder, "obs.cif"), "w").write(str(cif))
    res = subprocess.run([exe, "init", "obs.cif"], cwd=folder, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("ssmem init failed:\n" + res.stderr)
    text = res.stdout
    shape = tuple(int(v) for v in re.search(r"hmax=\s*(\d+)\s+(\d+)\s+(\d+)", text).groups())
    mapname = re.search(r"flnm2=\s*'([^']+)'", text).group(1)
    step = re.search(r"ex2=\s*(\S+)", text).group(1)
    # The model's own density at the grid points, summed directly: each atom
    # of the cell (and its lattice images) as cctbx's Gaussians of its form
    # factor, each widened by the atom's B.
    true = model_density(xs, shape)
    print("case 2: P2_1/c, 6 atoms, 1.0 A, %d reflections, grid %s, step %s; true density: "
          "the model's density at the grid points (mean x V %.2f, F(000) %.2f)"
          % (fc.size(), "x".join(map(str, shape)), step,
             true.mean() * xs.unit_cell().volume(), xs.f_000()), flush=True)
    return three_runs(exe, folder, text, mapname, shape, true,
                      lambda n1: "ex1= %s ex2= %s nex1= %d nex2= 1000 icont= 0" % (step, step, n1))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: /usr/bin/python3 bench/first-mode.py PATH-TO-SSMEM")
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        modulated(exe, work, 32)
        modulated(exe, work, 24)  # the example's own grid, for comparison
        p21c(exe, work)


if __name__ == "__main__":
    main()
