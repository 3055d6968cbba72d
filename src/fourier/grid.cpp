// Grid geometry, index conversions and the lists of symmetry-independent
// grid points.
#include "fourier/grid.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <numeric>
#include <vector>

#include "control/memory.h"
#include "control/reader.h"
#include "crystal/symmetry.h"
#include "fourier/fft.h"
#include "numeric/large.h"
#include "numeric/numeric.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;
using std::int32_t;

namespace {

int32_t idm() { return rec::cdim.idm; }

// Every conversion divides by hmax, the entries beyond idm included.
void checkhmax(const int32_t* hmax) {
  for (int k = 0; k < 6; ++k) {
    if (hmax[k] < 1) {
      control::quit("hmax: every one of the six grid divisions must be at least 1",
                    control::keyline("hmax="));
    }
  }
}

inline int32_t wrap(int32_t v, int32_t n) {
  int32_t r = v % n;
  return r < 0 ? r + n : r;
}

// One bit per grid point: the table of a 144^3 grid stays within the
// second-level cache, where the scattered marks of the images land.
struct Flags {
  std::vector<std::uint64_t> w;
  explicit Flags(int32_t n) : w(static_cast<std::size_t>(n) / 64 + 1, 0) {}
  bool test(int32_t i) const { return (w[static_cast<std::uint32_t>(i) >> 6] >> (i & 63)) & 1u; }
  void set(int32_t i) { w[static_cast<std::uint32_t>(i) >> 6] |= std::uint64_t{1} << (i & 63); }
};

}  // namespace

// ---------------------------------------------------------------- set-up

void sethmax(const int32_t* v) { std::copy(v, v + 6, rec::chmax.hmax.begin()); }
void gethmax(int32_t* v) { std::copy(rec::chmax.hmax.begin(), rec::chmax.hmax.end(), v); }
void setng(const int32_t* hmax) { sethmax(hmax); }
void getng(int32_t* v) { gethmax(v); }
void setmm(const int32_t* v) { std::copy(v, v + 7, rec::cmm.mm.begin()); }
void getmm(int32_t* v) { std::copy(rec::cmm.mm.begin(), rec::cmm.mm.end(), v); }

void calmm(const int32_t* hmax, int32_t n) {
  checkhmax(hmax);
  sethmax(hmax);
  // The driver refuses nt > ntmax after reading two more keywords; saturate
  // instead of overflowing so that its test still sees a large nt.
  int32_t mm[7] = {1, 0, 0, 0, 0, 0, 0};
  std::int64_t p = 1;
  for (int k = 1; k <= n && k <= 6; ++k) {
    p = std::min<std::int64_t>(p * hmax[k - 1], std::numeric_limits<int32_t>::max());
    mm[k] = static_cast<int32_t>(p);
  }
  setmm(mm);
  const int32_t nt = getnt();
  // The imaginary grid is made when a synthesis needs it (imgrid): a MEM
  // run never does, and its pages are not held.
  rec::abcdri.im.clear();
  rec::abcdri.im.shrink_to_fit();
  // A grid that cannot be held is left unmade: the driver refuses it.
  if (nt >= 1 && nt <= rec::ntmax && std::int64_t{4} * nt <= control::memavailable()) {
    // With room for the half spectrum, which a Fourier run lays there
    // (initcr1).
    numeric::assignlarge(rec::abcdri.re, std::size_t(nt), 0.0f, std::size_t(2 * halfsize(hmax, n)));
  } else {
    rec::abcdri.re.clear();
  }
}

Mirror::Mirror() : idm(rec::cdim.idm) {
  hm[0] = rec::chmax.hmax[0];
  for (int k = 1; k < idm; ++k) {
    hm[k] = rec::chmax.hmax[k];
    mm[k] = rec::cmm.mm[k] / rec::chmax.hmax[0];
  }
}

Mirror::Mirror(const GridGeometry& g) : idm(g.idm) {
  hm[0] = g.hmax[0];
  for (int k = 1; k < idm; ++k) {
    hm[k] = g.hmax[std::size_t(k)];
    mm[k] = g.mm[std::size_t(k)] / g.hmax[0];
  }
}

