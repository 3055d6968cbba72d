// Structure-factor expansion: the observed structure factors (cfobs, from
// symstf in observed.h) spread over the symmetry onto the working grid.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fourier/mapdata.h"
#include "fourier/observed.h"

namespace ssmem::fourier {

// The images of a reflection list under the operators, as a spread into the
// half spectrum meets them: the point each image kept lands on, its phase
// factor and whether it is folded with the image at -h. They depend on the
// grid, the operators and the list alone: a caller that spreads other
// coefficients over the same list again holds them (the entropy solver, a
// Workspace), and they are found afresh when any of the three changes.
struct HalfImages {
  bool built = false;
  // What they were found for.
  std::int32_t idm = 0, icent = 0;
  std::array<std::int32_t, 6> hmax{};
  std::vector<std::array<std::int32_t, 36>> rot;
  std::vector<std::array<float, 6>> trn;
  std::vector<std::int32_t> j;
  // The images kept, reflection by reflection from the last: count of each
  // reflection (from 0), point in the half spectrum, index of (cos, sin) in
  // phases, and how it is stored (alone, or folded as h or as -h).
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> at, phase;
  std::vector<std::uint8_t> how;
  std::vector<std::pair<float, float>> phases;
  // A bit per point of the half spectrum: h met, -h (outside the half)
  // met; zero: no image at the origin, which then takes F(000).
  std::vector<std::uint64_t> in, out;
  bool zero = false;
};

void setffromf0(float f0);  // grid <- F(000) at the origin + every cfobs entry over the group
// The same spread of other coefficients a + i b, one per cfobs entry, at
// the cfobs positions.
void setffromab(float f0, std::span<const float> a, std::span<const float> b);
// setffromab (and addfriedel when friedel) and the fold of mapxyz in one:
// the coefficients go straight into the half spectrum as
// H(h) = (C(h) + conj C(-h)) / 2, product for product; re and im are not
// touched. mapofhalf then gives the map of mapxyz (xr0ofhalf its values at
// the independent points).
void sethalf(float f0, std::span<const float> a, std::span<const float> b, bool friedel);
void sethalf(float f0, std::span<const float> a, std::span<const float> b, bool friedel,
             HalfImages& images);
// The same for the Patterson coefficients (setpatterson, then addfriedel),
// |F|^2 at every image.
void setpattersonhalf(float f0);
// Both on the grid g under the operators s, for the reflections at grid
// indices j, into the half spectrum hc (sized for g): nothing else is read.
void sethalf(const GridGeometry& g, const GridSymmetry& s, std::span<const std::int32_t> j,
             float* hc, float f0, std::span<const float> a, std::span<const float> b,
             bool friedel);
void setpattersonhalf(const GridGeometry& g, const GridSymmetry& s,
                      std::span<const std::int32_t> j, float* hc, float f0,
                      std::span<const float> a, std::span<const float> b);
// Both with the images held by the caller.
void sethalf(const GridGeometry& g, const GridSymmetry& s, std::span<const std::int32_t> j,
             float* hc, float f0, std::span<const float> a, std::span<const float> b,
             bool friedel, HalfImages& images);
void setpattersonhalf(const GridGeometry& g, const GridSymmetry& s,
                      std::span<const std::int32_t> j, float* hc, float f0,
                      std::span<const float> a, std::span<const float> b, HalfImages& images);
void setdf();             // grid <- (Fobs - Fcalc)/sig over the group
// setdf by spreading the images each call, without the kept owners of the
// points (the path of a run whose images carry too many distinct phases).
void setdfdirect();
// After setffromf0 or the Patterson load: the conjugate at -h' of every
// position h' the spread filled whose -h' it left empty, so that a group
// without a centre and a file without Friedel mates give the whole map.
void addfriedel();

}  // namespace ssmem::fourier
