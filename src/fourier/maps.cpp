#include "fourier/maps.h"

namespace ssmem::fourier {

void mapxyz() {}
void maphkl() {}
void difxyz() {}
void calcbrbi(float) {}
void normalb(float) {}
void normala(float) {}
void getbrfromxr0() {}
void setxr0() {}
void getdmx() {}
float getdmin() { return 0.0f; }
float getdmax() { return 0.0f; }
void initcr1() {}
void initcr00(float) {}
void setpatterson(float) {}
void wtlatticec() {}
void dxyzascout(const float*, const std::int32_t*, const float*, std::string_view) {}

}  // namespace ssmem::fourier