std::vector<float>& imgrid() {
  auto& im = rec::abcdri.im;
  const std::size_t n = rec::abcdri.re.size();
  if (im.size() != n) numeric::assignlarge(im, n, 0.0f);
  return im;
}

void setitt(const int32_t* hmax) {
  checkhmax(hmax);
  const int32_t nsymo = rec::sym.nsymo;
  for (int32_t i = 1; i <= nsymo; ++i) {
    for (int k = 1; k <= 6; ++k) {
      const float t = rec::sym.trn[rec::trnidx(k, i, 1)];
      const float v = static_cast<float>(hmax[k - 1]) * t;
      rec::sym1.itt[i - 1][k - 1] = numeric::itrunc(v) % hmax[k - 1];
    }
  }
}

// ---------------------------------------------------------------- conversions

int32_t getnt() {
  const int32_t n = idm();
  return (n >= 0 && n <= 6) ? rec::cmm.mm[n] : 0;
}

void getindx(int32_t j, int32_t* x) {
  const auto& mm = rec::cmm.mm;
  for (int k = 1; k <= idm(); ++k) x[k - 1] = (j % mm[k]) / mm[k - 1];
}

void getitoxyz(int32_t j, int32_t* x) {
  getindx(j, x);
  for (int k = idm() + 1; k <= 6; ++k) x[k - 1] = 0;
}

void tounitcell(int32_t* x) {
  for (int k = 0; k < idm(); ++k) x[k] = wrap(x[k], rec::chmax.hmax[k]);
}

void tobrillzone(int32_t* h) {
  for (int k = 0; k < idm(); ++k)
    if (h[k] > rec::chmax.hmax[k] / 2) h[k] -= rec::chmax.hmax[k];
}

void getitohkl(int32_t j, int32_t* h) {
  getitoxyz(j, h);
  tobrillzone(h);
}

int32_t getxyztoj(const int32_t* x) {
  int32_t j = 0;
  for (int k = 0; k < idm(); ++k) j += wrap(x[k], rec::chmax.hmax[k]) * rec::cmm.mm[k];
  return j;
}

int32_t gethkltoj(const int32_t* h) { return getxyztoj(h); }

int32_t iskip(const int32_t* h) {
  for (int k = 0; k < idm(); ++k)
    if (std::abs(static_cast<std::int64_t>(h[k])) > (rec::chmax.hmax[k] - 1) / 2) return 1;
  return 0;
}

void reduci(int32_t* m) {
  for (int i = 0; i < idm(); ++i) m[i] = wrap(m[i], rec::chmax.hmax[i]);
}

void getrxjsi(const int32_t* m, int32_t* mr, int32_t k, int32_t inv, int32_t s) {
  const int n = idm();
  int32_t out[6];
  for (int i = 1; i <= n; ++i) {
    int32_t v = 0;
    for (int j = 1; j <= n; ++j) v += rec::sym.irot[rec::irotidx(i, j, k, s)] * m[j - 1];
    v += rec::sym1.itt[k - 1][i - 1];
    out[i - 1] = inv == 1 ? -v : v;
  }
  std::copy(out, out + n, mr);
  reduci(mr);
}

void getrxi(const int32_t* m, int32_t* mr, int32_t k, int32_t inv) { getrxjsi(m, mr, k, inv, 1); }

int32_t getntf0() { return rec::abcdri0.ntf0; }
int32_t getntx0() { return rec::abcdri0.ntx0; }

// ---------------------------------------------------------------- orbit lists
//
// Each list keeps the smallest linear index of every orbit: scanning i upwards,
// an unflagged i is a new representative and its images are flagged. Images
// are computed for representatives only, so the cost is (number of orbits) x
// (operators), not nt x (operators). Within one representative the images may
// be taken in any order: only the image under the first operator is listed.

namespace {

// One orbit build: per operator the rows of the linear map onto the image and
// the offset that keeps every image component non-negative before its
// remainder is taken.
template <int N>
struct Images {
  struct Op {
    int32_t a[N][N];  // image component c = off[c] + sum over r of a[c][r] * v[r]
    int32_t off[N];   // offset plus translation
    int32_t t[N];     // translation alone
  };
  std::vector<Op> ops;
  Modulus mod[N];
  int32_t hm[N], mm[N];
  bool fast = true;  // every image component fits the non-negative int32 range

