// Peak search on the final map, grouping into symmetry-equivalent sets and
// site symmetry.
#pragma once

#include <cstdint>
#include <vector>

namespace ssmem::fourier {

inline constexpr std::int32_t npkmax = 100000;  // peaks
inline constexpr std::int32_t mamax = 500;      // independent peaks
inline constexpr std::int32_t ieqmax = 300;     // equivalent positions of one peak

// The lists of the last peak search (rebuilt by each call). Coordinates are
// six floats per entry; isk and irs hold per representative its length
// followed by up to ieqmax operator codes (ieqmax + 1 entries each).
struct cpeaks {
  std::int32_t npk = 0;
  std::vector<float> x, h;
  std::int32_t na = 0;
  std::vector<float> xa, ha, mpl;
  std::vector<std::int32_t> isk, irs;
};
inline cpeaks peaks;
void resetpeaks();

void pksearchnd(const float* map, float pkmin);
void indatm(std::int32_t npk, const float* x, const float* h);
std::int32_t iequiv0(const float* x, const float* y);
void sitesy1(std::int32_t na, float* mpl, const float* xa, std::int32_t* isk, std::int32_t* irs);
void getpeakcrd(const float* map, float* xmn, float* xmx);
void reduc(float* x);
bool rcpmp1(const float* x, const float* y);

}  // namespace ssmem::fourier
