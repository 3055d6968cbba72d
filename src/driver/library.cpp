#include "driver/library.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "control/interrupt.h"
#include "control/stop.h"
#include "driver/options.h"
#include "fourier/grid.h"
#include "fourier/mapfile.h"
#include "fourier/reflections.h"
#include "numeric/parallel.h"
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

// The host's hooks, set for one call and taken away on every way out.
struct Hooks {
  Hooks(const MapCall& c) { control::sethost(c.poll ? c.poll : [] { return 0; }, c.progress); }
  ~Hooks() { control::sethost({}, {}); }
};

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

  const std::lock_guard<std::mutex> one(calllock());
  const ScratchFolder folder("ssmem");
  in.reflections = (folder.dir / "obs.dat").string();
  in.map = (folder.dir / "map.bin").string();
  records::reset_driver();
  auto& o = records::options;
  o.solver = mem ? in.solver : "classic";
  o.threads = call.threads;
  numeric::setthreads(call.threads);
  const Hooks hooks(call);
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
    o.prior = (folder.dir / "prior.bin").string();
    fourier::wtmapfile(o.prior, call.prior.data(), std::int32_t(nt));
  }
  if (call.c2target) {
    const std::string why = driver::c2targetproblem(*call.c2target, o.solver);
    if (!why.empty()) refuse(why);
    o.c2target_set = true;
    o.c2target = *call.c2target;
  }

  MapOutcome out;
  const Stop stop = runinput(input, out.listing, out.notes);
  if (stop.exit != Exit::normal) throw stop;
  out.hmax = hmax;
  out.map.assign(records::abcdri.re.begin(), records::abcdri.re.begin() + nt);
  out.f000 = fourier::getf0();
  out.mem = mem;
  if (mem && records::cverdict.set) {
    const auto& v = records::cverdict;
    out.ending = v.ending;
    out.verdict = v.text;
    out.cycles = v.cycles;
    out.attempts = v.attempts;
    out.c2 = v.c2;
    out.rfact = v.rfact;
    out.rwfact = v.rwfact;
  }
  return out;
}

}  // namespace ssmem::driver
