// The MEM iteration: step control, acceptance test, convergence and the
// cycle lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "fourier/mapdata.h"
#include "fourier/maps.h"
#include "mem/update.h"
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

// What the classic loop tells its caller besides the cycle lines of its
// listing stream, and what it asks: the cycles it may run (begin), each
// cycle line as a row (cycle, step, figures, kept or not), a warning (the
// step advice, the fit of the noise), after each attempt whether to stop,
// and the verdict (end: before the loop returns, or before it stops on a
// density that is not finite). The base tells nothing and never stops.
struct LoopObserver {
  virtual ~LoopObserver() = default;
  virtual void begin(std::int64_t ncyc) { (void)ncyc; }
  virtual void row(std::int64_t cycle, double step, const Figures& f, bool kept) {
    (void)cycle, (void)step, (void)f, (void)kept;
  }
  virtual void warning(const std::string& text) { (void)text; }
  virtual bool interrupted() { return false; }
  virtual void end(const Verdict& v) { (void)v; }
};
// The run's: the rows into records::cycles, the --log file and the
// progress line, the warnings and the verdict on the standard error (the
// verdict also in records::cverdict), the interrupt flag or the host's
// poll (control::interrupted).
struct OnRun : LoopObserver {
  void begin(std::int64_t ncyc) override;
  void row(std::int64_t cycle, double step, const Figures& f, bool kept) override;
  void warning(const std::string& text) override;
  bool interrupted() override;
  void end(const Verdict& v) override;
};

// The settings of the classic loop: nex1 cycles of mode 1 starting from
// the step ex1, then nex2 of mode 2 from ex2; lde: a rejected attempt may
// run the phase update once both R factors have reached rwmin; observer:
// who is told (none: nobody).
struct LoopSettings {
  int nex1 = 0, nex2 = 0;
  float ex1 = 0.0f, ex2 = 0.0f;
  bool lde = false;
  float rwmin = 0.0f;
  LoopObserver* observer = nullptr;
};
// Where the loop stands, held by its caller: the cycle ic, the cycles of
// each mode begun, the step; the acceptance reference (nret -1 until the
// first attempt has been judged, then the rejections since the last
// acceptance).
struct LoopState {
  int ic = 0, ncyc1 = 0, ncyc2 = 0;
  float ex = 0.0f;
  int nret = -1;
  float c2ref = 0.0f, rfref = 0.0f, rwref = 0.0f;
};

// The evaluations the loop drives on the density it refines; the loop
// itself holds nothing else. OnRecords evaluates the run's density; tests
// substitute their own to exercise the step control.
struct Evaluator {
  virtual ~Evaluator() = default;
  // Structure factors of the starting density, and its figures.
  virtual Figures start(float& f0) = 0;
  // One density update in mode 1 or 2 with the step ex, and the figures
  // of the new density; expmax receives the largest |exponent| the update
  // applied.
  virtual Figures attempt(int mode, float ex, float& f0, float& expmax) = 0;
  virtual void lde(float& f0) = 0;  // the phase step after a rejection
  virtual void keep() = 0;          // the density and its structure factors kept
  virtual void restore() = 0;       // back to those last kept
  // The extremes of the density, for the cycle lines.
  virtual void extremes(float& dmin, float& dmax) const = 0;
  // The number of values of the density that are not finite (the loop
  // stops on any at its end).
  virtual std::size_t nonfinite() const = 0;
};
// The evaluator of a density on the typed data: the attempts (memattempt)
// on d in the workspace w, the normalisation factors on os. It holds the
// density twice: an attempt writes the buffer that is not kept, so that
// keeping is a change of index and restoring another, never a copy. The
// phase step needs the reflection list and the histogram settings of a
// run: lde stops (a caller on types runs the loop with lde off).
class OnTypes : public Evaluator {
 public:
  // dmin, dmax: the extremes of rho as last found (mode 2 weighs with dmax).
  OnTypes(const fourier::MapData& d, Density rho, fourier::Workspace& w, std::ostream& os,
          bool normalize, float dmin, float dmax);
  Figures start(float& f0) override;
  Figures attempt(int mode, float ex, float& f0, float& expmax) override;
  void lde(float& f0) override;
  void keep() override;
  void restore() override;
  void extremes(float& dmin, float& dmax) const override;
  std::size_t nonfinite() const override;
  // The density as it stands (the last kept after the loop), settled.
  const Density& density() const { return settled(); }
  Density& density() { return settled(); }
  // The extremes last found: by the last attempt, kept or not, or those
  // given at the start.
  float dmin = 0.0f, dmax = 0.0f;

 private:
  Density& settled() const;

  const fourier::MapData& d_;
  // An attempt leaves its factor to F(000) pending (memattemptpending): the
  // next attempt applies it as it reads the density, and every other
  // reader settles it first. The values read are the same.
  mutable Density rho_[2];
  int cur_ = 0, kept_ = 0;
  fourier::Workspace& w_;
  std::ostream& os_;
  bool normalize_ = true;
};

namespace detail {
// The run's data, made before the evaluator that refers to it.
struct RunData {
  fourier::MapData d;
};
}  // namespace detail

// The run's evaluator: OnTypes on the data of the records
// (mapdataofrecords, taken once) in the run's workspace
// (fourier::runworkspace), with the density and the grid's arrays taken
// from the records for its lifetime and given back when it ends (xr0, br,
// bi of the density as it stands, the extremes last found, the half
// spectrum and the map); the listing is the run's. lde runs denmodldem on
// the records lent back for the step.
class OnRecords : private detail::RunData, public OnTypes {
 public:
  OnRecords();
  ~OnRecords() override;
  OnRecords(const OnRecords&) = delete;
  OnRecords& operator=(const OnRecords&) = delete;
  Figures start(float& f0) override;
  void lde(float& f0) override;

 private:
  void swaprecords();
  bool lent_ = false;  // the records' arrays are here
};
// The loop on ev from state, its cycle lines on listing (with the line of
// a stop), told to settings.observer; reads and writes nothing else.
Verdict memloop(Evaluator& ev, LoopState& state, const LoopSettings& settings,
                std::ostream& listing, float& f0, float& c2, float& rfact, float& rwfact,
                std::optional<float> c2target = std::nullopt);
// Why the loop cannot run its cycles with these steps (empty: it can),
// and the keyword at fault in key.
std::string stepproblem(const LoopSettings& s, const char** key = nullptr);
// The settings of the run (cnex, the kind of map, rwmin), told to OnRun.
LoopSettings loopsettings();

void countn1(const LoopSettings& s, int ic, int& ncyc1);
void countn2(const LoopSettings& s, int ic, int& ncyc2);
void initex(const LoopSettings& s, int ic, int ncyc1, int ncyc2, float& ex);
bool isreturn(LoopState& st, float c2, float rfact, float rwfact);
void resetc2rf0(LoopState& st, float c2, float rfact, float rwfact);
bool isconverge(const LoopState& st, float rfact, float rwfact, float eps);

}  // namespace ssmem::mem