  // When every row of every operator holds a single entry 1 or -1 (the
  // operators of the ordinary space groups), each image component comes from
  // one coordinate: a table per operator and component gives its share of the
  // linear index of the image and of its negative, for every grid coordinate.
  struct Share {
    int32_t e, en;
  };
  struct Mono {
    int src[N];            // the coordinate that makes component c
    std::size_t base[N];   // its table in shares
  };
  bool monomial = true;
  std::vector<Mono> mono;
  std::vector<Share> shares;

  // recip: v' = v R (rows of R as columns), else v' = R v + itt.
  explicit Images(bool recip) {
    const int32_t nsymo = rec::sym.nsymo;
    for (int c = 0; c < N; ++c) {
      hm[c] = rec::chmax.hmax[c];
      mm[c] = rec::cmm.mm[c];
      mod[c] = Modulus(static_cast<std::uint32_t>(hm[c]));
    }
    ops.resize(nsymo);
    for (int32_t k = 1; k <= nsymo; ++k) {
      Op& op = ops[k - 1];
      for (int c = 0; c < N; ++c) {
        std::int64_t bound = 0;
        const int32_t t = recip ? 0 : rec::sym1.itt[k - 1][c];
        for (int r = 0; r < N; ++r) {
          op.a[c][r] = recip ? rec::sym.irot[rec::irotidx(r + 1, c + 1, k, 1)]
                             : rec::sym.irot[rec::irotidx(c + 1, r + 1, k, 1)];
          bound += std::abs(static_cast<std::int64_t>(op.a[c][r])) * hm[r];
        }
        bound += std::abs(static_cast<std::int64_t>(t));
        const std::int64_t off = (bound / hm[c] + 1) * hm[c];
        if (off + bound > std::numeric_limits<int32_t>::max()) fast = false;
        op.off[c] = static_cast<int32_t>(off + t);
        op.t[c] = t;
      }
    }
    for (const Op& op : ops)
      for (int c = 0; c < N; ++c) {
        int nz = 0;
        for (int r = 0; r < N; ++r) nz += op.a[c][r] != 0;
        bool unit = false;
        for (int r = 0; r < N; ++r) unit = unit || op.a[c][r] == 1 || op.a[c][r] == -1;
        monomial = monomial && nz == 1 && unit;
      }
    if (!monomial) return;
    // Coordinates are those of the cell; reciprocal ones fold into the
    // centred range first.
    mono.resize(ops.size());
    for (std::size_t k = 0; k < ops.size(); ++k) {
      for (int c = 0; c < N; ++c) {
        int src = 0;
        while (ops[k].a[c][src] == 0) ++src;
        mono[k].src[c] = src;
        mono[k].base[c] = shares.size();
        for (int32_t x = 0; x < hm[src]; ++x) {
          const int32_t v = recip && x > hm[src] / 2 ? x - hm[src] : x;
          const int32_t w = wrap(ops[k].a[c][src] * v + ops[k].t[c], hm[c]);
          shares.push_back({w * mm[c], (w == 0 ? 0 : hm[c] - w) * mm[c]});
        }
      }
    }
  }

  static bool isidentity(const Op& op) {
    for (int c = 0; c < N; ++c) {
      if (op.t[c] != 0) return false;
      for (int r = 0; r < N; ++r)
        if (op.a[c][r] != (c == r ? 1 : 0)) return false;
    }
    return true;
  }

  void imagemono(std::size_t k, const int32_t* x, int32_t& e, int32_t& en) const {
    const Mono& m = mono[k];
    e = 0;
    en = 0;
    for (int c = 0; c < N; ++c) {
      const Share& sh = shares[m.base[c] + x[m.src[c]]];
      e += sh.e;
      en += sh.en;
    }
  }

  // Linear indices of the image of v under operator k and of its negative.
  void image(const Op& op, const int32_t* v, int32_t& e, int32_t& en) const {
    e = 0;
    en = 0;
    for (int c = 0; c < N; ++c) {
      int32_t s = op.off[c];
      for (int r = 0; r < N; ++r) s += op.a[c][r] * v[r];
      const int32_t w = static_cast<int32_t>(mod[c](static_cast<std::uint32_t>(s)));
      e += w * mm[c];
      en += (w == 0 ? 0 : hm[c] - w) * mm[c];
    }
  }

