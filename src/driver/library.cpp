#include "driver/library.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "control/interrupt.h"
#include "control/mapkind.h"
#include "control/stop.h"
#include "driver/options.h"
#include "fourier/grid.h"
#include "fourier/mapdata.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "mem/entropy.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "mem/verdict.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/driver.h"
#include "records/fourier.h"
#include "records/mem.h"

namespace ssmem::driver {

namespace {

using control::Exit;
using control::Stop;

[[noreturn]] void refuse(const std::string& message) { throw Stop{Exit::refused, message}; }

// Free-format records (frmt= '*'): nine significant digits give back every
// float as it was.
void writereflections(const std::string& name, const MapCall& c, bool mem) {
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (f == nullptr) throw Stop{Exit::cantopen, "can't open " + name};
  const int dim = 3 + int(c.input.waves.size());
  bool ok = true;
  for (std::size_t r = 0; r < c.fo.size() && ok; ++r) {
    for (int k = 0; k < dim; ++k) ok = ok && std::fprintf(f, "%d ", c.input.hkl[r][std::size_t(k)]) > 0;
    ok = ok && std::fprintf(f, "%.9g %.9g %.9g", c.fo[r], c.fc[r], c.phase[r]) > 0;
    if (mem) ok = ok && std::fprintf(f, " %.9g", c.sigma[r]) > 0;
    ok = ok && std::fputc('\n', f) != EOF;
  }
  ok = ok && std::fputs("999\n", f) >= 0;
  if (std::fclose(f) != 0 || !ok) throw Stop{Exit::cantopen, "can't write " + name};
}

// The records belong to the process: one map at a time.
std::mutex& calllock() {
  static std::mutex m;
  return m;
}

// The program's own runs in this process (the set-up, and the trial MEM
// run of the step advice) install no signal handler: the host keeps its
// own. Set for the lock's time and taken away on every way out.
struct NoSignals {
  NoSignals() { control::sethost([] { return 0; }, {}); }
  ~NoSignals() { control::sethost({}, {}); }
  NoSignals(const NoSignals&) = delete;
  NoSignals& operator=(const NoSignals&) = delete;
};

// The classic loop's observer for a host: the kept cycles to its
// progress, its poll, the warnings among the notes, the verdict kept.
struct LoopToHost : mem::LoopObserver {
  const MapCall& c;
  std::string& notes;
  mem::Verdict verdict;
  LoopToHost(const MapCall& call, std::string& n) : c(call), notes(n) {}
  void row(std::int64_t cycle, double, const mem::Figures& f, bool kept) override {
    if (kept && c.progress) c.progress(cycle, f.c2, f.rfact);
  }
  void warning(const std::string& text) override { notes += "ssmem: warning: " + text + "\n"; }
  bool interrupted() override { return c.poll && c.poll() != 0; }
  void end(const mem::Verdict& v) override { verdict = v; }
};

// The run's observer for a host: the kept cycles to its progress, its poll
// after every kept iteration.
struct ToHost : mem::EntropyObserver {
  const MapCall& c;
  explicit ToHost(const MapCall& call) : c(call) {}
  void cycle(std::int64_t it, double, const mem::Figures& f, bool kept) override {
    if (kept && c.progress) c.progress(it, f.c2, f.rfact);
  }
  int interrupted() override { return c.poll ? c.poll() : 0; }
};

// What the set-up on the records leaves for a computation on the types.
struct SetUp {
  fourier::MapData data;
  bool patterson = false;
  std::int64_t maxiter = 0;
  mem::LoopSettings loop;  // the classic loop's cycles and steps
  bool normalize = true;
  std::vector<std::int32_t> orbits;  // of every grid point
};

// The map over the whole grid from its values at the independent points.
std::vector<float> wholemap(const std::vector<float>& xr0, const std::vector<std::int32_t>& orbits) {
  std::vector<float> map(orbits.size());
  for (std::size_t j = 0; j < orbits.size(); ++j) map[j] = orbits[j] >= 0 ? xr0[std::size_t(orbits[j])] : 0.0f;
  return map;
}

// The end of a MEM call: the verdict among the notes (a stop when the loop
// was interrupted), the map over the grid, the verdict's figures.
MapOutcome verdictmap(const mem::Verdict& v, const std::vector<float>& xr0,
                      const std::vector<std::int32_t>& orbits, const MapCall& call,
                      MapOutcome& out) {
  out.notes += std::string("ssmem: ") + (mem::verdictwarns(v) ? "warning: " : "note: ") +
               mem::verdicttext(v) + "\n";
  if (v.ending == mem::Ending::interrupted)
    throw Stop{Exit(128 + (call.poll ? call.poll() : 2)), "interrupted"};
  out.map = wholemap(xr0, orbits);
  out.ending = mem::endingname(v.ending);
  out.verdict = mem::verdicttext(v);
  out.cycles = v.cycles;
  out.attempts = v.attempts;
  out.c2 = v.end.c2;
  out.rfact = v.end.rfact;
  out.rwfact = v.end.rwfact;
  return std::move(out);
}

}  // namespace

MapOutcome makemap(MapCall call) {
  ArrayInput& in = call.input;
  const bool mem = in.kind == "mem";
  if (in.kind != "fourier" && in.kind != "difference" && in.kind != "patterson" && !mem)
    refuse("the kind of map \"" + in.kind + "\" is none of fourier, difference, patterson, mem");
  const std::size_t n = call.fo.size();
  if (in.hkl.size() != n || call.fc.size() != n || call.phase.size() != n ||
      (mem && call.sigma.size() != n))
    refuse("the reflections' indices, F, Fc, phases" + std::string(mem ? " and sigmas" : "") +
           " differ in number");
  for (const auto& h : in.hkl)
    if (h[0] == 999) refuse("the first index 999 ends a reflection file and cannot be given");
  if (mem && in.solver != "classic" && in.solver != "entropy")
    refuse("the solver \"" + in.solver + "\" is neither entropy nor classic");
  if (!call.prior.empty() && !(mem && in.solver == "entropy"))
    refuse("a prior is taken by the entropy solver only");
  if (in.cycles1 != 0 && !(mem && in.solver == "classic"))
    refuse("the cycles of mode 1 are the classic loop's only");
  if (in.cycles1 < 0) refuse("the cycles of mode 1 are " + std::to_string(in.cycles1) + ", fewer than 0");
  // Every kind is computed on the typed data, out of the lock; the records
  // serve the set-up alone.
  const bool classic = mem && in.solver == "classic";

  MapOutcome out;
  SetUp set;
  {
    const std::lock_guard<std::mutex> one(calllock());
    const NoSignals keep;
    const ScratchFolder folder("ssmem");
    in.reflections = (folder.dir / "obs.dat").string();
    in.map = (folder.dir / "map.bin").string();
    records::reset_driver();
    auto& o = records::options;
    o.solver = mem ? in.solver : "classic";
    o.threads = call.threads;
    numeric::setthreads(call.threads);
    // Before the control input: the classic solver's step is measured on them.
    writereflections(in.reflections, call, mem);

    std::vector<int> hmax;
    const std::string input = arrayinput(in, hmax);
    std::int64_t nt = 1;
    for (int v : hmax) nt *= v;
    if (!call.prior.empty()) {
      if (std::int64_t(call.prior.size()) != nt)
        refuse("the prior has " + std::to_string(call.prior.size()) + " values for a grid of " +
               std::to_string(nt) + " points");
      const std::string why = mem::priorproblem(call.prior);
      if (!why.empty()) refuse(why);
    }
    if (call.c2target) {
      const std::string why = driver::c2targetproblem(*call.c2target, o.solver);
      if (!why.empty()) refuse(why);
      o.c2target_set = true;
      o.c2target = *call.c2target;
    }
    out.hmax = hmax;
    out.mem = mem;
    const Stop stop = runinput(input, out.listing, out.notes, true);
    if (stop.exit != Exit::normal) throw stop;
    set.data = fourier::mapdataofrecords();
    set.patterson = control::mapkind().patterson;
    set.normalize = control::mapkind().normalize;
    const auto& c = records::cnex;
    set.maxiter = std::int64_t(c.nex1) + c.nex2;
    set.loop.nex1 = c.nex1;
    set.loop.nex2 = c.nex2;
    set.loop.ex1 = c.ex1;
    set.loop.ex2 = c.ex2;
    out.f000 = fourier::getf0();
    // The set-up's grid arrays are not held while the map is computed.
    records::reset_fourier();
    if (mem && !(out.f000 > 0.0f)) refuse("f000 should be positive for MEM");
    if (classic && out.f000 > 1e32f) refuse("MEM cannot start: f000 is above 1e32");
    if (classic) {
      const std::string why = mem::stepproblem(set.loop);
      if (!why.empty()) refuse(why);
    }
  }

  // The computation on the values alone: another call may run meanwhile.
  // Its refusals reach the caller in the Stop alone.
  const control::QuietStops quiet;
  const fourier::MapData& d = set.data;
  set.orbits = fourier::orbitsof(d.grid, d.sym, d.points);
  if (!mem) {
    fourier::Workspace w;
    w.keepimages = false;
    out.map = wholemap(fourier::synthesis(d, set.patterson, w).xr0, set.orbits);
    return out;
  }
  if (classic) {
    // The uniform start of the run (initcr0), its extremes those given.
    const float u = d.obs.f000 * (1.0f / d.grid.vol);
    mem::Density rho;
    rho.xr0.assign(std::size_t(d.points.ntx0()), u);
    fourier::Workspace w;
    std::ostringstream os;
    mem::OnTypes ev(d, std::move(rho), w, os, set.normalize, u, u);
    LoopToHost host(call, out.notes);
    set.loop.observer = &host;
    mem::LoopState state;
    float f0 = d.obs.f000, c2 = 0.0f, rfact = 0.0f, rwfact = 0.0f;
    mem::memloop(ev, state, set.loop, os, f0, c2, rfact, rwfact, call.c2target);
    out.listing += os.str();
    return verdictmap(host.verdict, ev.density().xr0, set.orbits, call, out);
  }
  mem::EntropySettings st;
  st.target = call.c2target ? *call.c2target : 1.0f;
  st.maxiter = set.maxiter;
  st.prior = std::move(call.prior);
  // The uniform start of the run, whose extremes the cycle lines give until
  // an iteration is kept.
  st.start.assign(std::size_t(d.points.ntx0()), d.obs.f000 * (1.0f / d.grid.vol));
  mem::EntropyWork work;
  std::ostringstream os;
  ToHost host(call);
  mem::EntropyOutcome r = mem::entropy(d, st, work, os, host);
  out.listing += os.str();
  mem::Verdict& v = r.verdict;
  if (mem::countnonfinite(r.xr0.data(), r.xr0.size()) != 0) {
    v.ending = mem::Ending::notfinite;
    throw Stop{Exit::refused, v.solver + " density is not finite: the map file is left as it was"};
  }
  return verdictmap(v, r.xr0, set.orbits, call, out);
}

}  // namespace ssmem::driver
