#include "control/mapkind.h"

#include <cstdlib>

#include "records/control.h"

namespace ssmem::control {

namespace {

constexpr const char* kDensity = "e/Å³";

// name, mem, patterson, difference, phases, rwmin, lde, denmodlog, normalize,
// diverging, supported, unit
constexpr MapKind kKinds[] = {
    // 0: no kind; counted with MEM until it is refused.
    {"", true, false, false, true, false, false, false, true, false, false, kDensity},
    {"Patterson map", false, true, false, false, false, false, false, true, true, true, "e²/Å³"},
    {"Fourier map", false, false, false, true, false, false, false, true, false, true, kDensity},
    {"difference-Fourier map", false, false, true, true, false, false, false, true, true, true,
     kDensity},
    {"MEM map", true, false, false, true, false, false, false, true, false, true, kDensity},
    // 5: the phase update once the R factors reach rwmin.
    {"MEM map", true, false, false, true, true, true, true, true, false, true, kDensity},
    // 6: as 5 without the threshold, and the densities left unscaled.
    {"MEM map", true, false, false, true, false, true, true, false, false, true, kDensity},
    // 7 and beyond: refused before the MEM starts.
    {"", true, false, false, true, false, true, true, true, false, false, kDensity},
};

}  // namespace

const MapKind& mapkind(std::int32_t iplot) {
  const std::int64_t a = std::abs(std::int64_t{iplot});
  return kKinds[a < 7 ? a : 7];
}

const MapKind& mapkind() { return mapkind(records::cplt.iplot); }

bool textgrid() { return records::cplt.iplot < 0; }

}  // namespace ssmem::control
