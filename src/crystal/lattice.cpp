#include "crystal/lattice.h"

namespace ssmem::crystal {
void rdlc() {}
void calltcs(float, float, float, float, float, float, float&, float&, float&, float&, float&,
             float&) {}
void getgij(const std::int32_t*, int) {}
void yyy(float*) {}
void getltcs(float&, float&, float&, float&, float&, float&) {}
void getzx(int, const float*, float*) {}
void getzrz(int, const std::int32_t*, std::int32_t*) {}
void savex(const float*, float*) {}
}  // namespace ssmem::crystal
