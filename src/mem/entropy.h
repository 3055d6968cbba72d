// The entropy solver: the density of maximum entropy relative to a prior
// under the data constraint chi-square = target and the F(000)
// normalisation, by a truncated Newton method on its dual, in which the
// multiplier lambda of chi-square is implied by the others.
// The alternative to the classic MEM loop (memloop), chosen with --solver
// entropy; it ends in the same state as memloop (xr0, br, bi, dmin, dmax),
// so the run goes on as after memloop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mem/verdict.h"

namespace ssmem::mem {

struct EntropySettings {
  float target = 1.0f;        // the chi-square aimed at (c2 of the R factors)
  std::int64_t maxiter = 0;   // the iteration limit (nex1 + nex2)
  std::vector<float> prior;   // the prior on the whole grid (nt values); empty: uniform
  bool startfromprior = true; // start from the prior ("icont=" 0), else from xr0
};

struct EntropyOutcome {
  Ending end = Ending::none;  // none, cycles (the limit), target or noprogress
  int iterations = 0;         // cycle lines written
  int evaluations = 0;        // evaluations of the dual (one transform pair each)
  int products = 0;           // curvature products (one transform pair each)
  int firstbelow = 0;         // first iteration with c2 <= target (0: none)
  float c2start = 0, rfstart = 0, rwstart = 0;  // figures of the start
  double lambda = 0;          // the Lagrange multiplier of chi-square at the end
};

// The iteration. f0 is the F(000) in use; c2, rfact, rwfact receive the
// figures of the final map (those of the start when no iteration runs).
// Writes one cycle line per iteration on the listing and the verdict
// (mem/verdict.h) on the standard error; a final map that is not finite
// stops the run before the map file is written.
EntropyOutcome entropyloop(float& f0, float& c2, float& rfact, float& rwfact,
                           const EntropySettings& settings);

// Refuses a prior with a value that is not positive and finite (a line on
// the listing, then a stop with exit status 2).
void checkprior(const std::vector<float>& prior);
// Reads the prior from a file in the map-file format on the run's grid and
// checks it.
std::vector<float> readprior(std::string_view name);

}  // namespace ssmem::mem
