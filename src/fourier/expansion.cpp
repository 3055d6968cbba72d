// Structure-factor expansion: the grid, or its half spectrum, loaded with
// the observed structure factors (observed.cpp) over the whole group.
#include "fourier/expansion.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "control/notes.h"
#include "control/reader.h"
#include "control/run.h"
#include "crystal/symmetry.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/mapdata.h"
#include "fourier/maps.h"
#include "numeric/parallel.h"
#include "fourier/notes.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "numeric/large.h"
#include "numeric/numeric.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ssmem::fourier {

namespace rec = ssmem::records;
using std::int32_t;
using textio::item;

namespace {

void cleargrid() {
  std::fill(rec::abcdri.re.begin(), rec::abcdri.re.end(), 0.0f);
  std::fill(rec::abcdri.im.begin(), rec::abcdri.im.end(), 0.0f);
}

// What a spread works on: the grid, the operators, and the grid index of
// each independent reflection (nind of them).
struct SpreadOn {
  const GridGeometry& g;
  const GridSymmetry& s;
  const int32_t* j;
  int32_t nind;
};

// The same from the records.
struct OfRecords {
  GridGeometry g = gridofrecords();
  GridSymmetry s = symmetryofrecords();
  SpreadOn on() const { return {g, s, rec::cfobs.j.data(), rec::cnind.nind}; }
};

// The spread below for any operator set, one call per image.
template <bool Reverse, class Visit>
void spreadany(const SpreadOn& on, Visit visit) {
  const int32_t nsymo = on.s.nsymo();
  const int32_t icent = on.s.icent;
  const int32_t nind = on.nind;
  const int32_t idm = on.g.idm;
  const float twopi = 2.0f * numeric::getpi();
  int32_t h[6], hr[6];
  for (int32_t ii = 1; ii <= nind; ++ii) {
    const int32_t i = Reverse ? nind + 1 - ii : ii;
    on.g.itohkl(on.j[i - 1], h);
    for (int32_t nn = 1; nn <= nsymo; ++nn) {
      const int32_t n = Reverse ? nsymo + 1 - nn : nn;
      for (int32_t qq = 0; qq <= icent; ++qq) {
        const int32_t q = Reverse ? icent - qq : qq;
        on.s.hr(h, hr, n, q, idm);
        const int32_t jj = on.g.hkltoj(hr);
        for (int k = 0; k < 6; ++k) hr[k] = -hr[k];
        const int32_t jn = on.g.hkltoj(hr);
        const float p = on.s.yt(h, n, q, idm);
        const float arg = twopi * p;
        visit(i, std::cos(arg), std::sin(arg), jj, jn);
      }
    }
  }
}

// Numbers keys in the order first met; a direct-mapped cache before the
// map, as a spread meets the same few keys over and over.
class Numbering {
  struct E {
    std::uint64_t key;
    std::uint32_t id;
    bool set;
  };
  std::unordered_map<std::uint64_t, std::uint32_t> ids;
  std::vector<E> cache = std::vector<E>(256, E{0, 0, false});

