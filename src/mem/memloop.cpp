// The MEM iteration: attempts with step control, the acceptance test and
// the convergence test, one listing line per cycle and per rejection.
#include "mem/memloop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "control/interrupt.h"
#include "control/mapkind.h"
#include "control/mapkind.h"
#include "control/notes.h"
#include "control/progress.h"
#include "control/reader.h"
#include "control/run.h"
#include "control/stop.h"
#include "fourier/maps.h"
#include "fourier/rfactor.h"
#include "mem/lde.h"
#include "mem/update.h"
#include "mem/verdict.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace ssmem::mem {

using textio::item;

OnTypes::OnTypes(const fourier::MapData& d, Density rho, fourier::Workspace& w, std::ostream& os,
                 bool normalize, float lo, float hi)
    : dmin(lo), dmax(hi), d_(d), w_(w), os_(os), normalize_(normalize) {
  rho_[0] = std::move(rho);
}

Figures OnTypes::start(float&) { return startfigures(d_, rho_[cur_], w_, os_); }

Figures OnTypes::attempt(int mode, float ex, float& f0, float& expmax) {
  const int to = cur_ == kept_ ? 1 - kept_ : cur_;
  const Attempt a =
      memattemptpending(d_, rho_[cur_], rho_[to], {mode, ex, dmax, normalize_}, w_, os_);
  cur_ = to;
  dmin = a.dmin;
  dmax = a.dmax;
  f0 = a.f0;
  expmax = a.expmax;
  return a.figures;
}

void OnTypes::lde(float&) {
  control::stop(control::Exit::internal,
                "the phase step of the low-density elimination runs on the run's records only");
}

void OnTypes::keep() { kept_ = cur_; }
void OnTypes::restore() { cur_ = kept_; }
void OnTypes::extremes(float& lo, float& hi) const {
  lo = dmin;
  hi = dmax;
}
std::size_t OnTypes::nonfinite() const {
  const auto& xr0 = settled().xr0;
  return countnonfinite(xr0.data(), std::min(xr0.size(), std::size_t(d_.points.ntx0())));
}

Density& OnTypes::settled() const {
  settle(rho_[cur_], d_.points.ntx0());
  return rho_[cur_];
}

OnRecords::OnRecords()
    : RunData{fourier::mapdataofrecords()},
      OnTypes(d, Density{}, fourier::runworkspace(), textio::listing(),
              control::mapkind().normalize, records::cdmx.dmin, records::cdmx.dmax) {
  // The list of independent points is lent like the arrays, not held
  // twice (in P1 it is as large as the grid).
  std::vector<std::int32_t>().swap(d.points.indx);
  records::abcdri0.indx.resize(std::size_t(records::abcdri0.ntx0));
  swaprecords();
}

OnRecords::~OnRecords() {
  if (lent_) swaprecords();
  records::cdmx.dmin = dmin;
  records::cdmx.dmax = dmax;
}

void OnRecords::swaprecords() {
  auto& a = records::abcdri0;
  Density& r = density();
  r.xr0.swap(a.xr0);
  r.br.swap(a.br);
  r.bi.swap(a.bi);
  d.points.indx.swap(a.indx);
  fourier::swapgrid(fourier::runworkspace());
  lent_ = !lent_;
}

Figures OnRecords::start(float& f0) {
  if (records::fhkl.nref == 0) control::quit("is=0");
  return OnTypes::start(f0);
}

void OnRecords::lde(float& f0) {
  swaprecords();
  records::cdmx.dmin = dmin;
  records::cdmx.dmax = dmax;
  denmodldem(f0);
  dmin = records::cdmx.dmin;
  dmax = records::cdmx.dmax;
  swaprecords();
}

