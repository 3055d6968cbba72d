// What a MEM solver tells the user beyond the listing, and the densities it
// refuses. Shared by every solver: the verdict on how the run ended, the
// advice on a step too large for the data, the refusal of a starting map a
// multiplicative update cannot start from, and the stop that keeps a
// non-finite density out of the map file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ssmem::mem {

// Chi-square per reflection and the two R factors of one density.
struct Figures {
  float c2 = 0.0f, rfact = 0.0f, rwfact = 0.0f;
};
bool isfinite(const Figures& f);

// How a MEM loop ended.
enum class Ending {
  none,       // no cycle was run
  cycles,     // the cycle limit was reached
  exhausted,  // the step fell so low that the R factors stopped changing
  target,     // a kept cycle reached the chi-square target
  notfinite,  // the density update was not finite even at the smallest step
  noprogress, // the iterations stopped making progress (entropy solver)
  floor,      // c2 stopped falling above the target: no positive map on the grid fits
  interrupted,  // SIGINT or SIGTERM: stopped after the attempt under way
};

struct Verdict {
  std::string solver = "MEM";
  int cycles = 0;    // cycles completed
  int attempts = 0;  // density updates made, rejected ones included
  Figures start, end;
  float step = 0.0f;      // the step as the loop left it
  std::string steplabel = "step";  // what the step is (the entropy solver: "lambda")
  float target = 0.0f;    // the chi-square target (Ending::target, Ending::floor)
  Ending ending = Ending::none;
  // The entropy solver's own measure of the solution: the dual gradient's
  // chi-square over c2 (negative: not given).
  double inner = -1.0;
  // The classic loop ended with c2 above 1 (or the target) no longer
  // falling: said after the ending.
  bool stalled = false;
};

// Stalled: c2 above target and not fallen by 1 % over the last 10 of
// the c2 values (oldest first).
bool stalled(const std::vector<double>& c2, double target);

// One cycle line of the listing as written (step or lambda as printed):
// a row of records::cycles, the progress line, and a row of the CSV log.
void cycleline(std::int64_t cycle, double step, const Figures& f, bool kept);
// The CSV log of the cycle rows for plotting, written as the rows come so
// that a run stopped on the way leaves the rows so far: the first row
// replaces the file whole (header and row, through its part file), each
// later one is appended and flushed. startlog names it before the loop
// (empty: no log); endlog closes it after, writing the header alone when
// no row came. A row that cannot be written: "can't write" the name.
void startlog(const std::string& name);
void endlog();

// The verdict as one line, without the "ssmem: ..." prefix.
std::string verdicttext(const Verdict& v);
// The name of an ending ("target", "floor", ...), as records::cverdict keeps it.
std::string endingname(Ending e);
// The verdict is a warning (a density that is not finite, the floor, a
// stall), not a note.
bool verdictwarns(const Verdict& v);
// Writes it on the standard error: a note for an ordinary end, a warning
// for a density that is not finite.
void wtverdict(const Verdict& v);

// The largest exponent one update may apply before the step counts as too
// large for the data: beyond it one attempt moves the density by orders of
// magnitude (exp(20) ~ 5e8) and float32 is close to overflowing.
inline constexpr float kExponentBound = 20.0f;
// The advice when the first update's largest exponent |V*D*ex/w| exceeds
// the bound: the step given (labelled "ex1=" or "ex2=") and the step that
// keeps the largest exponent at 1. Empty when no advice is due (within the
// bound, or not finite: then there is nothing to scale).
std::string stepadvice(std::string_view label, float ex, float expmax);

// Number of values of x[0..n) that are NaN or infinite.
std::size_t countnonfinite(const float* x, std::size_t n);

// Stops the run: the message as one free-form line on the listing and the
// exit status of unusable data (the map file is then never written).
[[noreturn]] void stopmem(const std::string& message);
// The same with the line on os.
[[noreturn]] void stopmem(std::ostream& os, const std::string& message);

// Refuses a density a MEM run would start from (a continuation map or a
// prior) unless every value is finite, some value is positive (a
// multiplicative update cannot move a zero), and its F(000), the sum of
// |rho| times vol/n, stays within the largest modulus the R factors take
// (fourier::kMaxModulus), which bounds every structure factor of it. what names the
// density in the message ("map file x.bin").
void checkstartmap(const float* rho, std::size_t n, float vol, std::string_view what);

// The stop of a density that is not finite at the end of a solver: the
// verdict (as a warning), one line naming the count, and stopmem. Returns
// when every value is finite.
void refusenonfinite(const float* rho, std::size_t n, Verdict v);
// The same for a density of which bad values are not finite, told to end
// (the verdict) and warn, the stop's line on os.
void refusenonfinite(std::size_t bad, Verdict v, const std::function<void(const Verdict&)>& end,
                     const std::function<void(const std::string&)>& warn, std::ostream& os);

}  // namespace ssmem::mem