 public:
  template <class Fresh>
  std::uint32_t operator()(std::uint64_t key, Fresh fresh) {
    E& c = cache[(key ^ key >> 13 ^ key >> 29 ^ key >> 43 ^ key >> 57) & 255];
    if (c.set && c.key == key) return c.id;
    const auto [it, isnew] = ids.try_emplace(key, static_cast<std::uint32_t>(ids.size()));
    if (isnew) fresh();
    c = {key, it->second, true};
    return it->second;
  }
};

// cos and sin of the few phase shifts a group produces, kept by the bits of
// their argument: the values are those of a fresh call.
struct SinCos {
  struct E {
    std::uint32_t key;
    float c, s;
  };
  E e[64];
  SinCos() {
    for (E& x : e) x = {std::bit_cast<std::uint32_t>(0.0f), std::cos(0.0f), std::sin(0.0f)};
  }
  const E& get(float arg) {
    const std::uint32_t k = std::bit_cast<std::uint32_t>(arg);
    E& x = e[(k ^ (k >> 7) ^ (k >> 17) ^ (k >> 26)) & 63];
    if (x.key != k) x = {k, std::cos(arg), std::sin(arg)};
    return x;
  }
};

// Spreads value(i) of every cfobs entry over the group: at h' = h R (and -h'
// under the centre) the value times exp(+2 pi i p), p = h.t (-h.t under the
// centre): a density with rho(R x + t) = rho(x) has F(h R) = F(h) exp(+2 pi i h.t)
// in the transform convention of the FFT (rho = (1/V) sum F exp(+2 pi i h.x)).
// visit(i, c, s, e, en) stores the rotated value for cos c and sin s of the
// phase shift at the grid index e (en: the index of -h'). Stores follow the order operator by operator,
// q = 0 before q = 1, so that a later image at the same point replaces an
// earlier one; Reverse visits the same images in the opposite order.
template <int N, bool Reverse, class Visit>
void spreadn(const SpreadOn& on, Visit visit) {
  const int32_t nsymo = on.s.nsymo();
  const int32_t icent = on.s.icent;
  const int32_t nind = on.nind;
  const float twopi = 2.0f * numeric::getpi();
  struct Op {
    int32_t a[N][N];  // h'(c) = sum over r of h(r) R(r, c), offset to stay >= 0
    int32_t off[N];
    double t[N];
  };
  std::vector<Op> ops(nsymo);
  Modulus mod[N];
  int32_t hm[N], mm[N];
  for (int c = 0; c < N; ++c) {
    hm[c] = on.g.hmax[c];
    mm[c] = on.g.mm[c];
    mod[c] = Modulus(static_cast<std::uint32_t>(hm[c]));
  }
  for (int32_t k = 1; k <= nsymo; ++k) {
    Op& op = ops[k - 1];
    for (int c = 0; c < N; ++c) {
      std::int64_t bound = 0;
      for (int r = 0; r < N; ++r) {
        op.a[c][r] = on.s.rot[std::size_t(k - 1)][std::size_t(r + 6 * c)];
        bound += std::abs(static_cast<std::int64_t>(op.a[c][r])) * hm[r];
      }
      const std::int64_t off = (bound / hm[c] + 1) * hm[c];
      if (off + bound > std::numeric_limits<int32_t>::max()) {
        spreadany<Reverse>(on, visit);
        return;
      }
      op.off[c] = static_cast<int32_t>(off);
      op.t[c] = static_cast<double>(on.s.trn[std::size_t(k - 1)][std::size_t(c)]);
    }
  }
  SinCos sc;
  int32_t h[6];
  for (int32_t ii = 1; ii <= nind; ++ii) {
    const int32_t i = Reverse ? nind + 1 - ii : ii;
    on.g.itohkl(on.j[i - 1], h);
    for (int32_t kk = 0; kk < nsymo; ++kk) {
      const Op& op = ops[Reverse ? nsymo - 1 - kk : kk];
      int32_t e = 0, en = 0;
      double t = 0.0;
      for (int c = 0; c < N; ++c) {
        int32_t s = op.off[c];
        for (int r = 0; r < N; ++r) s += h[r] * op.a[c][r];
        const int32_t w = static_cast<int32_t>(mod[c](static_cast<std::uint32_t>(s)));
        e += w * mm[c];
        en += (w == 0 ? 0 : hm[c] - w) * mm[c];
        t += static_cast<double>(h[c]) * op.t[c];
      }
      // The remainder is exact, so that of -t is minus that of t; below 1 it
      // is t itself (every phase of a group without translations).
      const float p = static_cast<float>(std::fabs(t) < 1.0 ? t : std::fmod(t, 1.0));
      if (Reverse && icent == 1) {
        const SinCos::E& w1 = sc.get(twopi * -p);
        visit(i, w1.c, w1.s, en, e);
      }
      const SinCos::E& w0 = sc.get(twopi * p);
      visit(i, w0.c, w0.s, e, en);
      if (!Reverse && icent == 1) {
        const SinCos::E& w1 = sc.get(twopi * -p);
        visit(i, w1.c, w1.s, en, e);
      }
    }
  }
}

template <bool Reverse = false, class Visit>
void spread(const SpreadOn& on, Visit visit) {
  switch (on.g.idm) {
    case 1: spreadn<1, Reverse>(on, visit); break;
    case 2: spreadn<2, Reverse>(on, visit); break;
    case 3: spreadn<3, Reverse>(on, visit); break;
    case 4: spreadn<4, Reverse>(on, visit); break;
    case 5: spreadn<5, Reverse>(on, visit); break;
    case 6: spreadn<6, Reverse>(on, visit); break;
    default: spreadany<Reverse>(on, visit); break;
  }
}

}  // namespace

void setffromf0(float f0) { setffromab(f0, rec::cfobs.br, rec::cfobs.bi); }

void setffromab(float f0, std::span<const float> br, std::span<const float> bi) {
  imgrid();
  cleargrid();
  float* re = rec::abcdri.re.data();
  float* im = rec::abcdri.im.data();
  re[0] = f0;
  const OfRecords r;
  spread(r.on(), [&](int32_t i, float c, float s, int32_t e, int32_t) {
    const float a = br[i - 1], b = bi[i - 1];
    re[e] = a * c - b * s;
    im[e] = b * c + a * s;
  });
}

