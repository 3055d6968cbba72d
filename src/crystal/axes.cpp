#include "crystal/axes.h"

namespace ssmem::crystal {
void readitr(float&) {}
void readitr() {}
void reads1234() {}
void buildst(const float*, const float*, const float*, const float*, float*, float*) {}
void setumtrx(int) {}
void setu1mtrx(int) {}
void setu2mtrx() {}
void readvmtrx() {}
void setdqmtrx() {}
void setdr() {}
void rltscale(float*) {}
void getxe(const float*, float*) {}
void getxe00(const float*, float*) {}
void getsmtr(std::int32_t&) {}
void smtrx(const float*, float*) {}
void ptocx() {}
void setsmt(std::int32_t) {}
}  // namespace ssmem::crystal
