// What a MEM solver tells the user beyond the listing, and the densities it
// refuses. Shared by every solver: the verdict on how the run ended, the
// advice on a step too large for the data, the refusal of a starting map a
// multiplicative update cannot start from, and the stop that keeps a
// non-finite density out of the map file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
};

struct Verdict {
  std::string solver = "MEM";
  int cycles = 0;    // cycles completed
  int attempts = 0;  // density updates made, rejected ones included
  Figures start, end;
  float step = 0.0f;      // the step as the loop left it
  std::string steplabel = "step";  // what the step is (the entropy solver: "lambda")
  float target = 0.0f;    // the chi-square target (Ending::target only)
  Ending ending = Ending::none;
};

// The verdict as one line, without the "ssmem: ..." prefix.
std::string verdicttext(const Verdict& v);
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

// Refuses a density a MEM run would start from (a continuation map or a
// prior) unless every value is finite, some value is positive (a
// multiplicative update cannot move a zero), and its F(000), the sum of
// |rho| times vol/n, stays within the largest modulus the R factors take
// (1e32), which bounds every structure factor of it. what names the
// density in the message ("map file x.bin").
void checkstartmap(const float* rho, std::size_t n, float vol, std::string_view what);

// The stop of a density that is not finite at the end of a solver: the
// verdict (as a warning), one line naming the count, and stopmem. Returns
// when every value is finite.
void refusenonfinite(const float* rho, std::size_t n, Verdict v);

}  // namespace ssmem::mem