void OnRun::begin(std::int64_t ncyc) { control::progressstart(ncyc, "cycle"); }
void OnRun::row(std::int64_t cycle, double step, const Figures& f, bool kept) {
  cycleline(cycle, step, f, kept);
}
void OnRun::warning(const std::string& text) { control::warning(text); }
bool OnRun::interrupted() { return control::interrupted() != 0; }
void OnRun::end(const Verdict& v) { wtverdict(v); }

// A step that is not positive moves the density away from the data (or
// not at all), and halving never makes it better: refused for each mode
// that runs cycles (mode 1: cycles 1 to nex1, mode 2: the rest).
std::string stepproblem(const LoopSettings& s, const char** key) {
  const std::int64_t ncyc = std::int64_t(s.nex1) + s.nex2;
  const auto problem = [key](const char* ex, float v, const char* nex) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    if (key != nullptr) *key = ex;
    return std::string(ex) + " " + b + " is not a step: the cycles of " + nex +
           " need a positive one";
  };
  if (s.nex1 >= 1 && ncyc >= 1 && !(s.ex1 > 0.0f)) return problem("ex1=", s.ex1, "nex1=");
  if (ncyc > std::max<std::int64_t>(s.nex1, 0) && !(s.ex2 > 0.0f))
    return problem("ex2=", s.ex2, "nex2=");
  return {};
}

LoopSettings loopsettings() {
  static OnRun run;  // holds nothing: what it tells goes to the records
  const auto& c = records::cnex;
  return {c.nex1, c.nex2, c.ex1, c.ex2, control::mapkind().lde, control::getrwmin(), &run};
}

namespace {

bool ldeallowed(const LoopSettings& s, float rfact, float rwfact) {
  // The R factor on moduli must have reached rwmin (the mode test), and the
  // weighted R factor too: rwmin is the only threshold the run is given.
  return s.lde && !(s.rwmin < rfact) && s.rwmin >= rwfact;
}

// The mode of cycle ic: 1 for the first nex1 cycles, then 2.
int modeof(const LoopSettings& s, int ic) { return ic > s.nex1 ? 2 : 1; }

const char* steplabel(int mode) { return mode == 1 ? "ex1=" : "ex2="; }

// The cycle line of cycle ic in mode 1 or 2.
void wtmess(std::ostream& os, const Evaluator& ev, int mode, int ic, float c2, float rfact,
            float rwfact, float ex, float f0) {
  float dmin = 0.0f, dmax = 0.0f;
  ev.extremes(dmin, dmax);
  const textio::Item items[] = {item("ic="), item(ic), item(" c2="), item(c2), item(" rfact="),
                                item(rfact), item(" rwfact="), item(rwfact), item(" f0="),
                                item(f0), item(" dmin="), item(dmin), item(" dmax="),
                                item(dmax), item(mode == 1 ? " ex1=" : " ex2="), item(ex)};
  textio::wfmt(os, "(a,i3,a,e12.5,2(a,f8.5),a,f6.0,a,f9.5,a,f10.1,a,e10.3)", items);
}

// After an attempt: worse than the reference, it is listed and retried
// (retry 1) with half the step or after the phase step, unless the step can
// fall no further; three acceptances in a row double the step.
void getnewex(std::ostream& os, LoopState& st, const LoopSettings& s, float c2, float f0,
              float rfact, float rwfact, int& nacc, int& nrej, int& retry, Evaluator& ev,
              LoopObserver& obs) {
  float& ex = st.ex;
  retry = 0;
  if (isreturn(st, c2, rfact, rwfact)) {
    nacc = 0;
    wtmess(os, ev, modeof(s, st.ic), st.ic, c2, rfact, rwfact, ex, f0);
    obs.row(st.ic, ex, {c2, rfact, rwfact}, false);
    if (ex > 1.0e-10f) {
      ++nrej;
      if (ldeallowed(s, rfact, rwfact) && nrej % 2 == 0) {
        ev.lde(f0);
      } else {
        ex = ex * 0.5f;
        // An infinite step would never fall and the retries never end.
        if (std::isinf(ex)) ex = std::numeric_limits<float>::max();
      }
      retry = 1;
    }
  } else if (nacc == 3) {
    ex = 2.0f * ex;
    nrej = 0;
    nacc = 0;
  } else {
    ++nacc;
  }
}

void refusesteps() {
  const char* key = nullptr;
  const std::string why = stepproblem(loopsettings(), &key);
  if (!why.empty()) control::quit(why, control::keyline(key));
}

}  // namespace

