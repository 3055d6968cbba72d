#include "fourier/rfactor.h"

namespace ssmem::fourier {

void rfct(float& r1, float& r2, float& r3, std::int32_t) { r1 = r2 = r3 = 0.0f; }

}  // namespace ssmem::fourier
