#include "fourier/mapfile.h"

namespace ssmem::fourier {

void wtmapfile(std::string_view, const float*, std::int32_t) {}
void rdmapfile(std::string_view, float*, std::int32_t) {}
void wtmap(std::string_view) {}
void rdmap(std::string_view) {}

}  // namespace ssmem::fourier