namespace {

// A bit per point of the half spectrum.
struct Bits {
  std::vector<std::uint64_t> w;
  explicit Bits(std::int64_t n) : w(static_cast<std::size_t>((n + 63) / 64), 0) {}
  bool test(std::int64_t k) const { return (w[k >> 6] >> (k & 63)) & 1; }
  void set(std::int64_t k) { w[k >> 6] |= std::uint64_t{1} << (k & 63); }
};

// Where a grid index lands in the half spectrum.
struct Half {
  int64_t n1, n1h, rows;
  std::uint64_t inv;
  Modulus mod1;
  explicit Half(const GridGeometry& g)
      : n1(g.hmax[0]), n1h(n1 / 2 + 1), rows(g.nt() / n1),
        inv(n1 > 1 ? ~std::uint64_t{0} / static_cast<std::uint64_t>(n1) + 1 : 0),
        mod1(static_cast<std::uint32_t>(n1)) {}
  int64_t h1(int32_t e) const { return mod1(static_cast<std::uint32_t>(e)); }
  // The index of e with h(1) = x, by a multiply-high quotient (exact for
  // 32-bit indices).
  int64_t at(int32_t e, int64_t x) const {
    const std::uint64_t a = static_cast<std::uint64_t>(e);
    const std::int64_t r =
        n1 > 1 ? static_cast<std::int64_t>((static_cast<unsigned __int128>(inv) * a) >> 64) : e;
    return x + n1h * r;
  }
  // Rows per block of the passes over the half spectrum.
  int64_t grain() const { return std::max<int64_t>(1, 16384 / n1); }
};

enum How : std::uint8_t { kStore, kFoldIn, kFoldOut };

bool bit(const std::vector<std::uint64_t>& w, std::int64_t k) { return (w[k >> 6] >> (k & 63)) & 1; }

bool samekey(const HalfImages& m, const SpreadOn& on) {
  return m.built && m.idm == on.g.idm && m.hmax == on.g.hmax && m.icent == on.s.icent &&
         m.rot == on.s.rot && m.trn == on.s.trn &&
         std::equal(m.j.begin(), m.j.end(), on.j, on.j + on.nind);
}

// Finds the images in one pass in reverse order: the first image met at a
// point is the one the grid keeps. in: h met, out: -h outside the half met;
// the value met first is stored, the second folded with it.
// emit(i, c, s, k, how) for each image kept, at point k.
template <class Emit>
void findimages(const SpreadOn& on, Bits& in, Bits& out, Emit emit) {
  const Half hs(on.g);
  const int64_t n1 = hs.n1, n1h = hs.n1h;
  spread<true>(on, [&](int32_t i, float cs, float sn, int32_t e, int32_t en) {
    const int64_t x = hs.h1(e);
    int64_t k;
    How how;
    if (x < n1h) {
      k = hs.at(e, x);
      if (in.test(k)) return;
      in.set(k);
      how = out.test(k) ? kFoldIn : kStore;
    } else {
      k = hs.at(en, n1 - x);
      if (out.test(k)) return;
      out.set(k);
      how = in.test(k) ? kFoldOut : kStore;
    }
    emit(i, cs, sn, k, how);
  });
}

void buildhalf(const SpreadOn& on, HalfImages& m) {
  m = HalfImages{};
  const Half hs(on.g);
  Bits in(hs.n1h * hs.rows), out(hs.n1h * hs.rows);
  Numbering phaseof;
  m.count.assign(std::size_t(on.nind), 0);
  findimages(on, in, out, [&](int32_t i, float cs, float sn, int64_t k, How how) {
    const std::uint64_t b = std::uint64_t{std::bit_cast<std::uint32_t>(cs)} << 32 |
                            std::bit_cast<std::uint32_t>(sn);
    m.phase.push_back(phaseof(b, [&] { m.phases.emplace_back(cs, sn); }));
    m.at.push_back(static_cast<std::uint32_t>(k));
    m.how.push_back(how);
    ++m.count[std::size_t(i - 1)];
  });
  m.zero = !in.test(0);
  in.set(0);
  m.in = std::move(in.w);
  m.out = std::move(out.w);
  m.idm = on.g.idm;
  m.hmax = on.g.hmax;
  m.icent = on.s.icent;
  m.rot = on.s.rot;
  m.trn = on.s.trn;
  m.j.assign(on.j, on.j + on.nind);
  m.built = true;
}

// Stores an image's value at point k, or folds it with the one stored
// there. The value stored last is kept: under the centre the image of -h
// follows at the same point, and is folded with it without reading back a
// store that may still wait for its cache line.
struct Store {
  float* hc;
  int64_t lastk = -1;
  float lr = 0.0f, li = 0.0f;
  void operator()(int64_t k, How how, float vr, float vi) {
    float* h = hc + 2 * k;
    if (how != kStore) {
      const float hr = k == lastk ? lr : h[0], hi = k == lastk ? li : h[1];
      if (how == kFoldIn) {
        h[0] = (vr + hr) * 0.5f;
        h[1] = (vi - hi) * 0.5f;
      } else {
        h[0] = (hr + vr) * 0.5f;
        h[1] = (hi - vi) * 0.5f;
      }
      return;
    }
    h[0] = vr;
    h[1] = vi;
    lastk = k;
    lr = vr;
    li = vi;
  }
};

void finishhalf(const GridGeometry& g, const std::vector<std::uint64_t>& in,
                const std::vector<std::uint64_t>& out, float* hc, bool friedel);

// value(i, c, s, re, im): the coefficient of reflection i (from 1) at an
// image of phase shift cos c, sin s. With memo the images are those held
// there (found afresh when they are of another grid, operators or list);
// without, found as the spread goes (a single spread: nothing kept).
template <class Value>
void spreadhalf(const SpreadOn& on, HalfImages* memo, float* hc, float f0, bool friedel,
                Value value) {
  Store store{hc};
  if (memo == nullptr) {
    const Half hs(on.g);
    Bits in(hs.n1h * hs.rows), out(hs.n1h * hs.rows);
    findimages(on, in, out, [&](int32_t i, float cs, float sn, int64_t k, How how) {
      float vr = 0.0f, vi = 0.0f;
      value(i, cs, sn, vr, vi);
      store(k, how, vr, vi);
    });
    if (!in.test(0)) {
      hc[0] = f0;
      hc[1] = 0.0f;
      in.set(0);
    }
    finishhalf(on.g, in.w, out.w, hc, friedel);
    return;
  }
  if (!samekey(*memo, on)) buildhalf(on, *memo);
  const HalfImages& im = *memo;
  std::size_t a = 0;
  for (int32_t i = on.nind; i >= 1; --i) {
    for (const std::size_t end = a + im.count[std::size_t(i - 1)]; a < end; ++a) {
      const auto [cs, sn] = im.phases[im.phase[a]];
      float vr = 0.0f, vi = 0.0f;
      value(i, cs, sn, vr, vi);
      store(im.at[a], static_cast<How>(im.how[a]), vr, vi);
    }
  }
  if (im.zero) {
    hc[0] = f0;
    hc[1] = 0.0f;
  }
  finishhalf(on.g, im.in, im.out, hc, friedel);
}

void finishhalf(const GridGeometry& grid, const std::vector<std::uint64_t>& in,
                const std::vector<std::uint64_t>& out, float* hc, bool friedel) {
  const Half hs(grid);
  const int64_t n1 = hs.n1, n1h = hs.n1h, rows = hs.rows;
  // The points met on one side only, or on neither (+0): an empty point
  // counts as +0, or with friedel as the conjugate of its -h.
  const bool mid = n1 % 2 == 0;
  const int64_t last = mid ? n1h - 2 : n1h - 1;
  const Mirror mirror(grid);
  numeric::parallelrange(rows, hs.grain(), [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      float* h = hc + 2 * n1h * r;
      // A word at a time: points met on both sides are final, runs met on
      // neither are cleared.
      const int64_t kb = n1h * r + 1, ke = n1h * r + last + 1;
      for (int64_t w = kb >> 6; kb < ke && w <= (ke - 1) >> 6; ++w) {
        const int64_t base = w << 6;
        std::uint64_t mask = ~std::uint64_t{0};
        if (base < kb) mask &= ~std::uint64_t{0} << (kb - base);
        if (ke - base < 64) mask &= (std::uint64_t{1} << (ke - base)) - 1;
        const std::uint64_t wi = in[w] & mask, wo = out[w] & mask;
        std::uint64_t none = mask & ~(wi | wo);
        while (none != 0) {
          const int b = std::countr_zero(none);
          const int n = std::countr_one(none >> b);
          std::fill_n(hc + 2 * (base + b), 2 * n, 0.0f);
          none = b + n >= 64 ? 0 : none & (~std::uint64_t{0} << (b + n));
        }
        for (std::uint64_t one = wi ^ wo; one != 0; one &= one - 1) {
          const int b = std::countr_zero(one);
          float* p = hc + 2 * (base + b);
          const float vr = p[0], vi = p[1];
          if ((wi >> b) & 1) {
            p[0] = friedel ? (vr + vr) * 0.5f : (vr + 0.0f) * 0.5f;
            p[1] = friedel ? (vi - -vi) * 0.5f : (vi - 0.0f) * 0.5f;
          } else {
            p[0] = friedel ? (vr + vr) * 0.5f : (0.0f + vr) * 0.5f;
            p[1] = friedel ? (-vi - vi) * 0.5f : (0.0f - vi) * 0.5f;
          }
        }
      }
      // h(1) = 0 and hmax(1)/2: both h and -h are in the half; each pair
      // once, by its lower row.
      const int64_t m = mirror(r);
      if (m < r) continue;
      float* g = hc + 2 * n1h * m;
      for (int64_t x : {int64_t(0), mid ? n1h - 1 : int64_t(-1)}) {
        if (x < 0) continue;
        const bool fa = bit(in, x + n1h * r), fb = bit(in, x + n1h * m);
        float ar = fa ? h[2 * x] : 0.0f, ai = fa ? h[2 * x + 1] : 0.0f;
        float br = fb ? g[2 * x] : 0.0f, bi = fb ? g[2 * x + 1] : 0.0f;
        if (friedel && !fa && fb) ar = br, ai = -bi;
        if (friedel && fa && !fb) br = ar, bi = -ai;
        h[2 * x] = (ar + br) * 0.5f;
        h[2 * x + 1] = (ai - bi) * 0.5f;
        g[2 * x] = (br + ar) * 0.5f;
        g[2 * x + 1] = (bi - ai) * 0.5f;
      }
    }
  });
}

}  // namespace

