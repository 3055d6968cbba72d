// Structure-factor expansion: the observed reflections sorted, phased and
// listed in cfobs, and spread over the symmetry onto the working grid.
#pragma once

#include <cstdint>

namespace ssmem::fourier {

void symstf();            // sort, cfobs, F(000) in use
void setffromf0(float f0);  // grid <- F(000) at the origin + every cfobs entry over the group
void setdf();             // grid <- (Fobs - Fcalc)/sig over the group
// Appends one entry to cfobs (nind += 1).
void setari0(float a, float b, float sig, std::int32_t& nind, std::int32_t j);

}  // namespace ssmem::fourier
