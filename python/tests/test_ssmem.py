"""The Python module against the program, against gemmi, from two threads,
and its errors. PYTHONPATH holds the built module; SSMEM_BIN is the program,
SSMEM_SOURCE_DIR the source tree."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import threading
import time

import gemmi
import numpy as np
import pytest

import ssmem

SOURCE = pathlib.Path(os.environ.get("SSMEM_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXAMPLES = SOURCE / "examples"


def run_program(example, tmp_path, *args):
    """Runs the program on an example in tmp_path with --write-map; returns
    its map file (axis 1 fastest) and its standard error."""
    for f in (EXAMPLES / example).iterdir():
        shutil.copy(f, tmp_path)
    return run_program_at(tmp_path, *args)


def run_program_at(tmp_path, *args):
    """run_program on the input and files in tmp_path."""
    text = (tmp_path / "input").read_text()
    # The map alone: no drawing.
    text = text[: text.index("\nnsh=") + 1] + "nsh= 0\n"
    done = subprocess.run([os.environ["SSMEM_BIN"], "--write-map", *args], input=text, cwd=tmp_path,
                          capture_output=True, text=True, check=True)
    flnm2 = re.search(r"flnm2='([^']*)'", text).group(1)
    hmax = [int(v) for v in re.search(r"hmax=((?: +\d+){6})", text).group(1).split()]
    raw = (tmp_path / flnm2).read_bytes()
    nt = int(np.prod(hmax))
    return np.frombuffer(raw, "<f4", nt, 4).reshape([n for n in hmax if n > 1] or [1], order="F"), \
        done.stderr


def read_records(path, sigma, dim=3):
    """Fixed-layout records: dim indices, Fo, Fc, phase (the program's
    convention), sigma."""
    rows = [line.split() for line in path.read_text().splitlines()]
    rows = [r for r in rows if r and r[0] != "999"]
    hkl = np.array([[int(v) for v in r[:dim]] for r in rows])
    values = np.array([[float(v) for v in r[dim:]] for r in rows], np.float32)
    return hkl, values[:, 0], values[:, 2], values[:, 3] if sigma else None


def read_cif(path):
    """The reflections of a CIF through gemmi: indices, F, sigma, phase."""
    block = gemmi.cif.read(str(path)).sole_block()
    table = block.find("_refln_", ["index_h", "index_k", "index_l", "F_meas", "F_meas_sigma",
                                   "phase_calc"])
    rows = np.array([[float(v) for v in row] for row in table])
    return rows[:, :3].astype(int), rows[:, 3], rows[:, 4], rows[:, 5]


P1BAR = dict(cell=[6.0, 7.0, 8.0, 90, 90, 90], ops=["x,y,z", "-x,-y,-z"])


def test_fourier_as_the_program(tmp_path):
    # The module reads the example's reflections as arrays; the program its
    # input. The program's phases are the negated CIF phases.
    want, _ = run_program("fourier", tmp_path)
    hkl, f, phase, _ = read_records(EXAMPLES / "fourier" / "obs.dat", False)
    got = ssmem.fourier(hkl, f, -phase, f000=30.0, grid=[32, 32, 32], **P1BAR)
    assert got.array.shape == (32, 32, 32) and got.array.dtype == np.float32
    np.testing.assert_allclose(got.array, want, rtol=1e-6, atol=1e-6 * np.abs(want).max())


def test_superspace_map_and_its_sections(tmp_path):
    want, _ = run_program("modulated", tmp_path)
    hkl, f, phase, _ = read_records(EXAMPLES / "modulated" / "obs.dat", False, dim=4)
    got = ssmem.fourier(hkl, f, -phase, f000=22.4, grid=[32, 32, 32, 16], waves=[[0, 0, 0.3]],
                        cell=[6.0, 7.0, 8.0, 90, 90, 90], ops=["x1,x2,x3,x4", "-x1,-x2,-x3,-x4"])
    np.testing.assert_allclose(got.array, want, rtol=1e-6, atol=1e-6 * np.abs(want).max())
    # The section at x4 = 1/4 is grid plane 4 of 16.
    np.testing.assert_array_equal(got.section(0.25), got.array[:, :, :, 4])
    section = got.to_gemmi(0.25)  # held: .array is a view
    np.testing.assert_array_equal(np.array(section.array), got.array[:, :, :, 4])
    with pytest.raises(ValueError):
        got.to_gemmi()


def test_grid_rule_of_init(tmp_path):
    # From a CIF through gemmi: the grid ssmem init chose, and the same map.
    want, _ = run_program("from-cif", tmp_path)
    hkl, f, _, phase = read_cif(EXAMPLES / "from-cif" / "obs.cif")
    cif = gemmi.cif.read(str(EXAMPLES / "from-cif" / "obs.cif")).sole_block()
    cell = [float(cif.find_value("_cell.length_" + k)) for k in "abc"] + \
           [float(cif.find_value("_cell.angle_" + k)) for k in ("alpha", "beta", "gamma")]
    got = ssmem.fourier(hkl, f, phase, cell=cell, ops=gemmi.SpaceGroup("P 1 21/c 1"), f000=172.0)
    assert got.grid == (36, 48, 60)
    np.testing.assert_allclose(got.array, want, rtol=1e-6, atol=1e-6 * np.abs(want).max())
    grid = got.to_gemmi()
    assert grid.spacegroup.hm == "P 1 21/c 1" and np.array(grid.array).shape == (36, 48, 60)
    assert abs(grid.unit_cell.beta - 109.0) < 1e-9
    np.testing.assert_array_equal(np.array(grid.array), got.array)


def test_entropy_mem_as_the_program(tmp_path):
    want, stderr = run_program("mem", tmp_path, "--solver", "entropy")
    hkl, f, phase, sigma = read_records(EXAMPLES / "mem" / "obs.dat", True)
    seen = []
    got = ssmem.mem(hkl, f, sigma, -phase, f000=30.0, grid=[32, 32, 32], cycles=217,
                    progress=lambda cycle, c2, rfact: seen.append(cycle), **P1BAR)
    np.testing.assert_allclose(got.array, want, rtol=1e-6, atol=1e-6 * np.abs(want).max())
    # The same verdict, word for word.
    assert "ssmem: note: " + got.verdict.text in stderr
    assert got.verdict.ending == "target" and abs(got.verdict.c2 - 1.0) < 1e-3
    assert seen and seen[-1] == got.verdict.cycles


def atoms_p212121():
    """Structure factors of three point atoms in P 21 21 21, in the CIF
    convention F = sum exp(+2 pi i h.x), summed directly in double."""
    sg = gemmi.SpaceGroup("P 21 21 21")
    atoms = np.array([[0.11, 0.23, 0.37], [0.61, 0.07, 0.83], [0.29, 0.71, 0.53]])
    sites = np.array([op.apply_to_xyz(list(x)) for op in sg.operations() for x in atoms])
    hkl = np.array([(h, k, l) for h in range(0, 6) for k in range(0, 6) for l in range(0, 6)
                    if (h, k, l) != (0, 0, 0) and not sg.operations().is_systematically_absent([h, k, l])])
    fc = np.exp(2j * np.pi * hkl @ sites.T).sum(axis=1)
    return sg, hkl, fc


def test_phase_convention_and_axes_as_gemmi():
    # gemmi's own map of the same coefficients pins the sign of the phases
    # and the order of the axes.
    sg, hkl, fc = atoms_p212121()
    cell = gemmi.UnitCell(10.0, 12.0, 14.0, 90, 90, 90)
    got = ssmem.fourier(hkl, np.abs(fc), np.degrees(np.angle(fc)), cell=cell, ops=sg,
                        grid=[20, 24, 28])
    asu = gemmi.ComplexAsuData(cell, sg, hkl, fc.astype(np.complex64))
    grid = asu.transform_f_phi_to_map(exact_size=[20, 24, 28])  # held: .array is a view
    want = np.array(grid.array)
    np.testing.assert_allclose(got.array, want, atol=1e-4 * np.abs(want).max())


@pytest.mark.filterwarnings("ignore::ssmem.SsmemWarning")
def test_two_threads_give_the_maps_of_one_at_a_time():
    sg, hkl, fc = atoms_p212121()
    cell = [10.0, 12.0, 14.0, 90, 90, 90]
    f, phase = np.abs(fc), np.degrees(np.angle(fc))
    sigma = 0.02 * f + 0.05

    def fourier():
        return ssmem.fourier(hkl, f, phase, cell=cell, ops=sg, grid=[20, 24, 28]).array

    def mem():
        return ssmem.mem(hkl, f, sigma, phase, cell=cell, ops=sg, f000=12.0, grid=[20, 24, 28],
                         cycles=30).array

    # Two entropy maps and a Fourier map at once: their computations run
    # side by side in the same process.
    calls = (fourier, mem, mem)
    alone = [g() for g in calls]
    together = [None] * len(calls)
    threads = [threading.Thread(target=lambda i=i, g=g: together.__setitem__(i, g()))
               for i, g in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


def test_errors_are_exceptions_with_the_programs_message():
    sg, hkl, fc = atoms_p212121()
    with pytest.raises(ssmem.SsmemError, match='the operator "x,y" has 2 components, not 3'):
        ssmem.fourier(hkl, np.abs(fc), 0 * hkl[:, 0], cell=[10, 12, 14, 90, 90, 90],
                      ops=["x,y"], grid=[20, 24, 28])
    # A refusal of the run itself, with its exit status.
    with pytest.raises(ssmem.SsmemError) as e:
        ssmem.mem(hkl, np.abs(fc), 0 * np.abs(fc), 0 * hkl[:, 0], cell=[10, 12, 14, 90, 90, 90],
                  ops=sg, f000=12.0, grid=[20, 24, 28])
    assert e.value.status == 2 and "sig" in e.value.message
    with pytest.raises(ssmem.SsmemError, match="chi-square target must be above 0"):
        ssmem.mem(hkl, np.abs(fc), 0.02 * np.abs(fc) + 0.3, 0 * hkl[:, 0],
                  cell=[10, 12, 14, 90, 90, 90], ops=sg, f000=12.0, grid=[20, 24, 28],
                  c2_target=0)
    # The process goes on, and so do the maps.
    assert ssmem.fourier(hkl, np.abs(fc), 0 * hkl[:, 0], cell=[10, 12, 14, 90, 90, 90], ops=sg,
                         grid=[20, 24, 28]).array.shape == (20, 24, 28)


def test_interrupt_reaches_python_and_no_handler_is_installed():
    sg, hkl, fc = atoms_p212121()
    f = np.abs(fc)
    before = signal.getsignal(signal.SIGINT)

    def ctrl_c(cycle, c2, rfact):
        if cycle == 2:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        ssmem.mem(hkl, f, 0.02 * f + 0.05, np.degrees(np.angle(fc)), cell=[10, 12, 14, 90, 90, 90],
                  ops=sg, f000=12.0, grid=[20, 24, 28], cycles=200, progress=ctrl_c)
    assert signal.getsignal(signal.SIGINT) is before
    # Python's own handler is still the process's: Ctrl-C now is Python's
    # KeyboardInterrupt, not the end of the process.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)

    def fails(cycle, c2, rfact):
        raise ValueError("stop here")

    with pytest.raises(ValueError, match="stop here"):
        ssmem.mem(hkl, f, 0.02 * f + 0.05, np.degrees(np.angle(fc)), cell=[10, 12, 14, 90, 90, 90],
                  ops=sg, f000=12.0, grid=[20, 24, 28], cycles=200, progress=fails)


def test_manual_example_writes_a_ccp4_map(tmp_path):
    out = tmp_path / "obs.ccp4"
    done = subprocess.run([os.environ.get("PYTHON", "/usr/bin/python3"),
                           str(SOURCE / "python" / "examples" / "cif_to_ccp4.py"),
                           str(EXAMPLES / "from-cif" / "obs.cif"), str(out)],
                          capture_output=True, text=True, env=os.environ)
    assert done.returncode == 0, done.stderr
    assert "entropy" in done.stdout and "ended" in done.stdout
    m = gemmi.read_ccp4_map(str(out))
    assert m.grid.spacegroup.hm == "P 1 21/c 1"
    assert abs(m.grid.unit_cell.beta - 109.0) < 1e-3


def test_classic_mem_as_the_program(tmp_path):
    # The classic loop with the step and cycles of the module's own input
    # (mode 2 only), against the program on the same.
    for f in (EXAMPLES / "mem").iterdir():
        shutil.copy(f, tmp_path)
    text = (tmp_path / "input").read_text()
    text = re.sub(r"ex1=.*\n", "ex1= 4.0E-04 ex2= 4.0E-04 nex1= 0 nex2= 40 icont= 0\n", text)
    (tmp_path / "input").write_text(text)
    want, stderr = run_program_at(tmp_path)
    hkl, f, phase, sigma = read_records(EXAMPLES / "mem" / "obs.dat", True)
    got = ssmem.mem(hkl, f, sigma, -phase, f000=30.0, grid=[32, 32, 32], solver="classic",
                    step=4.0e-4, cycles=40, **P1BAR)
    np.testing.assert_allclose(got.array, want, rtol=1e-6, atol=1e-6 * np.abs(want).max())
    assert "ssmem: note: " + got.verdict.text in stderr
    # Mode 1 first, then mode 2.
    text = re.sub(r"ex1=.*\n", "ex1= 4.0E-04 ex2= 4.0E-04 nex1= 10 nex2= 30 icont= 0\n", text)
    (tmp_path / "input").write_text(text)
    want, stderr = run_program_at(tmp_path)
    got = ssmem.mem(hkl, f, sigma, -phase, f000=30.0, grid=[32, 32, 32], solver="classic",
                    step=4.0e-4, cycles=30, mode1_cycles=10, mode1_step=4.0e-4, **P1BAR)
    np.testing.assert_allclose(got.array, want, rtol=1e-6, atol=1e-6 * np.abs(want).max())
    assert "ssmem: note: " + got.verdict.text in stderr
    with pytest.raises(ssmem.SsmemError, match="ex1="):
        ssmem.mem(hkl, f, sigma, -phase, f000=30.0, grid=[32, 32, 32], solver="classic",
                  cycles=5, mode1_cycles=3, **P1BAR)
    # Without a step, the one the program advises for the data (its trial
    # run leaves Python's own SIGINT handler in place).
    assert ssmem.mem(hkl, f, sigma, -phase, f000=30.0, grid=[32, 32, 32], solver="classic",
                     cycles=5, **P1BAR).verdict.cycles > 0
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