namespace {

void sethalfon(const GridGeometry& g, const GridSymmetry& s, std::span<const int32_t> j,
               float* hc, float f0, std::span<const float> br, std::span<const float> bi,
               bool friedel, HalfImages* images) {
  const SpreadOn on{g, s, j.data(), static_cast<int32_t>(j.size())};
  spreadhalf(on, images, hc, f0, friedel, [&](int32_t i, float c, float s, float& re, float& im) {
    const float a = br[i - 1], b = bi[i - 1];
    re = a * c - b * s;
    im = b * c + a * s;
  });
}

void setpattersonon(const GridGeometry& g, const GridSymmetry& s, std::span<const int32_t> j,
                    float* hc, float f0, std::span<const float> br, std::span<const float> bi,
                    HalfImages* images) {
  const SpreadOn on{g, s, j.data(), static_cast<int32_t>(j.size())};
  spreadhalf(on, images, hc, f0, true, [&](int32_t i, float, float, float& re, float& im) {
    re = br[i - 1] * br[i - 1] + bi[i - 1] * bi[i - 1];
    im = 0.0f;
  });
}

std::span<const int32_t> reflections() {
  return {rec::cfobs.j.data(), std::size_t(rec::cnind.nind)};
}

}  // namespace

void sethalf(const GridGeometry& g, const GridSymmetry& s, std::span<const int32_t> j, float* hc,
             float f0, std::span<const float> br, std::span<const float> bi, bool friedel,
             HalfImages& images) {
  sethalfon(g, s, j, hc, f0, br, bi, friedel, &images);
}

void sethalf(const GridGeometry& g, const GridSymmetry& s, std::span<const int32_t> j, float* hc,
             float f0, std::span<const float> br, std::span<const float> bi, bool friedel) {
  sethalfon(g, s, j, hc, f0, br, bi, friedel, nullptr);
}

void sethalf(float f0, std::span<const float> br, std::span<const float> bi, bool friedel,
             HalfImages& images) {
  sethalfon(gridofrecords(), symmetryofrecords(), reflections(), halfspectrum(), f0, br, bi,
            friedel, &images);
}

void sethalf(float f0, std::span<const float> br, std::span<const float> bi, bool friedel) {
  const OfRecords r;
  sethalfon(r.g, r.s, reflections(), halfspectrum(), f0, br, bi, friedel, nullptr);
}

void setpattersonhalf(const GridGeometry& g, const GridSymmetry& s, std::span<const int32_t> j,
                      float* hc, float f0, std::span<const float> br, std::span<const float> bi,
                      HalfImages& images) {
  setpattersonon(g, s, j, hc, f0, br, bi, &images);
}

