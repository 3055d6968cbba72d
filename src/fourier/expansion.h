// Structure-factor expansion: the observed structure factors (cfobs, from
// symstf in observed.h) spread over the symmetry onto the working grid.
#pragma once

#include <cstdint>
#include <span>

#include "fourier/mapdata.h"
#include "fourier/observed.h"

namespace ssmem::fourier {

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
void setdf();             // grid <- (Fobs - Fcalc)/sig over the group
// setdf by spreading the images each call, without the kept owners of the
// points (the path of a run whose images carry too many distinct phases).
void setdfdirect();
// After setffromf0 or the Patterson load: the conjugate at -h' of every
// position h' the spread filled whose -h' it left empty, so that a group
// without a centre and a file without Friedel mates give the whole map.
void addfriedel();

}  // namespace ssmem::fourier
