// The observed structure factors: the reflection list sorted by observed
// modulus, phased, and its independent entries that fit on the grid listed
// in cfobs with F(000) settled.
#pragma once

#include <cstdint>

namespace ssmem::fourier {

void symstf();  // sort, cfobs, F(000) in use
// Appends one entry to cfobs (nind += 1).
void setari0(float a, float b, float sig, std::int32_t& nind, std::int32_t j);

}  // namespace ssmem::fourier
