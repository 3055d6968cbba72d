// Phase update by low-density elimination, run from the MEM loop.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "fourier/mapdata.h"
#include "fourier/maps.h"

namespace ssmem::mem {

// The phases of the whole reflection list, held by the caller: the index
// vector of each reflection and the cosine and sine of its phase.
struct Phases {
  std::vector<std::array<std::int32_t, 6>> hkl;
  std::vector<float> cphi, sphi;
  std::int32_t nref() const { return std::int32_t(hkl.size()); }
};

// What the phase step leaves: the mean change of phase in degrees, and the
// factors the structure factors kept in the half spectrum are read with
// (V/nt, then the normalisation when there is one), as getsf applies them.
struct LdeStep {
  float avg = 0.0f;
  std::vector<float> scales;
};

// The phases of the modified density w.map (the whole grid g) in place of
// those in ph: its structure factors go to w.half, their size scaled to f0
// when normalize (the factor listed on os); in a centrosymmetric group
// (s.icent) B is 0. Refuses an empty reflection list. Reads no record.
LdeStep ldephases(const fourier::GridGeometry& g, const fourier::GridSymmetry& s, float f0,
                  bool normalize, Phases& ph, fourier::Workspace& w, std::ostream& os);

// The whole step on the run's records: xr0 spread over the grid, modified
// by its histogram (denmod), new phases into fphs, the structure factors
// of the modified map at the observed reflections into br, bi.
void denmodldem(float f0);
// The phases of the structure factors kept in the half spectrum (getsf)
// into fphs; avg: the mean change in degrees.
void setnewphs(float& avg);

}  // namespace ssmem::mem
