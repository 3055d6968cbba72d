// The MEM iteration: step control, acceptance test, convergence and the
// cycle lines.
#pragma once

#include <string_view>

namespace ssmem::mem {

// Runs the whole iteration from the current xr0. The map file name is
// passed along by the driver and not used here. c2, rfact, rwfact receive
// the figures of the last attempt (untouched when no cycle runs).
void memloop(float& f0, float& c2, std::string_view flnm2, float& rfact, float& rwfact);

void countn1(int ic, int& ncyc1);
void countn2(int ic, int& ncyc2);
void initex(int ic, int ncyc1, int ncyc2, float& ex);
void getnewex(float c2, float f0, float rfact, float rwfact, int& nacc, int& nrej, int& retry);
bool isreturn(float c2, float rfact, float rwfact);
void resetc2rf0(float c2, float rfact, float rwfact);
bool isconverge(float rfact, float rwfact, float eps);
void savenewvalue();
void restoreoldvalue();
void wtmess(int ic, float c2, float rfact, float rwfact, float ex, float f0);
void wtmess1(int ic, float c2, float rfact, float rwfact, float ex, float f0);
void wtmess2(int ic, float c2, float rfact, float rwfact, float ex, float f0);

// The two evaluations the loop drives; the real ones transform the density.
// Tests substitute their own to exercise the step control.
struct Evaluator {
  virtual ~Evaluator() = default;
  virtual void start(float& f0) = 0;  // structure factors of the starting density
  virtual void attempt(float& f0, float& c2, float& rfact, float& rwfact) = 0;
  virtual void lde(float& f0);  // the phase step after a rejection (denmodldem)
};
void memloop(Evaluator& ev, float& f0, float& c2, float& rfact, float& rwfact);

}  // namespace ssmem::mem
