"""ssmem in Python: Fourier, difference-Fourier, Patterson and MEM maps made
from numpy arrays in this process, by the program's own stages.

Phases are in degrees in the CIF convention, F = sum f exp(+2 pi i h.x), as
gemmi and cctbx give them; maps are numpy arrays indexed [x1, x2, x3, ...]
(as gemmi's FloatGrid.array). See the manual, "The Python module".
"""

import warnings

import numpy as np

from ._core import SsmemError, makemap as _makemap

__all__ = ["fourier", "difference", "patterson", "mem", "Map", "Verdict", "SsmemError",
           "SsmemWarning"]


class SsmemWarning(UserWarning):
    """A warning of the program ("ssmem: warning: ..." on its standard error)."""


class Verdict:
    """How a MEM run ended: c2, rfact, rwfact of the final map, the cycles and
    attempts made, the ending ("target", "cycles", "noprogress", "exhausted",
    "floor", ...) and the program's verdict line."""

    def __init__(self, d):
        self.c2 = d["c2"]
        self.rfact = d["rfact"]
        self.rwfact = d["rwfact"]
        self.cycles = d["cycles"]
        self.attempts = d["attempts"]
        self.ending = d["ending"]
        self.text = d["verdict"]

    def __repr__(self):
        return "Verdict(%s)" % self.text


class Map:
    """A map: array (float32, indexed [x1, x2, ...]), grid, cell, operators,
    wave vectors, f000 used, listing and notes of the run, and for MEM the
    verdict."""

    def __init__(self, d, cell, ops, spacegroup, waves):
        self.array = d["map"]
        self.grid = tuple(d["hmax"])
        self.cell = tuple(cell)
        self.ops = list(ops)
        self.waves = [tuple(w) for w in waves]
        self.f000 = d["f000"]
        self.listing = d["listing"]
        self.notes = d["notes"]
        self.verdict = Verdict(d) if d["mem"] else None
        self._spacegroup = spacegroup

    def __repr__(self):
        return "Map(grid=%s%s)" % (self.grid, ", %r" % self.verdict if self.verdict else "")

    def section(self, *internal):
        """The 3-D section of a superspace map at the internal coordinates
        x4, x5, ... (fractions of the cell, taken at the nearest grid
        point); the map itself for a 3-D map."""
        extra = len(self.grid) - 3
        if len(internal) != extra:
            raise ValueError("a %d-D map takes %d internal coordinates" % (len(self.grid), extra))
        index = tuple(int(round(t * n)) % n for t, n in zip(internal, self.grid[3:]))
        return self.array[(slice(None),) * 3 + index]

    def to_gemmi(self, *internal):
        """The map (or the section at the internal coordinates of a superspace
        map) as a gemmi.FloatGrid with its cell and space group."""
        import gemmi
        values = np.array(self.section(*internal), dtype=np.float32)
        grid = gemmi.FloatGrid(*values.shape)
        grid.set_unit_cell(gemmi.UnitCell(*self.cell))
        sg = self._spacegroup
        if sg is None and not self.waves:
            try:
                sg = gemmi.find_spacegroup_by_ops(gemmi.GroupOps([gemmi.Op(t) for t in self.ops]))
            except (RuntimeError, ValueError):
                sg = None
        if sg is not None:
            grid.spacegroup = sg
        grid.array[:] = values
        return grid


def _cell(cell):
    if hasattr(cell, "parameters"):
        return [float(v) for v in cell.parameters]
    cell = [float(v) for v in cell]
    if len(cell) != 6:
        raise ValueError("cell: a, b, c in A and alpha, beta, gamma in degrees")
    return cell


def _ops(ops):
    """Operator texts and the gemmi space group they came from (or None)."""
    if isinstance(ops, str):
        if "," in ops:
            raise ValueError("ops: a list of operator texts, a gemmi space group or its name")
        import gemmi
        found = gemmi.find_spacegroup_by_name(ops)
        if found is None:
            raise ValueError("ops: the space group %r is not known to gemmi" % ops)
        ops = found
    if hasattr(ops, "operations"):
        return [op.triplet() for op in ops.operations()], ops
    if hasattr(ops, "sym_ops"):  # gemmi.GroupOps
        return [op.triplet() for op in ops], None
    return [str(t) for t in ops], None


