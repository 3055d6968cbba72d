#include "fourier/peaks.h"

namespace ssmem::fourier {

void resetpeaks() { peaks = cpeaks{}; }
void pksearchnd(const float*, float) {}
void indatm(std::int32_t, const float*, const float*) {}
std::int32_t iequiv0(const float*, const float*) { return 0; }
void sitesy1(std::int32_t, float*, const float*, std::int32_t*, std::int32_t*) {}
void getpeakcrd(const float*, float*, float*) {}
void reduc(float*) {}
bool rcpmp1(const float*, const float*) { return false; }

}  // namespace ssmem::fourier
