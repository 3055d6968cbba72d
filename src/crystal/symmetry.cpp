#include "crystal/symmetry.h"

namespace ssmem::crystal {
void rdsymo(int) {}
void rdkvec(int) {}
void decode(std::string_view, std::int32_t*, float*, int) {}
void decod1(std::string_view, float*, int) {}
void ordr(const std::int32_t*, std::int32_t*, int) {}
void mpso(const std::int32_t*, const float*, int, std::int32_t*, float*, int, int) {}
void wtctr(const float*, int) {}
void wtsymo(const std::int32_t*, const float*, int) {}
void wtsmop(const std::int32_t*, const float*, int) {}
void getwtt(float, std::string&) {}
}  // namespace ssmem::crystal
