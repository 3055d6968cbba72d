// ssmem._core: the library (driver/library.h) for Python. The work runs
// without the GIL; the GIL is taken back briefly after every MEM attempt to
// call the progress callback and to let Ctrl-C through as KeyboardInterrupt.
// The module installs no signal handler and never ends the process.
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "control/stop.h"
#include "driver/library.h"

namespace py = pybind11;
using ssmem::driver::MapCall;
using ssmem::driver::MapOutcome;

namespace {

// Copies the whole buffer flat, with the shape dropped; forcecast and c_style first turn any input
// array into a contiguous one of type T, so size() is the count of all elements.
template <class T>
std::vector<T> tovector(const py::array_t<T, py::array::c_style | py::array::forcecast>& a) {
  return std::vector<T>(a.data(), a.data() + a.size());
}

py::dict makemap(const std::string& kind, py::array_t<int, py::array::c_style | py::array::forcecast> hkl,
                 py::array_t<float, py::array::c_style | py::array::forcecast> fo,
                 py::array_t<float, py::array::c_style | py::array::forcecast> fc,
                 py::array_t<float, py::array::c_style | py::array::forcecast> phase,
                 py::array_t<float, py::array::c_style | py::array::forcecast> sigma,
                 std::vector<double> cell, std::vector<std::string> ops,
                 std::vector<std::array<double, 3>> waves, double f000, std::vector<int> hmax,
                 double spacing, const std::string& solver, float step, int cycles,
                 int cycles1, float step1,
                 std::optional<float> c2target,
                 std::optional<py::array_t<float, py::array::f_style | py::array::forcecast>> prior,
                 py::object progress, int threads, const std::string& title) {
  MapCall c;
  auto& in = c.input;
  in.kind = kind;
  in.title = title;
  // A wrong count is refused before anything is copied into the fixed array of six.
  if (cell.size() != 6) throw py::value_error("cell: six values a, b, c, alpha, beta, gamma");
  std::copy(cell.begin(), cell.end(), in.cell);
  in.ops = std::move(ops);
  in.waves = std::move(waves);
  // Each wave vector adds one index column: with one wave the indices need shape (n, 4).
  const int dim = 3 + int(in.waves.size());
  if (hkl.ndim() != 2 || hkl.shape(1) != dim)
    throw py::value_error("indices: an array of shape (n, " + std::to_string(dim) + ")");
  const auto h = hkl.unchecked<2>();
  for (py::ssize_t r = 0; r < h.shape(0); ++r) {
    // Zero-filled, so the columns past dim stay 0 in the six-slot record.
    std::array<int, 6> v{};
    for (int k = 0; k < dim; ++k) v[std::size_t(k)] = h(r, k);
    in.hkl.push_back(v);
  }
  in.f000 = f000;
  in.hmax = std::move(hmax);
  in.spacing = spacing;
  in.solver = solver;
  in.step = step;
  in.cycles = cycles;
  in.cycles1 = cycles1;
  in.step1 = step1;
  c.fo = tovector(fo);
  c.fc = tovector(fc);
  c.phase = tovector(phase);
  c.sigma = tovector(sigma);
  // The prior is taken in Fortran order and copied flat; without it c.prior stays empty.
  if (prior) c.prior.assign(prior->data(), prior->data() + prior->size());
  c.c2target = c2target;
  c.threads = threads;

  // Python errors raised while the work runs (Ctrl-C, the callback's own),
  // kept to be raised when it has stopped.
  std::optional<py::error_already_set> pending;
  // Called from the work without the GIL, so it takes the GIL first. Once an error is pending,
  // every later poll returns SIGINT, so the work keeps being told to stop. PyErr_CheckSignals sets
  // a KeyboardInterrupt on Ctrl-C, and emplace() takes it out of the Python error state.
  c.poll = [&pending]() -> int {
    py::gil_scoped_acquire gil;
    if (pending) return SIGINT;
    if (PyErr_CheckSignals() != 0) {
      pending.emplace();
      return SIGINT;
    }
    return 0;
  };
  if (!progress.is_none())
    c.progress = [&pending, &progress](std::int64_t cycle, double c2, double rfact) {
      py::gil_scoped_acquire gil;
      if (pending) return;
      try {
        progress(cycle, c2, rfact);
      } catch (py::error_already_set& e) {
        pending.emplace(std::move(e));
      }
    };

  MapOutcome out;
  try {
    // The GIL is released only for the duration of this scope; poll and progress take it back
    // themselves.
    py::gil_scoped_release nogil;
    out = ssmem::driver::makemap(std::move(c));
  } catch (const ssmem::control::Stop& s) {
    // A pending Python error wins over the stop, so Ctrl-C reaches Python as KeyboardInterrupt
    // rather than SsmemError.
    if (pending) throw *pending;
    py::object err = py::module_::import("ssmem._core").attr("SsmemError");
    PyErr_SetObject(err.ptr(), py::make_tuple(s.message, s.status()).ptr());
    throw py::error_already_set();
  }
  // The run may end normally after the callback raised; the kept error is raised then too.
  if (pending) throw *pending;

  // The map indexed [x1, x2, ...], axis 1 fastest in memory (Fortran
  // order), as gemmi's FloatGrid.array.
  std::vector<py::ssize_t> shape(out.hmax.begin(), out.hmax.end()), strides;
  // Byte strides growing from axis 1: hmax {64, 64, 64} gives strides 4, 256 and 16384.
  py::ssize_t s = sizeof(float);
  for (int v : out.hmax) {
    strides.push_back(s);
    s *= v;
  }
  // The map is moved to the heap and owned by the capsule, so the NumPy array uses it without a
  // copy and frees it when the array goes.
  auto* data = new std::vector<float>(std::move(out.map));
  py::capsule owner(data, [](void* p) { delete static_cast<std::vector<float>*>(p); });
  py::dict d;
  d["map"] = py::array_t<float>(shape, strides, data->data(), owner);
  d["hmax"] = out.hmax;
  d["listing"] = out.listing;
  d["notes"] = out.notes;
  d["f000"] = out.f000;
  d["mem"] = out.mem;
  d["ending"] = out.ending;
  d["verdict"] = out.verdict;
  d["cycles"] = out.cycles;
  d["attempts"] = out.attempts;
  d["c2"] = out.c2;
  d["rfact"] = out.rfact;
  d["rwfact"] = out.rwfact;
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "ssmem's maps in this process (use the ssmem package)";
  py::dict ns;
  ns["__name__"] = "ssmem";
  // Running in ns with __name__ "ssmem" makes the class report its module as ssmem.
  py::exec(R"(
class SsmemError(RuntimeError):
    """A refusal or a stop of ssmem: the program's message, and the exit
    status the program would end with."""
    def __init__(self, message, status=2):
        super().__init__(message)
        self.message = message
        self.status = status
)", ns);
  m.attr("SsmemError") = ns["SsmemError"];
  // Every argument has a name and none has a default, so each must be given.
  m.def("makemap", &makemap, py::arg("kind"), py::arg("hkl"), py::arg("fo"), py::arg("fc"),
        py::arg("phase"), py::arg("sigma"), py::arg("cell"), py::arg("ops"), py::arg("waves"),
        py::arg("f000"), py::arg("hmax"), py::arg("spacing"), py::arg("solver"), py::arg("step"),
        py::arg("cycles"), py::arg("cycles1"), py::arg("step1"), py::arg("c2target"), py::arg("prior"), py::arg("progress"),
        py::arg("threads"), py::arg("title"));
}
