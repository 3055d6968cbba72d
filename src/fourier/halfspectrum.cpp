// The half spectrum of a real map (abcdri.hc): the coefficients folded into
// it, the structure factors of a map kept there and read back by grid
// index.
#include "fourier/maps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "crystal/lattice.h"
#include "crystal/symmetry.h"
#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/mapdata.h"
#include "fourier/reflections.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "numeric/large.h"
#include "numeric/parallel.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace {

const std::int32_t* dims() { return records::chmax.hmax.data(); }

}  // namespace

float* halfspectrum() {
  auto& hc = records::abcdri.hc;
  // Two floats, real then imaginary, per entry of the half spectrum of the record grid. The array
  // is resized only when that size changes, so its contents survive repeated calls on an unchanged
  // grid.
  const std::size_t n = 2 * static_cast<std::size_t>(halfsize(dims(), crystal::getidm()));
  if (hc.size() != n) numeric::resizelarge(hc, n);
  return hc.data();
}

// Builds the half spectrum of the transform of the real part from full re and im grids. Entry x of
// row r is the mean of point x of row r and the conjugate of point n1-x of the mirror row, that is
// (F(h) + conj F(-h)) / 2.
void foldhalf() {
  float* hc = halfspectrum();
  const float* re = records::abcdri.re.data();
  const float* im = imgrid().data();
  // Only n1/2+1 entries of each row are kept: for n1 = 8 these are x = 0..4, and for n1 = 9 they
  // are x = 0..4.
  const std::int64_t n1 = records::chmax.hmax[0], n1h = n1 / 2 + 1;
  const std::int64_t rows = getnt() / n1;
  const Mirror mirror;
  // Blocks of about 16384 grid points (at least one row) run in parallel. Each row writes only its
  // own span of hc, so the blocks never overlap.
  numeric::parallelrange(rows, std::max<std::int64_t>(1, 16384 / n1),
                         [&](std::int64_t r0, std::int64_t r1) {
    for (std::int64_t r = r0; r < r1; ++r) {
      const float* ar = re + r * n1;
      const float* ai = im + r * n1;
      const std::int64_t m = mirror(r);
      const float* br = re + m * n1;
      const float* bi = im + m * n1;
      float* h = hc + 2 * r * n1h;
      // x = 0 pairs with point 0 of the mirror row, since n1 - 0 would lie past the row's end.
      h[0] = (ar[0] + br[0]) * 0.5f;
      h[1] = (ai[0] - bi[0]) * 0.5f;
      for (std::int64_t x = 1; x < n1h; ++x) {
        h[2 * x] = (ar[x] + br[n1 - x]) * 0.5f;
        h[2 * x + 1] = (ai[x] - bi[n1 - x]) * 0.5f;
      }
    }
  });
}

void sfof(const float* map) {
  auto& g = records::abcdri;
  rfftf(map, halfspectrum(), dims(), crystal::getidm());
  // One factor, volume per grid point: getsf multiplies every stored value by it.
  g.scales.assign(1, control::getvol() / static_cast<float>(getnt()));
  // For a centric group B is read as zero, whatever the transform left in the imaginary part.
  g.bzero = crystal::geticent() != 0;
}
void sfofmap() { sfof(records::abcdri.re.data()); }

namespace {

// The same sizing as halfspectrum, for a workspace and its own grid instead of the records.
float* halfsized(const GridGeometry& g, Workspace& w) {
  const std::size_t n = 2 * static_cast<std::size_t>(halfsize(g.hmax.data(), g.idm));
  if (w.half.size() != n) numeric::resizelarge(w.half, n);
  return w.half.data();
}

// What the structure factors of a map in w.half are still to be read with.
void sfready(const GridGeometry& g, const GridSymmetry& s, Workspace& w) {
  w.scales.assign(1, g.vol / static_cast<float>(g.nt()));
  w.bzero = s.icent != 0;
}

}  // namespace

void sfof(const GridGeometry& g, const GridSymmetry& s, const float* map, Workspace& w) {
  rfftf(map, halfsized(g, w), g.hmax.data(), g.idm);
  sfready(g, s, w);
}

bool sfofrows(const GridGeometry& g, const GridSymmetry& s, const RowSource& rows, Workspace& w) {
  // When the row source fails, the workspace factors are left as they were and false is returned.
  if (!rfftfrows(rows, halfsized(g, w), g.hmax.data(), g.idm)) return false;
  sfready(g, s, w);
  return true;
}

// The half-spectrum entry of grid index j; conj is set when the entry holds the conjugate of F at
// j.
std::int64_t sfindex(std::int32_t j, bool& conj) { return Mirror().half(j, conj); }

namespace {

// The structure factor at j of the half spectrum hc with its factors.
void sfat(const Mirror& mirror, const float* hc, const std::vector<float>& scales, bool bzero,
          std::int32_t j, float& a, float& b) {
  bool conj = false;
  const std::int64_t k = mirror.half(j, conj);
  a = hc[2 * k];
  // For a real map, the entry at the mirrored index is conj F, so B changes sign.
  b = bzero ? 0.0f : conj ? -hc[2 * k + 1] : hc[2 * k + 1];
  // The factors are applied in order. An empty list, as putsf leaves it, reads the values as
  // stored.
  for (float s : scales) {
    a = a * s;
    b = b * s;
  }
}

}  // namespace