void setpattersonhalf(const GridGeometry& g, const GridSymmetry& s, std::span<const int32_t> j,
                      float* hc, float f0, std::span<const float> br, std::span<const float> bi) {
  setpattersonon(g, s, j, hc, f0, br, bi, nullptr);
}

void setpattersonhalf(float f0) {
  const OfRecords r;
  setpattersonon(r.g, r.s, reflections(), halfspectrum(), f0, rec::cfobs.br, rec::cfobs.bi,
                 nullptr);
}

void addfriedel() {
  const int32_t nt = getnt();
  const int32_t nsymo = crystal::getnsymo();
  const int32_t icent = crystal::geticent();
  const int32_t nind = rec::cnind.nind;
  std::vector<char> filled(nt, 0);
  filled[0] = 1;
  int32_t h[6], hr[6];
  for (int32_t i = 0; i < nind; ++i) {
    getitohkl(rec::cfobs.j[i], h);
    for (int32_t n = 1; n <= nsymo; ++n)
      for (int32_t q = 0; q <= icent; ++q) {
        crystal::gethr(h, hr, n, q);
        filled[gethkltoj(hr)] = 1;
      }
  }
  auto& re = rec::abcdri.re;
  auto& im = imgrid();
  int32_t x[6];
  for (int32_t j = 1; j < nt; ++j) {
    if (!filled[j]) continue;
    getitoxyz(j, x);
    for (int k = 0; k < 6; ++k) x[k] = -x[k];
    const int32_t m = getxyztoj(x);
    if (filled[m]) continue;
    re[m] = re[j];
    im[m] = -im[j];
  }
}

namespace {

// (Fobs - Fcalc)/sig of cfobs entry i (from 1) times exp(i phase), as every
// path below computes it.
struct Diff {
  const float *ao, *bo, *ac, *bc, *sig;
  Diff()
      : ao(rec::cfobs.br.data()), bo(rec::cfobs.bi.data()), ac(rec::abcdri0.br.data()),
        bc(rec::abcdri0.bi.data()), sig(rec::cfobs.sig.data()) {}
  Diff(const Observations& o, const float* ac, const float* bc)
      : ao(o.a.data()), bo(o.b.data()), ac(ac), bc(bc), sig(o.sig.data()) {}
  void operator()(int32_t i, float cs, float sn, float& re, float& im) const {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    re = ((ao[k] * cs - bo[k] * sn) - (ac[k] * cs - bc[k] * sn)) / sig[k];
    im = ((bo[k] * cs + ao[k] * sn) - (bc[k] * cs + ac[k] * sn)) / sig[k];
  }
  // The same for the entries ii[0..n-1] (from 0) at one phase shift, four
  // at a time where the machine has the vector instructions: the same
  // correctly rounded products, differences and quotients.
  void operator()(const int32_t* ii, int32_t n, float cs, float sn, float* re, float* im) const {
    int32_t k = 0;
#ifdef __SSE2__
    const __m128 c = _mm_set1_ps(cs), s = _mm_set1_ps(sn);
    for (; k + 4 <= n; k += 4) {
      const int32_t* q = ii + k;
      auto at = [q](const float* v) { return _mm_setr_ps(v[q[0]], v[q[1]], v[q[2]], v[q[3]]); };
      const __m128 a = at(ao), b = at(bo), x = at(ac), y = at(bc), g = at(sig);
      const __m128 r = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, s)),
                                  _mm_sub_ps(_mm_mul_ps(x, c), _mm_mul_ps(y, s)));
      const __m128 m = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(b, c), _mm_mul_ps(a, s)),
                                  _mm_add_ps(_mm_mul_ps(y, c), _mm_mul_ps(x, s)));
      _mm_storeu_ps(re + k, _mm_div_ps(r, g));
      _mm_storeu_ps(im + k, _mm_div_ps(m, g));
    }
#endif
    for (; k < n; ++k) (*this)(ii[k] + 1, cs, sn, re[k], im[k]);
  }
};


}  // namespace

// Which images a difference spread leaves at each point of the half
// spectrum depends on the reflection list, the operators and the grid only,
// not on Fcalc: a MEM run finds them once. What a point receives is then a
// function of a reflection and a kind (the phases of its images at h and at
// -h) only: each attempt computes it once per such entry, in order of the
// reflections, and a pass over the points in memory order copies it from
// compact words (the entry), a bit per point marking the points some image
// reaches. Words are 16 bits when the entries allow (the 144^3 Pm-3m run:
// 20506 reflections, 1 or 2 entries each), else 32.
struct DfOwners {
  // The phase of the image stored at h (f) and of that stored at -h (m).
  // more: the image at -h is of another reflection, whose entry (a tail)
  // follows in the next word; the entry of a more or a tail kind holds its
  // image's value, that of any other kind the value of the point.
  struct Kind {
    float fc, fs, mc, ms;
    bool f, m, more, tail;
  };
  std::vector<int32_t> key;
  bool fast = false;
  std::vector<Kind> kinds;  // the kinds with more last
  // The entries by kind, then by reflection: refl (from 0) of each, those of
  // kind t from seg[t] to seg[t+1]-1; entries from emore on are of a kind
  // with more.
  std::vector<int32_t> refl;
  std::vector<std::uint32_t> seg;
  std::uint32_t emore = 0;
  std::vector<float> value;  // per entry re, im: each attempt's
  std::vector<std::uint64_t> bits;
  std::vector<std::uint16_t> words16;
  std::vector<std::uint32_t> words32;
  std::vector<std::uint32_t> start;  // first word of each block of rows
  void clear() {
    fast = false;
    std::vector<Kind>().swap(kinds);
    std::vector<int32_t>().swap(refl);
    std::vector<std::uint32_t>().swap(seg);
    std::vector<float>().swap(value);
    std::vector<std::uint64_t>().swap(bits);
    std::vector<std::uint16_t>().swap(words16);
    std::vector<std::uint32_t>().swap(words32);
    std::vector<std::uint32_t>().swap(start);
  }
  std::vector<int32_t> scratch;  // the key asked: no allocation once warm
};

