#include "mem/verdict.h"

#include <cmath>
#include <cstdio>

#include "control/notes.h"
#include "control/stop.h"
#include "textio/textio.h"

namespace ssmem::mem {

namespace {

std::string num(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char b[32];
  std::snprintf(b, sizeof b, "%.5g", x);
  return b;
}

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
  }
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
         fromto("rwfact", v.start.rwfact, v.end.rwfact) + "; " + v.steplabel + " " + sci(v.step);
}

void wtverdict(const Verdict& v) {
  if (v.ending == Ending::notfinite) control::warning(verdicttext(v));
  else control::note(verdicttext(v));
}

std::string stepadvice(std::string_view label, float ex, float expmax) {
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

void stopmem(const std::string& message) {
  textio::wfree({textio::item(message)});
  throw control::Stop{control::Exit::unreadable};
}

void checkstartmap(const float* rho, std::size_t n, float vol, std::string_view what) {
  const std::string w(what);
  if (countnonfinite(rho, n) != 0) stopmem(w + " holds a value that is not finite");
  double sum = 0.0;
  bool positive = false;
  for (std::size_t i = 0; i < n; ++i) {
    sum += std::fabs(double(rho[i]));
    positive = positive || rho[i] > 0.0f;
  }
  if (!positive) stopmem(w + " holds no positive value: MEM cannot start from it");
  if (n != 0 && sum * double(vol) / double(n) > 1e32)
    stopmem(w + " holds values too large: its F(000) is above 1e32");
}

void refusenonfinite(const float* rho, std::size_t n, Verdict v) {
  const std::size_t bad = countnonfinite(rho, n);
  if (bad == 0) return;
  v.ending = Ending::notfinite;
  wtverdict(v);
  control::warning("the final " + v.solver + " density holds " + std::to_string(bad) +
                   " values that are not finite; the map file is left as it was");
  stopmem(v.solver + " density is not finite: the map file is left as it was");
}

}  // namespace ssmem::mem