void getsf(std::int32_t j, float& a, float& b) {
  const auto& g = records::abcdri;
  sfat(Mirror(), g.hc.data(), g.scales, g.bzero, j, a, b);
}

void getsf(const GridGeometry& g, const Workspace& w, std::int32_t j, float& a, float& b) {
  sfat(Mirror(g), w.half.data(), w.scales, w.bzero, j, a, b);
}

// Per reflection its index in the half spectrum | conj << 31, and the
// reflection, in order of the index, so that the half spectrum is read
// forward, not at random; key: the grid, then the list itself.
struct SfOrder {
  // The grid (idm, n, six hmax), then the list j itself: a repeated list on the same grid reuses
  // the sorted order.
  std::vector<std::int32_t> key;
  // First: entry index in the low 31 bits, conjugate flag in bit 31. Second: position of the
  // reflection in the caller's list.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
};

void MemoFree::operator()(SfOrder* p) const { delete p; }

namespace {

void sfsat(const GridGeometry& grid, SfOrder& o, const float* hc, const std::vector<float>& scales,
           bool bzero, const std::int32_t* j, std::int32_t n, float* a, float* b) {
  if (n <= 0) return;
  auto& key = o.key;
  auto& at = o.at;
  const std::int32_t* hm = grid.hmax.data();
  const std::int32_t head[8] = {grid.idm, n, hm[0], hm[1], hm[2], hm[3], hm[4], hm[5]};
  // The cached order is rebuilt only when the count, the grid or any index of the list differs.
  if (key.size() != std::size_t(8 + n) || !std::equal(head, head + 8, key.begin()) ||
      !std::equal(j, j + n, key.begin() + 8)) {
    key.assign(head, head + 8);
    key.insert(key.end(), j, j + n);
    at.resize(std::size_t(n));
    const Mirror mirror(grid);
    for (std::int32_t i = 0; i < n; ++i) {
      bool conj = false;
      const std::int64_t k = mirror.half(j[i], conj);
      at[std::size_t(i)] = {std::uint32_t(k) | std::uint32_t(conj) << 31, std::uint32_t(i)};
    }
    // Sorted by entry index, ties by list position. The conjugate bit is masked out so it does not
    // split equal indices.
    std::sort(at.begin(), at.end(), [](const auto& x, const auto& y) {
      return (x.first & 0x7fffffffu) != (y.first & 0x7fffffffu)
                 ? (x.first & 0x7fffffffu) < (y.first & 0x7fffffffu)
                 : x.second < y.second;
    });
  }
  const float* sc = scales.data();
  const std::size_t ns = scales.size();
  numeric::parallelrange(n, 4096, [&](std::int64_t p0, std::int64_t p1) {
    // The conjugate as the sign bit flipped (what negation does): the
    // conjugates fall at random, a branch on them would be mispredicted.
    const std::uint32_t keep = bzero ? 0u : ~0u;
    for (std::int64_t p = p0; p < p1; ++p) {
      const auto [kc, i] = at[std::size_t(p)];
      const std::size_t k = kc & 0x7fffffffu;
      float x = hc[2 * k];
      // XOR with bit 31 flips the sign of B exactly when the entry is a conjugate, then the mask
      // applies bzero.
      float y = std::bit_cast<float>((std::bit_cast<std::uint32_t>(hc[2 * k + 1]) ^
                                      (kc & 0x80000000u)) & keep);
      for (std::size_t s = 0; s < ns; ++s) {
        x = x * sc[s];
        y = y * sc[s];
      }
      // Results go to position i, so a and b follow the order of j, not the sorted order.
      a[i] = x;
      b[i] = y;
    }
  });
}

}  // namespace

void getsfs(const std::int32_t* j, std::int32_t n, float* a, float* b) {
  Workspace& w = runworkspace();
  // The cache is made on first use and lives in the run workspace between calls.
  if (!w.sfs) w.sfs.reset(new SfOrder);
  const auto& g = records::abcdri;
  sfsat(gridofrecords(), *w.sfs, g.hc.data(), g.scales, g.bzero, j, n, a, b);
}

void getsfs(const GridGeometry& g, Workspace& w, const std::int32_t* j, std::int32_t n, float* a,
            float* b) {
  if (!w.sfs) w.sfs.reset(new SfOrder);
  sfsat(g, *w.sfs, w.half.data(), w.scales, w.bzero, j, n, a, b);
}

void putsf(std::int32_t j, float a, float b) {
  auto& g = records::abcdri;
  float* hc = halfspectrum();
  // Clearing the factors and bzero means the value is read back exactly as written.
  g.scales.clear();
  g.bzero = false;
  bool conj = false;
  const std::int64_t k = sfindex(j, conj);
  hc[2 * k] = a;
  // A conjugate entry stores the conjugate, so getsf at j returns (a, b) again.
  hc[2 * k + 1] = conj ? -b : b;
}

}  // namespace ssmem::fourier