  // The same for any operator, in 64 bits with a division per component.
  void imageslow(const Op& op, const int32_t* v, int32_t& e, int32_t& en) const {
    e = 0;
    en = 0;
    for (int c = 0; c < N; ++c) {
      std::int64_t s = op.t[c];
      for (int r = 0; r < N; ++r) s += static_cast<std::int64_t>(op.a[c][r]) * v[r];
      std::int64_t w = s % hm[c];
      if (w < 0) w += hm[c];
      e += static_cast<int32_t>(w) * mm[c];
      en += static_cast<int32_t>(w == 0 ? 0 : hm[c] - w) * mm[c];
    }
  }
};

// Calls visit(i) for every i = 0..nt-1 not flagged when it is reached,
// in increasing order; visit may flag any point, later ones of the same word
// included.
template <class Visit>
void scanfree(const Flags& flag, int32_t nt, Visit visit) {
  const std::size_t nw = (static_cast<std::size_t>(nt) + 63) / 64;
  for (std::size_t w = 0; w < nw; ++w) {
    const int32_t base = static_cast<int32_t>(w * 64);
    const std::uint64_t valid =
        nt - base >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (nt - base)) - 1;
    std::uint64_t free = ~flag.w[w] & valid;
    while (free != 0) {
      const int b = std::countr_zero(free);
      visit(base + b);
      const std::uint64_t above = b == 63 ? 0 : ~std::uint64_t{0} << (b + 1);
      free = ~flag.w[w] & valid & above;
    }
  }
}

template <int N>
void buildorbits(bool recip, std::vector<int32_t>& list, int32_t& count) {
  const int32_t nt = getnt();
  const int32_t icent = rec::sym.icent;
  const Images<N> im(recip);
  count = 0;
  list.clear();
  // The trivial group (P1): every point is an orbit of its own, listed
  // without the scan.
  if (im.ops.size() == 1 && icent != 1 && im.isidentity(im.ops[0])) {
    list.resize(static_cast<std::size_t>(nt));
    std::iota(list.begin(), list.end(), 0);
    count = nt;
    return;
  }
  Flags flag(nt);
  // About one point per orbit of the group; the list grows past that when
  // special positions are many.
  list.reserve(static_cast<std::size_t>(nt) / (im.ops.size() * (icent == 1 ? 2 : 1)) + 1);
  std::vector<const typename Images<N>::Share*> rows;
  std::vector<int> srcs;
  if (im.monomial)
    for (std::size_t k = 0; k < im.ops.size(); ++k)
      for (int c = 0; c < N; ++c) {
        rows.push_back(&im.shares[im.mono[k].base[c]]);
        srcs.push_back(im.mono[k].src[c]);
      }
  // Coordinates of the point met last, carried forward to the next one.
  int32_t v[6] = {0, 0, 0, 0, 0, 0};
  int32_t at = 0;
  scanfree(flag, nt, [&](int32_t i) {
    int32_t d = i - at;
    at = i;
    for (int c = 0; c < N; ++c) {
      v[c] += d;
      if (v[c] < im.hm[c]) break;
      d = v[c] / im.hm[c];
      v[c] -= d * im.hm[c];
    }
    int32_t h[6];
    const int32_t* u = v;
    if (recip && !im.monomial) {
      for (int c = 0; c < N; ++c) h[c] = v[c] > im.hm[c] / 2 ? v[c] - im.hm[c] : v[c];
      u = h;
    }
    if (im.monomial) {
      // The share rows of every operator resolved once; the image under
      // operator 1 listed, every other one marked.
      const std::size_t nops = im.ops.size();
      int32_t e = 0, en = 0;
      for (int c = 0; c < N; ++c) {
        const auto& sh = rows[c][u[srcs[c]]];
        e += sh.e;
        en += sh.en;
      }
      if (recip && e != i) textio::wfree({textio::item("i,j="), textio::item(i), textio::item(e)});
      list.push_back(e);
      ++count;
      if (icent == 1) flag.set(en);
      for (std::size_t k = 1; k < nops; ++k) {
        const auto* const* rk = &rows[k * N];
        const int* sk = &srcs[k * N];
        e = 0;
        en = 0;
#pragma GCC unroll 6
        for (int c = 0; c < N; ++c) {
          const auto& sh = rk[c][u[sk[c]]];
          e += sh.e;
          en += sh.en;
        }
        flag.set(e);
        if (icent == 1) flag.set(en);
      }
      return;
    }
    for (std::size_t k = 0; k < im.ops.size(); ++k) {
      int32_t e, en;
      if (im.monomial) {
        im.imagemono(k, u, e, en);
      } else if (im.fast) {
        im.image(im.ops[k], u, e, en);
      } else {
        im.imageslow(im.ops[k], u, e, en);
      }
      if (k == 0) {
        if (recip && e != i) textio::wfree({textio::item("i,j="), textio::item(i), textio::item(e)});
        list.push_back(e);
        ++count;
      } else {
        flag.set(e);
      }
      if (icent == 1) flag.set(en);
    }
  });
}

