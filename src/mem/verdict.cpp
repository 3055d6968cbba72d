/*
 * Reports how a MEM run ended, keeps the per-cycle log and refuses densities that cannot be used.
 * cycleline appends each cycle's figures to records::cycles and, when records::csvname is set, to
 * a CSV file. The order of calls is startlog, then any number of cycleline calls, then endlog.
 * wtverdict stores the verdict in records::cverdict and sends its text out as a note or a warning.
 * checkstartmap and refusenonfinite stop the run through stopmem when a map holds values that are
 * not finite or cannot serve as a start.
 */
#include "mem/verdict.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <fstream>

#include "control/outputs.h"
#include "control/notes.h"
#include "control/progress.h"
#include "control/run.h"
#include "control/stop.h"
#include "fourier/rfactor.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace ssmem::mem {

namespace {

std::string num(double x) {
  // NaN and infinities are spelled out, so the text does not depend on how printf writes them.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char b[32];
  std::snprintf(b, sizeof b, "%.5g", x);
  return b;
}

// Exponent form with three decimals: 12346 becomes "1.235E+04".
std::string sci(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3E", x);
  return b;
}

std::string endingtext(const Verdict& v) {
  switch (v.ending) {
    case Ending::none:
      return "no cycle run";
    case Ending::cycles:
      return "cycle limit reached";
    case Ending::exhausted:
      return "step exhausted (the R factors stopped changing)";
    case Ending::target:
      return "chi-square target " + num(v.target) + " reached";
    case Ending::notfinite:
      return "the density update is not finite";
    case Ending::noprogress:
      return "no progress";
    case Ending::floor:
      return "no positive map on this grid fits the data: c2 stopped falling at " +
             num(v.end.c2) + ", above the target " + num(v.target) +
             " (use a finer grid, or a higher target)";
    case Ending::interrupted:
      return "interrupted";
  }
  // Reached only for a value outside the listed endings.
  return "";
}

std::string fromto(const char* name, float a, float b) {
  return std::string(name) + " " + num(a) + " -> " + num(b);
}

}  // namespace

bool isfinite(const Figures& f) {
  return std::isfinite(f.c2) && std::isfinite(f.rfact) && std::isfinite(f.rwfact);
}

std::string verdicttext(const Verdict& v) {
  return v.solver + " ended: " + endingtext(v) + "; " + std::to_string(v.cycles) + " cycles, " +
         std::to_string(v.attempts) + " attempts; " + fromto("c2", v.start.c2, v.end.c2) + ", " +
         fromto("rfact", v.start.rfact, v.end.rfact) + ", " +
         fromto("rwfact", v.start.rwfact, v.end.rwfact) + "; " + v.steplabel + " " + sci(v.step) +
         (v.inner >= 0.0 ? "; dual gradient " + sci(v.inner) + " of c2" : "") +
         (v.stalled ? "; c2 stopped falling above " + num(v.target > 0 ? v.target : 1.0f) +
                          ": no positive map on this grid may fit the data (use a finer grid)"
                    : "");
}

// Stalled means the last c2 is above the target and fell by less than 1% over the last ten cycles.
// For example, with c2[n-11] = 2.0 and c2[n-1] = 1.99 against a target of 1, 1.99 is not below
// 1.98, so the result is true. A NaN as the last value gives false.
bool stalled(const std::vector<double>& c2, double target) {
  const std::size_t n = c2.size();
  if (n < 11 || !(c2[n - 1] > target)) return false;
  return !(c2[n - 1] < 0.99 * c2[n - 11]);
}

namespace {

constexpr const char* kLogHeader = "cycle,step,c2,rfact,rwfact,kept\n";

// Nine significant digits: each figure rounds to the listing's own.
std::string logrow(const records::CycleRow& r) {
  char b[160];
  std::snprintf(b, sizeof b, "%lld,%.9g,%.9g,%.9g,%.9g,%d\n", static_cast<long long>(r.cycle),
                r.step, r.c2, r.rfact, r.rwfact, r.kept ? 1 : 0);
  return b;
}

// Without a log name, nothing is written. The first row creates the whole file with the header and
// that row, then reopens the file for appending. Each later row is flushed as it is written, so
// the file holds every row even if the run stops.
void logrow() {
  const std::string& name = records::csvname;
  if (name.empty()) return;
  const std::string row = logrow(records::cycles.back());
  auto& os = records::csvlog;
  if (!os.is_open()) {
    if (!control::writewhole(name, {}, [&](std::ostream& o) { o << kLogHeader << row; }))
      control::cantwrite(name);
    os.open(name, std::ios::out | std::ios::app);
    if (!os) control::cantwrite(name);
    return;
  }
  os << row;
  os.flush();
  if (!os) control::cantwrite(name);
}

}  // namespace

void cycleline(std::int64_t cycle, double step, const Figures& f, bool kept) {
  // Every cycle is recorded and logged, but progress is shown only for kept cycles.
  records::cycles.push_back({cycle, step, f.c2, f.rfact, f.rwfact, kept});
  logrow();
  if (kept) control::progressupdate(cycle, f.c2, f.rfact);
}

