// Peak search on the final map, grouping into symmetry-equivalent sets and
// site symmetry.
#pragma once

#include <cstdint>

namespace ssmem::fourier {

inline constexpr std::int32_t npkmax = 100000;  // peaks
inline constexpr std::int32_t mamax = 500;      // independent peaks
inline constexpr std::int32_t ieqmax = 300;     // equivalent positions of one peak

// The search fills records::peaks.
void pksearchnd(const float* map, float pkmin);
void indatm(std::int32_t npk, const float* x, const float* h);
std::int32_t iequiv0(const float* x, const float* y);
void sitesy1(std::int32_t na, float* mpl, const float* xa, std::int32_t* isk, std::int32_t* irs);
void getpeakcrd(const float* map, float* xmn, float* xmx);
void reduc(float* x);
bool rcpmp1(const float* x, const float* y);

}  // namespace ssmem::fourier
