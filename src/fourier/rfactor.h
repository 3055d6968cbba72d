// Agreement between observed and calculated structure factors.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fourier/mapdata.h"

namespace ssmem::fourier {

// r1 = chi-square per reflection, r2 = R on moduli, r3 = weighted R on the
// complex structure factors. iwhkl = 1 lists every reflection; -1 stops the
// run after the results are stored.
// Stops the run, naming the value, on an observed modulus above
// kMaxModulus or a calculated one above 1e32.
void rfct(float& r1, float& r2, float& r3, std::int32_t iwhkl);

// The same three figures on the types: the observations o (on the grid g)
// against the calculated structure factors ac, bc (o.nind() each). terms:
// the caller's scratch, kept from one call to the next; the lines of a
// refusal go to os.
void rfactors(const GridGeometry& g, const Observations& o, const float* ac, const float* bc,
              std::vector<float>& terms, std::ostream& os, float& r1, float& r2, float& r3);

// The largest modulus the R factors take: they square differences of two
// moduli and sum two such squares in single precision, which stays finite
// up to 2^62 (about 4.6e18).
inline constexpr float kMaxModulus = 4611686018427387904.0f;

// A value as the messages write it (4 significant digits).
std::string numtext(double x);
// The first idm indices of h as the messages write them, each after a blank.
std::string hkltext(const std::int32_t* h);
std::string hkltext(const std::int32_t* h, std::int32_t idm);

}  // namespace ssmem::fourier