void MemoFree::operator()(DfOwners* p) const { delete p; }

namespace {

void dfkey(const SpreadOn& on, std::vector<int32_t>& key) {
  const int32_t nsymo = on.s.nsymo();
  key.assign({on.g.nt(), on.g.idm, nsymo, on.s.icent, std::bit_cast<int32_t>(numeric::getpi()),
              on.nind});
  key.insert(key.end(), on.g.hmax.begin(), on.g.hmax.end());
  key.insert(key.end(), on.g.mm.begin(), on.g.mm.end());
  for (int32_t n = 0; n < nsymo; ++n) {
    const auto& r = on.s.rot[std::size_t(n)];
    key.insert(key.end(), r.begin(), r.end());
    for (float t : on.s.trn[std::size_t(n)]) key.push_back(std::bit_cast<int32_t>(t));
  }
  key.insert(key.end(), on.j, on.j + on.nind);
}

// Finds the owners, using the half spectrum (about to be overwritten) as
// scratch: a word per point for the last image stored at h and one for the
// last stored at -h (reflection - 1 | phase << 20), as a float pair each.
void findowners(const SpreadOn& on, DfOwners& o, float* hc, const Half& hs) {
  using W = std::uint32_t;
  constexpr W none = ~W{0};
  constexpr int sbits = 20;  // more reflections: the path without owners
  constexpr W smask = (W{1} << sbits) - 1, nphases = W{1} << (32 - sbits);
  o.clear();
  const int32_t nind = on.nind;
  if (nind > static_cast<int32_t>(smask)) return;
  const int64_t n1 = hs.n1, n1h = hs.n1h, nh = n1h * hs.rows;
  auto put = [hc](int64_t k, W w) { hc[k] = std::bit_cast<float>(w); };
  auto get = [hc](int64_t k) { return std::bit_cast<W>(hc[k]); };
  std::fill_n(hc, 2 * nh, std::bit_cast<float>(none));

  // The distinct (cos, sin) pairs, by their bits.
  std::vector<std::pair<float, float>> phases;
  Numbering phaseof;
  bool over = false;
  spread(on, [&](int32_t i, float cs, float sn, int32_t e, int32_t en) {
    const std::uint64_t b = std::uint64_t{std::bit_cast<W>(cs)} << 32 | std::bit_cast<W>(sn);
    const W p = phaseof(b, [&] { phases.emplace_back(cs, sn); });
    if (p >= nphases - 1) {
      over = true;
      return;
    }
    const W w = static_cast<W>(i - 1) | p << sbits;
    const int64_t x = hs.h1(e);
    if (x < n1h)
      put(2 * hs.at(e, x), w);
    else
      put(2 * hs.at(en, n1 - x) + 1, w);
  });
  if (over) return;
  // h(1) = 0 and hmax(1)/2: -h is in the half itself.
  const Mirror mirror(on.g);
  for (int64_t r = 0; r < hs.rows; ++r) {
    const int64_t m = mirror(r);
    put(2 * (n1h * r) + 1, get(2 * (n1h * m)));
    if (n1 % 2 == 0) put(2 * (n1h - 1 + n1h * r) + 1, get(2 * (n1h - 1 + n1h * m)));
  }

  // The entries of point k: one, or two when h and -h hold images of
  // different reflections; kinds numbered as first met.
  Numbering kindof;
  std::vector<DfOwners::Kind> met;
  auto kind = [&](W pf, W pm, bool more, bool tail) {
    const std::uint64_t key = (pf + 1) | std::uint64_t{pm + 1} << 13 | std::uint64_t{more} << 26 |
                              std::uint64_t{tail} << 27;
    return kindof(key, [&] {
      DfOwners::Kind t{0.0f, 0.0f, 0.0f, 0.0f, pf != none, pm != none, more, tail};
      if (t.f) std::tie(t.fc, t.fs) = phases[pf];
      if (t.m) std::tie(t.mc, t.ms) = phases[pm];
      met.push_back(t);
    });
  };
  auto entries = [&](int64_t k, auto emit) {
    const W f = get(2 * k), m = get(2 * k + 1);
    if (f == none && m == none) return false;
    const W pf = f == none ? none : f >> sbits;
    const W pm = m == none ? none : m >> sbits;
    if (f != none && m != none && (f & smask) != (m & smask)) {
      emit(f & smask, kind(pf, none, true, false));
      emit(m & smask, kind(none, pm, false, true));
    } else {
      emit((f == none ? m : f) & smask, kind(pf, pm, false, false));
    }
    return true;
  };
  // The entries met, each once: a chain per reflection of its kinds.
  struct Node {
    W kind, next, id;
  };
  std::vector<Node> nodes;
  std::vector<W> head(static_cast<std::size_t>(nind), none);
  auto find = [&](W i, W t) {
    W q = head[i];
    while (q != none && nodes[q].kind != t) q = nodes[q].next;
    return q;
  };
  std::size_t nw = 0;
  for (int64_t k = 0; k < nh; ++k)
    entries(k, [&](W i, W t) {
      ++nw;
      if (find(i, t) != none) return;
      nodes.push_back({t, head[i], 0});
      head[i] = static_cast<W>(nodes.size() - 1);
    });
  if (met.empty()) return;
  // The kinds with more last; the entries by kind, then by reflection.
  std::vector<W> rank(met.size());
  W nk = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t t = 0; t < met.size(); ++t)
      if (met[t].more == (pass == 1)) rank[t] = nk++;
  o.kinds.resize(met.size());
  for (std::size_t t = 0; t < met.size(); ++t) o.kinds[rank[t]] = met[t];
  // A node's reflection: the chain that holds it.
  std::vector<W> reflof(nodes.size());
  for (W i = 0; i < static_cast<W>(nind); ++i)
    for (W q = head[i]; q != none; q = nodes[q].next) reflof[q] = i;
  std::vector<W> byorder(nodes.size());
  for (std::size_t q = 0; q < nodes.size(); ++q) byorder[q] = static_cast<W>(q);
  std::sort(byorder.begin(), byorder.end(), [&](W x, W y) {
    const W tx = rank[nodes[x].kind], ty = rank[nodes[y].kind];
    return tx != ty ? tx < ty : reflof[x] < reflof[y];
  });
  o.refl.resize(nodes.size());
  o.seg.assign(met.size() + 1, 0);
  o.emore = static_cast<W>(nodes.size());
  for (std::size_t e = 0; e < byorder.size(); ++e) {
    const W q = byorder[e];
    nodes[q].id = static_cast<W>(e);
    o.refl[e] = static_cast<int32_t>(reflof[q]);
    const W t = rank[nodes[q].kind];
    ++o.seg[t + 1];
    if (o.kinds[t].more) o.emore = std::min(o.emore, static_cast<W>(e));
  }
  for (std::size_t t = 0; t < met.size(); ++t) o.seg[t + 1] += o.seg[t];
  o.value.assign(2 * nodes.size(), 0.0f);
  const bool narrow = nodes.size() <= 65536;
  const int64_t block = hs.grain() * n1h;
  o.bits.assign(static_cast<std::size_t>((nh + 63) / 64), 0);
  if (narrow)
    o.words16.resize(nw);
  else
    o.words32.resize(nw);
  o.start.resize(static_cast<std::size_t>((nh + block - 1) / block));
  std::size_t w = 0;
  int64_t next = 0;
  for (int64_t k = 0; k < nh; ++k) {
    if (k == next) {
      o.start[k / block] = static_cast<W>(w);
      next += block;
    }
    const bool any = entries(k, [&](W i, W t) {
      const W v = nodes[find(i, t)].id;
      if (narrow)
        o.words16[w++] = static_cast<std::uint16_t>(v);
      else
        o.words32[w++] = v;
    });
    if (any) o.bits[k >> 6] |= std::uint64_t{1} << (k & 63);
  }
  o.fast = true;
}