def _run(kind, indices, f, fc, phases, sigma, cell, ops, waves, f000, grid, spacing, solver="entropy",
         step=None, cycles=1000, mode1_cycles=0, mode1_step=None, c2_target=None, prior=None,
         progress=None, threads=0, title=""):
    cell = _cell(cell)
    texts, spacegroup = _ops(ops)
    waves = [[float(v) for v in w] for w in (waves or [])]
    hkl = np.asarray(indices, dtype=np.int32)
    if hkl.ndim != 2:
        raise ValueError("indices: an array of shape (n, %d)" % (3 + len(waves)))
    n = len(hkl)

    def column(values, name):
        values = np.zeros(n, np.float32) if values is None else np.asarray(values, np.float32)
        if values.shape != (n,):
            raise ValueError("%s: %d values, one per reflection" % (name, n))
        return values

    # The program's structure factor is the conjugate of the CIF's.
    d = _makemap(kind, hkl, column(f, "F"), column(fc, "Fc"), -column(phases, "phases"),
                 column(sigma, "sigma"), cell, texts, waves, float(f000),
                 [] if grid is None else [int(v) for v in grid],
                 0.0 if spacing is None else float(spacing), solver,
                 0.0 if step is None else float(step), int(cycles), int(mode1_cycles),
                 0.0 if mode1_step is None else float(mode1_step),
                 None if c2_target is None else float(c2_target),
                 None if prior is None else np.asarray(prior, np.float32), progress, int(threads),
                 str(title))
    for line in d["notes"].splitlines():
        if line.startswith("ssmem: warning: "):
            warnings.warn(line[len("ssmem: warning: "):], SsmemWarning, stacklevel=3)
    return Map(d, cell, texts, spacegroup, waves)


def fourier(indices, f, phases, *, cell, ops, waves=None, f000=0.0, grid=None, spacing=None,
            threads=0, title="ssmem"):
    """The Fourier map of the coefficients F exp(i phase)."""
    return _run("fourier", indices, f, f, phases, None, cell, ops, waves, f000, grid, spacing,
                threads=threads, title=title)


def difference(indices, f, fc, phases, *, cell, ops, waves=None, f000=0.0, grid=None,
               spacing=None, threads=0, title="ssmem"):
    """The difference-Fourier map of (Fo - Fc) exp(i phase)."""
    return _run("difference", indices, f, fc, phases, None, cell, ops, waves, f000, grid, spacing,
                threads=threads, title=title)


def patterson(indices, f, *, cell, ops, waves=None, f000=0.0, grid=None, spacing=None, threads=0,
              title="ssmem"):
    """The Patterson map of |F|^2 (in the Patterson group of ops)."""
    return _run("patterson", indices, f, f, None, None, cell, ops, waves, f000, grid, spacing,
                threads=threads, title=title)


def mem(indices, f, sigma, phases, *, cell, ops, f000, waves=None, solver="entropy",
        c2_target=None, prior=None, progress=None, cycles=1000, step=None, mode1_cycles=0,
        mode1_step=None, grid=None, spacing=None, threads=0, title="ssmem"):
    """The maximum-entropy map. solver "entropy" (c2_target None: 1) or
    "classic" (c2_target None: the loop's own ending; step None: the step the
    program advises for the data; mode1_cycles cycles of mode 1 with
    mode1_step before the cycles of mode 2). prior: a positive map on the
    grid (entropy solver). progress(cycle, c2, rfact) is called after every
    kept cycle."""
    return _run("mem", indices, f, f, phases, sigma, cell, ops, waves, f000, grid, spacing,
                solver=solver, step=step, cycles=cycles, mode1_cycles=mode1_cycles,
                mode1_step=mode1_step, c2_target=c2_target, prior=prior, progress=progress,
                threads=threads, title=title)