void startlog(const std::string& name) {
  // clear resets the error flags left by an earlier log, so the new stream can be opened.
  if (records::csvlog.is_open()) records::csvlog.close();
  records::csvlog.clear();
  records::csvname = name;
}

void endlog() {
  // The name is copied before it is cleared. If no row was ever written, the stream is not open
  // and a file holding only the header is written, so a named log always exists.
  const std::string name = records::csvname;
  records::csvname.clear();
  if (name.empty()) return;
  auto& os = records::csvlog;
  if (os.is_open()) {
    os.close();
    if (!os) control::cantwrite(name);
    return;
  }
  if (!control::writewhole(name, {}, [](std::ostream& o) { o << kLogHeader; }))
    control::cantwrite(name);
}

std::string endingname(Ending e) {
  // Indexed by the enum value: the order must match the declaration of Ending.
  static const char* const kEnding[] = {"none",     "cycles",     "exhausted", "target",
                                        "notfinite", "noprogress", "floor",     "interrupted"};
  return kEnding[static_cast<int>(e)];
}

bool verdictwarns(const Verdict& v) {
  return v.ending == Ending::notfinite || v.ending == Ending::floor || v.stalled;
}

void wtverdict(const Verdict& v) {
  records::cverdict = {true, endingname(v.ending), verdicttext(v), v.cycles,
                       v.attempts, v.end.c2, v.end.rfact, v.end.rwfact};
  // The progress display is ended before the verdict text is written out.
  control::progressend();
  if (verdictwarns(v)) control::warning(verdicttext(v));
  else control::note(verdicttext(v));
}

std::string stepadvice(std::string_view label, float ex, float expmax) {
  // Returns nothing unless expmax is finite and above kExponentBound. The exponent is linear in
  // ex, so |ex|/expmax brings the largest exponent to 1: ex 0.5 with expmax 50 gives 1.000E-02.
  if (!std::isfinite(expmax) || !(expmax > kExponentBound)) return "";
  const std::string l(label);
  return "the step " + l + " " + sci(ex) + " applies exponents up to " + sci(expmax) +
         " in the first update (bound " + num(kExponentBound) + "); " + l + " " +
         sci(std::fabs(double(ex)) / double(expmax)) + " keeps the largest at 1" +
         (ex < 0.0f ? " (a negative step moves the density away from the data)" : "");
}

std::size_t countnonfinite(const float* x, std::size_t n) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) ++k;
  return k;
}

void stopmem(const std::string& message) { stopmem(textio::listing(), message); }

void stopmem(std::ostream& os, const std::string& message) {
  // Writes the message to the listing first, then stops with Exit::refused.
  textio::wfree(os, std::initializer_list<textio::Item>{textio::item(message)});
  control::stop(control::Exit::refused, message);
}

void checkstartmap(const float* rho, std::size_t n, float vol, std::string_view what) {
  const std::string w(what);
  // Non-finite values are refused first, so the sum below is always finite.
  if (countnonfinite(rho, n) != 0) stopmem(w + " holds a value that is not finite");
  double sum = 0.0;
  bool positive = false;
  std::size_t big = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += std::fabs(double(rho[i]));
    positive = positive || rho[i] > 0.0f;
    // The strict comparison keeps the first point of largest modulus.
    if (std::fabs(rho[i]) > std::fabs(rho[big])) big = i;
  }
  if (!positive) stopmem(w + " holds no positive value: MEM cannot start from it");
  // F(000) is estimated as the mean modulus times the volume. Values 1, 2, 3 and 4 with volume 10
  // give 10 × 10 / 4 = 25. An empty map is already refused, because it has no positive value.
  const double f000 = n != 0 ? sum * double(vol) / double(n) : 0.0;
  if (f000 > fourier::kMaxModulus)
    stopmem(w + " holds values too large: " + fourier::numtext(rho[big]) + " at point " +
            std::to_string(big) + ", an F(000) of " + fourier::numtext(f000) + " above " +
            fourier::numtext(fourier::kMaxModulus) + ", the largest modulus the R factors take");
}

void refusenonfinite(const float* rho, std::size_t n, Verdict v) {
  refusenonfinite(countnonfinite(rho, n), v, wtverdict,
                  [](const std::string& t) { control::warning(t); }, textio::listing());
}

void refusenonfinite(std::size_t bad, Verdict v, const std::function<void(const Verdict&)>& end,
                     const std::function<void(const std::string&)>& warn, std::ostream& os) {
  // With no bad values this returns at once. Otherwise the verdict copy is marked notfinite, ended
  // and warned about before the run stops.
  if (bad == 0) return;
  v.ending = Ending::notfinite;
  end(v);
  warn("the final " + v.solver + " density holds " + std::to_string(bad) +
       " values that are not finite; the map file is left as it was");
  stopmem(os, v.solver + " density is not finite: the map file is left as it was");
}

}  // namespace ssmem::mem