// Each entry's value for this attempt's Fcalc, in blocks of entries over the
// threads.
void dfvalues(DfOwners& o, const Diff& diff) {
  const int64_t n = static_cast<int64_t>(o.refl.size());
  numeric::parallelrange(n, 4096, [&](int64_t e0, int64_t e1) {
    constexpr int32_t part = 256;
    float fr[part], fi[part], mr[part], mi[part];
    std::size_t t = std::upper_bound(o.seg.begin(), o.seg.end(), static_cast<std::uint32_t>(e0)) -
                    o.seg.begin() - 1;
    for (int64_t a = e0; a < e1;) {
      while (o.seg[t + 1] <= a) ++t;
      const DfOwners::Kind& u = o.kinds[t];
      const int64_t end = std::min<int64_t>({e1, int64_t{o.seg[t + 1]}, a + part});
      const int32_t len = static_cast<int32_t>(end - a);
      const int32_t* ii = o.refl.data() + a;
      // An image not stored counts as +0.
      if (u.f) {
        diff(ii, len, u.fc, u.fs, fr, fi);
      } else {
        std::fill_n(fr, len, 0.0f);
        std::fill_n(fi, len, 0.0f);
      }
      if (u.m) {
        diff(ii, len, u.mc, u.ms, mr, mi);
      } else {
        std::fill_n(mr, len, 0.0f);
        std::fill_n(mi, len, 0.0f);
      }
      float* v = o.value.data() + 2 * a;
      if (u.more) {
        for (int32_t k = 0; k < len; ++k) v[2 * k] = fr[k], v[2 * k + 1] = fi[k];
      } else if (u.tail) {
        for (int32_t k = 0; k < len; ++k) v[2 * k] = mr[k], v[2 * k + 1] = mi[k];
      } else {
        for (int32_t k = 0; k < len; ++k) {
          v[2 * k] = (fr[k] + mr[k]) * 0.5f;
          v[2 * k + 1] = (fi[k] - mi[k]) * 0.5f;
        }
      }
      a += len;
    }
  });
}

// The pass of an attempt over the rows r0 .. r1-1, from the entries.
template <class Word>
void dfrows(const DfOwners& o, const Word* words, float* hc, int64_t n1h, int64_t grain,
            int64_t r0, int64_t r1) {
  const float* v = o.value.data();
  const std::uint32_t emore = o.emore;
  const int64_t k0 = r0 * n1h, k1 = r1 * n1h;
  std::fill(hc + 2 * k0, hc + 2 * k1, 0.0f);
  const Word* w = words + o.start[static_cast<std::size_t>(r0 / grain)];
  for (int64_t q = k0 >> 6; q <= (k1 - 1) >> 6; ++q) {
    std::uint64_t b = o.bits[static_cast<std::size_t>(q)];
    if (q == k0 >> 6) b &= ~std::uint64_t{0} << (k0 & 63);
    if (q == (k1 - 1) >> 6 && (k1 & 63) != 0) b &= (std::uint64_t{1} << (k1 & 63)) - 1;
    for (; b != 0; b &= b - 1) {
      float* h = hc + 2 * (q * 64 + std::countr_zero(b));
      const std::uint32_t e = *w++;
      if (e < emore) {
        h[0] = v[2 * e];
        h[1] = v[2 * e + 1];
      } else {
        // h and -h of two reflections: C(h) of the first, C(-h) of the next.
        const std::uint32_t e2 = *w++;
        h[0] = (v[2 * e] + v[2 * e2]) * 0.5f;
        h[1] = (v[2 * e + 1] - v[2 * e2 + 1]) * 0.5f;
      }
    }
  }
}