Verdict memloop(float& f0, float& c2, std::string_view, float& rfact, float& rwfact,
                std::optional<float> c2target) {
  refusesteps();
  // The mode-1 weight sqrt(V*rho + F(000)/1000) needs a positive F(000).
  if (!(f0 > 0.0f)) control::quit("f000 should be positive for MEM");
  // Beyond the largest modulus the R factors take no structure factor of
  // the density can be judged.
  if (f0 > 1e32f) stopmem("MEM cannot start: f000 is above 1e32");
  OnRecords ev;
  LoopState state;
  return memloop(ev, state, loopsettings(), textio::listing(), f0, c2, rfact, rwfact, c2target);
}

Verdict memloop(Evaluator& ev, LoopState& st, const LoopSettings& settings, std::ostream& os,
                float& f0, float& c2, float& rfact, float& rwfact,
                std::optional<float> c2target) {
  LoopObserver none;
  LoopObserver& obs = settings.observer != nullptr ? *settings.observer : none;
  int nacc = 0, nrej = 0;
  st.ncyc1 = 0;
  st.ncyc2 = 0;
  Verdict v;
  v.start = ev.start(f0);
  v.end = v.start;
  if (!std::isfinite(v.start.c2))
    stopmem(os, "MEM cannot start: the chi-square of the starting density is not finite");
  if (!isfinite(v.start))
    stopmem(os, "MEM cannot start: the R factors of the starting density are not finite");
  // The start is the first reference: the first attempt is judged like
  // every other, and a continuation never keeps a density worse than the
  // map it continues from.
  st.nret = 0;
  resetc2rf0(st, v.start.c2, v.start.rfact, v.start.rwfact);
  ev.keep();
  const std::int64_t ncyc = std::int64_t(settings.nex1) + settings.nex2;
  // c2 below half the aim fits the noise; said once.
  const float aim = c2target ? *c2target : 1.0f;
  bool overfit = false;
  std::vector<double> kept;  // c2 of each kept cycle, for the stall test
  obs.begin(ncyc);
  st.ic = 1;
  for (std::int64_t n = 1; n <= ncyc; ++n) {
    int& ic = st.ic;
    const int mode = modeof(settings, ic);
    countn1(settings, ic, st.ncyc1);
    countn2(settings, ic, st.ncyc2);
    initex(settings, ic, st.ncyc1, st.ncyc2, st.ex);
    Figures t;
    bool stop = false;
    for (;;) {
      float expmax = 0.0f;
      t = ev.attempt(mode, st.ex, f0, expmax);
      if (++v.attempts == 1) {
        const std::string advice = stepadvice(steplabel(mode), st.ex, expmax);
        if (!advice.empty()) obs.warning(advice);
      }
      int retry = 0;
      getnewex(os, st, settings, t.c2, f0, t.rfact, t.rwfact, nacc, nrej, retry, ev, obs);
      if (retry != 1) break;
      ev.restore();
      // Interrupted: the attempt just undone was the last; the density is
      // the last kept one.
      if (obs.interrupted()) {
        stop = true;
        break;
      }
    }
    if (stop) {
      v.ending = Ending::interrupted;
      break;
    }
    if (st.nret > 0) {
      // The step can fall no further: the worse attempt is undone and the
      // cycle ends on the density last kept.
      ev.restore();
      t = {st.c2ref, st.rfref, st.rwref};
    }
    if (!isfinite(t)) {
      // Only a step that cannot fall any further lets a worse attempt
      // stand; a non-finite one must not become the density of the run.
      v.ending = Ending::notfinite;
      v.step = st.ex;
      v.end = t;
      obs.end(v);
      stopmem(os, "MEM stopped in cycle " + std::to_string(ic) +
              ": the density update is not finite at the step " + steplabel(mode) +
              textio::fmt("(e10.3)", {item(st.ex)}).substr(0, 10));
    }
    c2 = t.c2;
    rfact = t.rfact;
    rwfact = t.rwfact;
    ev.keep();
    wtmess(os, ev, mode, ic, c2, rfact, rwfact, st.ex, f0);
    obs.row(n, st.ex, t, true);
    v.cycles = int(n);
    v.end = t;
    kept.push_back(c2);
    if (!overfit && c2 < 0.5f * aim) {
      overfit = true;
      char b[200];
      std::snprintf(b, sizeof b,
                    "c2 %.5g in cycle %lld is below half of %.5g: the map now fits the noise of "
                    "the data (--c2-target stops at the fit)",
                    double(c2), static_cast<long long>(n), double(aim));
      obs.warning(b);
    }
    if (obs.interrupted()) {
      v.ending = Ending::interrupted;
      break;
    }
    if (c2target && c2 <= *c2target) {
      v.ending = Ending::target;
      v.target = *c2target;
      break;
    }
    if (isconverge(st, rfact, rwfact, 1.0e-6f)) {
      v.ending = Ending::exhausted;
      break;
    }
    ++ic;
  }
  if (v.ending == Ending::none && v.cycles > 0) v.ending = Ending::cycles;
  if ((v.ending == Ending::cycles || v.ending == Ending::exhausted) && stalled(kept, aim)) {
    v.stalled = true;
    v.target = aim;
  }
  v.step = st.ex;
  refusenonfinite(
      ev.nonfinite(), v, [&](const Verdict& e) { obs.end(e); },
      [&](const std::string& t) { obs.warning(t); }, os);
  obs.end(v);
  return v;
}

