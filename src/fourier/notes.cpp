#include "fourier/notes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/notes.h"
#include "control/run.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "records/fourier.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;

void notereflections() {
  const auto& f = rec::fhkl;
  const std::int32_t nref = f.nref;
  if (nref <= 0) return;
  const std::int32_t idm = crystal::getidm();
  const auto& hmax = rec::chmax.hmax;

  std::int64_t largest[6] = {};
  std::int32_t left = 0;
  for (std::int32_t r = 0; r < nref; ++r) {
    const std::int32_t* h = f.hkl[r].data();
    for (int k = 0; k < idm; ++k)
      largest[k] = std::max<std::int64_t>(largest[k], std::llabs(std::int64_t(h[k])));
    if (iskip(h) != 0) ++left;
  }
  if (left > 0) {
    std::string most, reach, need, grid;
    for (int k = 0; k < idm; ++k) {
      most += " " + std::to_string(largest[k]);
      reach += " " + std::to_string((hmax[k] - 1) / 2);
      need += " " + std::to_string(std::max<std::int64_t>(2 * largest[k] + 1, hmax[k]));
      grid += " " + std::to_string(hmax[k]);
    }
    control::warning(std::to_string(left) + " of " + std::to_string(nref) +
                     " reflections do not fit on the grid and are left out: largest |index|" +
                     most + " against at most" + reach + " on hmax=" + grid +
                     " ((hmax-1)/2 per axis); hmax=" + need + " or more keeps them all");
  }

  if (control::ismem()) {
    const bool allzero =
        std::all_of(f.sig.begin(), f.sig.begin() + nref, [](float s) { return s == 0.0f; });
    if (allzero)
      control::warning(
          "every sigma of the reflection file is 0: a MEM run needs the uncertainty of each "
          "reflection, the fourth real field of its record (see frmt=)");
  }
}

}  // namespace ssmem::fourier
