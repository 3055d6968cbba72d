#include "fourier/notes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/notes.h"
#include "control/run.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "fourier/rfactor.h"
#include "records/fourier.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;

namespace {

std::string indices(std::int32_t r) { return hkltext(rec::fhkl.hkl[r].data()).substr(1); }

}  // namespace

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

void noteabsent(std::span<const std::int32_t> absent) {
  if (absent.empty()) return;
  const auto& f = rec::fhkl;
  bool bysigma = control::ismem();
  for (const std::int32_t r : absent) bysigma = bysigma && f.sig[r] > 0.0f;
  double mean = 0.0;
  std::int64_t n = 0;
  if (!bysigma) {
    for (std::int32_t r = 0; r < f.nref; ++r) {
      bool origin = true;
      for (int k = 0; k < crystal::getidm(); ++k) origin = origin && f.hkl[r][k] == 0;
      if (origin) continue;
      mean += std::fabs(double(f.fo[r]));
      ++n;
    }
    mean = n > 0 ? mean / double(n) : 0.0;
  }
  double worst = -1.0;
  std::int32_t at = absent.front();
  for (const std::int32_t r : absent) {
    const double fo = std::fabs(double(f.fo[r]));
    const double ratio = bysigma ? fo / f.sig[r] : mean > 0.0 ? fo / mean : 0.0;
    if (ratio > worst) worst = ratio, at = r;
  }
  const bool one = absent.size() == 1;
  control::note(std::to_string(absent.size()) + " of " + std::to_string(f.nref) +
                (one ? " reflections is" : " reflections are") +
                " systematically absent in the group and " + (one ? "is" : "are") +
                " left out of every synthesis (the listing still echoes " +
                (one ? "it" : "them") + "): largest " +
                (bysigma ? "|F|/sigma " : "|F|/mean |F| ") + numtext(worst) + " at " + indices(at) +
                "; a large one says the group is wrong");
}

void Repeats::add(std::int32_t r) {
  const std::int32_t nsymo = crystal::getnsymo(), icent = crystal::geticent();
  const std::int32_t* h = rec::fhkl.hkl[r].data();
  // The orbit is named by its least image in index order, placed on the grid
  // once: the images themselves are formed by integer products alone.
  const std::int32_t idm = crystal::getidm();
  std::int32_t least[6], hr[6];
  std::copy(h, h + idm, least);
  auto keep = [&](const std::int32_t* x) {
    if (std::lexicographical_compare(x, x + idm, least, least + idm)) std::copy(x, x + idm, least);
  };
  for (std::int32_t n = 1; n <= nsymo; ++n) {
    crystal::gethr(h, hr, n, 0);
    keep(hr);
    if (icent == 1) {  // the centre's image is the negated one
      for (std::int32_t i = 0; i < idm; ++i) hr[i] = -hr[i];
      keep(hr);
    }
  }
  const auto [it, fresh] = first_.try_emplace(gethkltoj(least), r);
  if (fresh) return;
  ++count_;
  const float d = std::fabs(rec::fhkl.fo[r] - rec::fhkl.fo[it->second]);
  if (d > worst_) worst_ = d, a_ = it->second, b_ = r;
}

void Repeats::note() const {
  if (count_ == 0) return;
  control::note(std::to_string(count_) +
                (count_ == 1 ? " reflection repeats" : " reflections repeat") +
                " an earlier one or a symmetry equivalent of it; all are kept as given: "
                "largest difference of |F| " +
                numtext(worst_) + " between " + indices(a_) + " and " + indices(b_));
}

}  // namespace ssmem::fourier
