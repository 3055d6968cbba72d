// The MEM iteration: step control, acceptance test, convergence and the
// cycle lines.
#pragma once

#include <optional>
#include <string_view>

#include "mem/verdict.h"

namespace ssmem::mem {

// Runs the whole iteration from the current xr0. The map file name is
// passed along by the driver and not used here. c2, rfact, rwfact receive
// the figures of the last attempt (untouched when no cycle runs). With a
// chi-square target the loop ends after the first kept cycle whose c2 is at
// or below it. The verdict is written on the standard error and returned.
// An attempt worse than the last kept one is never kept: it is retried
// with half the step, or undone once the step can fall no further. Stops
// the run (the map file unwritten) when the start's figures are not finite.
Verdict memloop(float& f0, float& c2, std::string_view flnm2, float& rfact, float& rwfact,
                std::optional<float> c2target = std::nullopt);

void countn1(int ic, int& ncyc1);
void countn2(int ic, int& ncyc2);
void initex(int ic, int ncyc1, int ncyc2, float& ex);
struct Evaluator;
// ev runs the LDE step when a rejection calls for it.
void getnewex(float c2, float f0, float rfact, float rwfact, int& nacc, int& nrej, int& retry,
              Evaluator& ev);
bool isreturn(float c2, float rfact, float rwfact);
void resetc2rf0(float c2, float rfact, float rwfact);
bool isconverge(float rfact, float rwfact, float eps);
void savenewvalue();
void restoreoldvalue();
void wtmess(int ic, float c2, float rfact, float rwfact, float ex, float f0);
void wtmess1(int ic, float c2, float rfact, float rwfact, float ex, float f0);
void wtmess2(int ic, float c2, float rfact, float rwfact, float ex, float f0);

// The evaluations the loop drives; the real ones transform the density.
// Tests substitute their own to exercise the step control.
struct Evaluator {
  virtual ~Evaluator() = default;
  // Structure factors of the starting density, and its figures.
  virtual Figures start(float& f0) = 0;
  // One density update with the current step and the figures of the new
  // density; expmax receives the largest |exponent| the update applied.
  virtual Figures attempt(float& f0, float& expmax) = 0;
  virtual void lde(float& f0);  // the phase step after a rejection (denmodldem)
};
Verdict memloop(Evaluator& ev, float& f0, float& c2, float& rfact, float& rwfact,
                std::optional<float> c2target = std::nullopt);

}  // namespace ssmem::mem
