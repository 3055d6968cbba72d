// The entropy solver: the density of maximum entropy relative to a prior
// under the data constraint chi-square = target and the F(000)
// normalisation, by a truncated Newton method on its dual, in which the
// multiplier lambda of chi-square is implied by the others.
// The alternative to the classic MEM loop (memloop), chosen with --solver
// entropy. The solver works on the typed data (entropy); the run's call
// (entropyloop) fills them from the records and ends in the same state as
// memloop (xr0, br, bi, dmin, dmax), so the run goes on as after memloop.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fourier/mapdata.h"
#include "fourier/maps.h"
#include "mem/verdict.h"

namespace ssmem::mem {

struct EntropySettings {
  float target = 1.0f;        // the chi-square aimed at (c2 of the R factors)
  std::int64_t maxiter = 0;   // the iteration limit (nex1 + nex2)
  std::vector<float> prior;   // the prior on the whole grid (nt values); empty: uniform
  bool startfromprior = true; // start from the prior ("icont=" 0), else from start
  // The map held before the solver, at the independent points: where it
  // starts when not from the prior, and the extremes the cycle lines give
  // until an iteration is kept (empty: those of the prior's map).
  std::vector<float> start;
};

struct EntropyOutcome {
  Ending end = Ending::none;  // none, cycles (the limit), target or noprogress
  int iterations = 0;         // cycle lines written
  int evaluations = 0;        // evaluations of the dual (one transform pair each)
  int products = 0;           // curvature products (one transform pair each)
  int firstbelow = 0;         // first iteration with c2 <= target (0: none)
  float c2start = 0, rfstart = 0, rwstart = 0;  // figures of the start
  double lambda = 0;          // the Lagrange multiplier of chi-square at the end
  // The final map at the independent points, its structure factors at the
  // observations (A, B), its figures and extremes, and the verdict.
  std::vector<float> xr0, a, b;
  Figures figures;
  float dmin = 0, dmax = 0;
  Verdict verdict;
};

// What the solver works in, held by the caller from one call to the next:
// the half spectrum, the grid and the images of the spread (a Workspace),
// the values at the independent points a transform starts from, and the
// terms of the R factors.
struct EntropyWork {
  fourier::Workspace w;
  std::vector<float> points, terms;
};

// Told of the iteration as it goes, and asked after every kept iteration
// whether to stop (nonzero: a signal number; the solver then ends with
// Ending::interrupted).
class EntropyObserver {
 public:
  virtual ~EntropyObserver() = default;
  virtual void start(std::int64_t /*maxiter*/) {}
  virtual void cycle(std::int64_t /*it*/, double /*lambda*/, const Figures& /*f*/,
                     bool /*kept*/) {}
  virtual int interrupted() { return 0; }
};

// The iteration on the data d alone (F(000) is d.obs.f000): one cycle line
// per iteration on os, the final map and its verdict returned (the caller
// tells the verdict and refuses a map that is not finite). Reads and writes
// no process-wide record; a refusal of the data (its line on os) throws
// control::Stop.
EntropyOutcome entropy(const fourier::MapData& d, const EntropySettings& settings,
                       EntropyWork& work, std::ostream& os, EntropyObserver& observer);

// The iteration of the run on its records. f0 is the F(000) in use; c2, rfact, rwfact receive the
// figures of the final map (those of the start when no iteration runs).
// Writes one cycle line per iteration on the listing and the verdict
// (mem/verdict.h) on the standard error; a final map that is not finite
// stops the run before the map file is written.
EntropyOutcome entropyloop(float& f0, float& c2, float& rfact, float& rwfact,
                           const EntropySettings& settings);

// Refuses a prior with a value that is not positive and finite (a line on
// the listing, then a stop with exit status 2).
void checkprior(const std::vector<float>& prior);
// Why the prior is refused (empty: it is not).
std::string priorproblem(const std::vector<float>& prior);
// Reads the prior from a file in the map-file format on the run's grid and
// checks it.
std::vector<float> readprior(std::string_view name);

}  // namespace ssmem::mem