void countn1(const LoopSettings& s, int ic, int& ncyc1) {
  if (ic <= s.nex1) ++ncyc1;
}

void countn2(const LoopSettings& s, int ic, int& ncyc2) {
  if (ic > s.nex1) ++ncyc2;
}

void initex(const LoopSettings& s, int ic, int ncyc1, int ncyc2, float& ex) {
  if (ic <= s.nex1 && ncyc1 == 1) ex = s.ex1;
  else if (ic > s.nex1 && ncyc2 == 1) ex = s.ex2;
}

bool isreturn(LoopState& st, float c2, float rfact, float rwfact) {
  // Figures that are not finite (a step so large that the density
  // overflowed) are worse than any reference and can never be one. Without
  // a reference yet (nret -1) any other attempt becomes it; memloop starts
  // from the figures of the starting density instead.
  const bool undefined = !std::isfinite(c2) || !std::isfinite(rfact) || !std::isfinite(rwfact);
  const bool worse =
      undefined ||
      (st.nret != -1 &&
       (rfact > 1.0f || rwfact > 1.0f ||
        (c2 > st.c2ref && rfact > st.rfref && rwfact > st.rwref)));
  if (!worse) {
    st.nret = 0;
    resetc2rf0(st, c2, rfact, rwfact);
  } else if (st.nret != -1) {
    ++st.nret;
  }
  return worse;
}

void resetc2rf0(LoopState& st, float c2, float rfact, float rwfact) {
  st.c2ref = c2;
  st.rfref = rfact;
  st.rwref = rwfact;
}

bool isconverge(const LoopState& st, float rfact, float rwfact, float eps) {
  return st.nret > 5 && std::fabs(rfact - st.rfref) < eps && std::fabs(rwfact - st.rwref) < eps;
}

}  // namespace ssmem::mem
