// Agreement between observed and calculated structure factors.
#pragma once

#include <cstdint>

namespace ssmem::fourier {

// r1 = chi-square per reflection, r2 = R on moduli, r3 = weighted R on the
// complex structure factors. iwhkl = 1 lists every reflection; -1 stops the
// run after the results are stored.
void rfct(float& r1, float& r2, float& r3, std::int32_t iwhkl);

}  // namespace ssmem::fourier
