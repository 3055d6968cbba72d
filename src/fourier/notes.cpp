/*
 * Checks the reflection list against the grid and the group and writes warnings and notes through
 * control. notereflections counts the reflections that iskip rejects and suggests a grid that
 * would hold them. noteabsent ranks the absent reflections by |F|/sigma or |F|/mean |F|. Repeats
 * copies the group's integer rotations once when it is built, so the group must already be set up.
 * add then keys each reflection by the least image of its orbit, and note, called after every add,
 * reports the reflections that share a key.
 */
#include "fourier/notes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/run.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "fourier/rfactor.h"
#include "records/fourier.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;

namespace {

// The text of reflection r's indices without the first character of hkltext.
std::string indices(std::int32_t r) { return hkltext(rec::fhkl.hkl[r].data()).substr(1); }

}  // namespace

void notereflections() {
  const auto& f = rec::fhkl;
  const std::int32_t nref = f.nref;
  // An empty list gives neither warning.
  if (nref <= 0) return;
  const std::int32_t idm = crystal::getidm();
  const auto& hmax = rec::chmax.hmax;

  std::int64_t largest[6] = {};
  std::int32_t left = 0;
  for (std::int32_t r = 0; r < nref; ++r) {
    const std::int32_t* h = f.hkl[r].data();
    for (int k = 0; k < idm; ++k)
      largest[k] = std::max<std::int64_t>(largest[k], std::llabs(std::int64_t(h[k])));
    // The largest index per axis is taken over every reflection, not only over those left out.
    if (iskip(h) != 0) ++left;
  }
  if (left > 0) {
    std::string most, reach, need, grid;
    for (int k = 0; k < idm; ++k) {
      most += " " + std::to_string(largest[k]);
      // Worked example: largest 7 on hmax 12 gives a reach of 5 and a need of max(15, 12) = 15.
      reach += " " + std::to_string((hmax[k] - 1) / 2);
      need += " " + std::to_string(std::max<std::int64_t>(2 * largest[k] + 1, hmax[k]));
      grid += " " + std::to_string(hmax[k]);
    }
    control::warning(std::to_string(left) + " of " + std::to_string(nref) +
                     " reflections do not fit on the grid and are left out: largest |index|" +
                     most + " against at most" + reach + " on hmax=" + grid +
                     " ((hmax-1)/2 per axis); hmax=" + need + " or more keeps them all");
  }

  if (control::mapkind().mem) {
    // Only the first nref sigmas are tested.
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
  bool bysigma = control::mapkind().mem;
  // Sigma is used only in a MEM run and only when every absent reflection has a positive sigma, so
  // no ratio divides by zero.
  for (const std::int32_t r : absent) bysigma = bysigma && f.sig[r] > 0.0f;
  double mean = 0.0;
  std::int64_t n = 0;
  if (!bysigma) {
    // The origin reflection is left out of the mean.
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
    // A mean of 0 gives a ratio of 0. Because worst starts at -1, the first absent reflection is
    // always taken as the worst.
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

Repeats::Repeats() : idm_(crystal::getidm()) {
  const std::int32_t nsymo = crystal::getnsymo();
  nimg_ = nsymo;
  rot_.resize(std::size_t(nsymo) * idm_ * idm_);
  for (std::int32_t n = 1; n <= nsymo; ++n) {
    // The source matrices are read with a row stride of 6 and packed here at a stride of idm_.
    const std::int32_t* r = &rec::sym.irot[rec::irotidx(1, 1, n, 1)];
    for (int c = 0; c < idm_; ++c)
      for (int j = 0; j < idm_; ++j) rot_[(std::size_t(n - 1) * idm_ + c) * idm_ + j] = r[j + 6 * c];
  }
  // max(idm_, 1) keeps the division defined when idm_ is 0. There is one row per operator and
  // axis.
  src_.assign(rot_.size() / std::size_t(std::max(idm_, 1)), 0);
  sign_.assign(src_.size(), 0);
  // The test stops at the first row that is not a signed permutation, and signedperm_ stays false
  // after that.
  for (std::size_t row = 0; row < src_.size() && signedperm_; ++row) {
    int nz = 0;
    for (int j = 0; j < idm_; ++j) {
      const std::int32_t a = rot_[row * idm_ + j];
      if (a == 0) continue;
      ++nz;
      src_[row] = j;
      sign_[row] = a;
    }
    // A row such as (0, -1, 0) qualifies, with src 1 and sign -1. A row such as (1, 1, 0) does
    // not.
    signedperm_ = nz == 1 && (sign_[row] == 1 || sign_[row] == -1);
  }
}

void Repeats::add(std::int32_t r) {
  const bool centre = crystal::geticent() == 1;
  const std::int32_t* h = rec::fhkl.hkl[r].data();
  // The orbit is named by its least image in index order, placed on the grid
  // once: the images (h R, and under the centre -h R) by integer products
  // alone.
  const int idm = idm_;
  std::int32_t least[6] = {}, hr[6] = {};
  // least starts at h itself, so an orbit with no smaller image keeps h.
  std::copy(h, h + idm, least);
  // Whether x comes before least, and with sign -1 whether -x does.
  auto keep = [&](const std::int32_t* x, std::int32_t sign) {
    // This is a lexicographic comparison. Worked example: least (1,2,0) against x (1,-2,0) differs
    // first at axis 1, and since -2 < 2, least becomes (1,-2,0).
    for (int i = 0; i < idm; ++i) {
      const std::int32_t v = sign * x[i];
      if (v != least[i]) {
        if (v > least[i]) return;
        for (int k = 0; k < idm; ++k) least[k] = sign * x[k];
        return;
      }
    }
  };
  if (signedperm_) {
    const std::int32_t* src = src_.data();
    const std::int32_t* sign = sign_.data();
    for (std::int32_t n = 0; n < nimg_; ++n, src += idm, sign += idm) {
      for (int c = 0; c < idm; ++c) hr[c] = sign[c] * h[src[c]];
      keep(hr, 1);
      if (centre) keep(hr, -1);
    }
  } else {
    const std::int32_t* m = rot_.data();
    for (std::int32_t n = 0; n < nimg_; ++n) {
      // m walks every row of every operator in turn, advancing idm entries per image axis.
      for (int c = 0; c < idm; ++c, m += idm) {
        std::int32_t acc = 0;
        for (int j = 0; j < idm; ++j) acc += h[j] * m[j];
        hr[c] = acc;
      }
      keep(hr, 1);
      if (centre) keep(hr, -1);
    }
  }
  // Equivalent reflections get the same grid index and therefore the same key.
  seen_.emplace_back(gethkltoj(least), r);
}

void Repeats::note() {
  // The orbits in order, each set in the order of processing: the first of
  // a set is the one the others repeat.
  std::vector<std::int32_t> order(seen_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::int32_t(i);
  // The stable sort keeps equal keys in processing order, so the first of each run is the earliest
  // reflection.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return seen_[a].first < seen_[b].first; });
  std::vector<std::int32_t> firstof(seen_.size(), -1);
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::int32_t a = order[i - 1], b = order[i];
    if (seen_[a].first != seen_[b].first) continue;
    // firstof is indexed by position in seen_ but holds a reflection number. Worked example: keys
    // [5,3,5,5] give firstof of positions 2 and 3 both equal to the reflection at position 0, and
    // a count of 2.
    firstof[b] = firstof[a] >= 0 ? firstof[a] : seen_[a].second;
  }
  std::int32_t count = 0, a = -1, b = -1;
  float worst = -1.0f;
  for (std::size_t i = 0; i < seen_.size(); ++i) {
    const std::int32_t f = firstof[i];
    if (f < 0) continue;
    ++count;
    const std::int32_t r = seen_[i].second;
    const float d = std::fabs(rec::fhkl.fo[r] - rec::fhkl.fo[f]);
    // The largest |Fo| difference is measured against the first reflection of each set, not
    // between every pair.
    if (d > worst) worst = d, a = f, b = r;
  }
  if (count == 0) return;
  control::note(std::to_string(count) +
                (count == 1 ? " reflection repeats" : " reflections repeat") +
                " an earlier one or a symmetry equivalent of it; all are kept as given: "
                "largest difference of |F| " +
                numtext(worst) + " between " + indices(a) + " and " + indices(b));
}

}  // namespace ssmem::fourier