// The difference coefficients C go straight into the half spectrum, folded
// into H(h) = (C(h) + conj C(-h)) / 2 as the synthesis folds a grid, with
// the same products: C(h) there is the last image stored at h, C(-h) at an
// h(1) beyond the half is found as the first image met in reverse order,
// an unstored point counting as +0.
void setdfdirecton(const SpreadOn& on, const Diff& diff, float* hc) {
  const Half hs(on.g);
  const int64_t n1 = hs.n1, n1h = hs.n1h, rows = hs.rows;
  std::fill_n(hc, 2 * n1h * rows, 0.0f);
  spread(on, [&](int32_t i, float cs, float sn, int32_t e, int32_t) {
    const int64_t x = hs.h1(e);
    if (x >= n1h) return;
    float* h = hc + 2 * hs.at(e, x);
    diff(i, cs, sn, h[0], h[1]);
  });
  // The interior h(1) = 1 .. n1h-1 (hmax(1)/2 excluded) pairs with -h
  // outside the half.
  const bool mid = n1 % 2 == 0;
  const int64_t last = mid ? n1h - 2 : n1h - 1;
  const Mirror mirror(on.g);
  // A bit per point (a byte would cost the MEM run 1.3 MB at 144^3); the
  // pass over the grid below reads it without branches.
  Bits done(n1h * rows);
  spread<true>(on, [&](int32_t i, float cs, float sn, int32_t e, int32_t en) {
    const int64_t x = hs.h1(e);
    if (x < n1h) return;
    const int64_t k = hs.at(en, n1 - x);
    if (done.test(k)) return;
    done.set(k);
    float vr = 0.0f, vi = 0.0f;
    diff(i, cs, sn, vr, vi);
    float* h = hc + 2 * k;
    h[0] = (h[0] + vr) * 0.5f;
    h[1] = (h[1] - vi) * 0.5f;
  });
  numeric::parallelrange(rows, hs.grain(), [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      float* h = hc + 2 * n1h * r;
      for (int64_t x = 1; x <= last; ++x) {
        const bool d = done.test(x + n1h * r);
        const float hr = h[2 * x], hi = h[2 * x + 1];
        h[2 * x] = d ? hr : (hr + 0.0f) * 0.5f;
        h[2 * x + 1] = d ? hi : (hi - 0.0f) * 0.5f;
      }
      // h(1) = 0 and hmax(1)/2: both h and -h are in the half; each pair
      // once, by its lower row.
      const int64_t m = mirror(r);
      if (m < r) continue;
      float* g = hc + 2 * n1h * m;
      for (int64_t x : {int64_t(0), mid ? n1h - 1 : int64_t(-1)}) {
        if (x < 0) continue;
        const float ar = h[2 * x], ai = h[2 * x + 1], br = g[2 * x], bi = g[2 * x + 1];
        h[2 * x] = (ar + br) * 0.5f;
        h[2 * x + 1] = (ai - bi) * 0.5f;
        g[2 * x] = (br + ar) * 0.5f;
        g[2 * x + 1] = (bi - ai) * 0.5f;
      }
    }
  });
}

// The same values from the owners: H(h) = (C(h) + conj C(-h)) * 0.5 at
// every point, C of an image unstored being +0 -- the products and sums of
// the direct spread above, whose fold they reproduce bit for bit.
void setdfon(const SpreadOn& on, const Diff& diff, float* hc, DfOwners& o) {
  const Half hs(on.g);
  std::vector<int32_t>& key = o.scratch;
  dfkey(on, key);
  if (key != o.key) {
    findowners(on, o, hc, hs);
    o.key = key;
  }
  if (!o.fast) {
    setdfdirecton(on, diff, hc);
    return;
  }
  dfvalues(o, diff);
  const int64_t n1h = hs.n1h, grain = hs.grain();
  numeric::parallelrange(hs.rows, grain, [&](int64_t r0, int64_t r1) {
    if (o.words16.empty())
      dfrows(o, o.words32.data(), hc, n1h, grain, r0, r1);
    else
      dfrows(o, o.words16.data(), hc, n1h, grain, r0, r1);
  });
}

}  // namespace

void setdfdirect() {
  const OfRecords rs;
  setdfdirecton(rs.on(), Diff(), halfspectrum());
}

void setdf() {
  float* hc = halfspectrum();
  const OfRecords rs;
  Workspace& w = runworkspace();
  if (!w.df) w.df.reset(new DfOwners);
  setdfon(rs.on(), Diff(), hc, *w.df);
}

void setdf(const MapData& d, const float* ac, const float* bc, Workspace& w) {
  const std::size_t n = 2 * static_cast<std::size_t>(halfsize(d.grid.hmax.data(), d.grid.idm));
  if (w.half.size() != n) numeric::resizelarge(w.half, n);
  if (!w.df) w.df.reset(new DfOwners);
  const SpreadOn on{d.grid, d.sym, d.obs.j.data(), d.obs.nind()};
  setdfon(on, Diff(d.obs, ac, bc), w.half.data(), *w.df);
}

}  // namespace ssmem::fourier