void orbits(bool recip, std::vector<int32_t>& list, int32_t& count) {
  switch (idm()) {
    case 1: buildorbits<1>(recip, list, count); break;
    case 2: buildorbits<2>(recip, list, count); break;
    case 3: buildorbits<3>(recip, list, count); break;
    case 4: buildorbits<4>(recip, list, count); break;
    case 5: buildorbits<5>(recip, list, count); break;
    default: buildorbits<6>(recip, list, count); break;
  }
}

// What the reciprocal list depends on: grid and operators.
std::vector<int32_t> indfkey() {
  const int32_t nsymo = rec::sym.nsymo;
  std::vector<int32_t> key = {idm(), rec::sym.icent, nsymo};
  key.insert(key.end(), rec::chmax.hmax.begin(), rec::chmax.hmax.end());
  for (int32_t k = 1; k <= nsymo; ++k) {
    const int32_t* r = &rec::sym.irot[rec::irotidx(1, 1, k, 1)];
    key.insert(key.end(), r, r + 36);
  }
  return key;
}

// Whether the real-space list is the reciprocal one: operator 1 the
// identity, no translation, every transposed rotation again one of the
// rotations, and the centred reciprocal coordinates giving the same images.
// The reciprocal build then marks, for every representative, the images
// the real-space build would mark, and lists the representative itself.
bool samelists() {
  const int32_t n = idm(), nsymo = rec::sym.nsymo;
  const auto& hm = rec::chmax.hmax;
  if (nsymo < 1) return false;
  auto rot = [&](int32_t i, int32_t j, int32_t k) { return rec::sym.irot[rec::irotidx(i, j, k, 1)]; };
  for (int32_t k = 1; k <= nsymo; ++k) {
    for (int i = 1; i <= n; ++i) {
      if (rec::sym1.itt[k - 1][i - 1] != 0) return false;
      for (int j = 1; j <= n; ++j) {
        if (k == 1 && rot(i, j, 1) != (i == j ? 1 : 0)) return false;
        if ((static_cast<std::int64_t>(rot(i, j, k)) * hm[i - 1]) % hm[j - 1] != 0) return false;
      }
    }
    bool found = false;
    for (int32_t m = 1; m <= nsymo && !found; ++m) {
      found = true;
      for (int i = 1; i <= n && found; ++i)
        for (int j = 1; j <= n && found; ++j) found = rot(i, j, k) == rot(j, i, m);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

void setindfindx() {
  orbits(true, rec::abcdri0.indf, rec::abcdri0.ntf0);
  rec::abcdri0.indfkey = indfkey();
}

void setindxindx() {
  auto& a = rec::abcdri0;
  if (samelists() && !a.indfkey.empty() && a.indfkey == indfkey()) {
    a.indx.assign(a.indf.begin(), a.indf.begin() + a.ntf0);
    a.ntx0 = a.ntf0;
  } else {
    orbits(false, a.indx, a.ntx0);
  }
  a.xr0.assign(a.ntx0, 0.0f);
}

}  // namespace ssmem::fourier
