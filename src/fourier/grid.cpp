// Grid geometry, index conversions and the lists of symmetry-independent
// grid points.
#include "fourier/grid.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "control/reader.h"
#include "crystal/symmetry.h"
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
      control::quit("hmax: every one of the six grid divisions must be at least 1");
    }
  }
}

// Operator k of subsystem s (1-based) copied out once per build, so that the
// inner loops read a compact table.
struct Op {
  int32_t r[36];  // irot(i, j) at r[(i-1) + 6*(j-1)]
  int32_t t[6];   // itt(i)
};

Op loadop(int32_t k, int32_t s) {
  Op op{};
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) op.r[(i - 1) + 6 * (j - 1)] = rec::sym.irot[rec::irotidx(i, j, k, s)];
  for (int i = 0; i < 6; ++i) op.t[i] = rec::sym1.itt[k - 1][i];
  return op;
}

inline int32_t wrap(int32_t v, int32_t n) {
  int32_t r = v % n;
  return r < 0 ? r + n : r;
}

// Images of points in the cell or the centred range mostly land within one
// period of the cell: skip the division for them.
inline int32_t wrapnear(int32_t v, int32_t n) {
  if (v < 0) v += n;
  if (static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(n)) return v;
  return wrap(v, n);
}

// One bit per grid point: the table of a 144^3 grid stays within the
// second-level cache, where the scattered marks of the images land.
struct Flags {
  std::vector<std::uint64_t> w;
  explicit Flags(int32_t n) : w(static_cast<std::size_t>(n) / 64 + 1, 0) {}
  bool test(int32_t i) const { return (w[static_cast<std::uint32_t>(i) >> 6] >> (i & 63)) & 1u; }
  void set(int32_t i) { w[static_cast<std::uint32_t>(i) >> 6] |= std::uint64_t{1} << (i & 63); }
};

void orbitcap(const char* name) {
  control::quit(std::string(name) + " > 746497: too many symmetry-independent grid points");
}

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
  crystal::setidm(n);
  sethmax(hmax);
  // The driver refuses nt > nts after reading two more keywords; saturate
  // instead of overflowing so that its test still sees a large nt.
  int32_t mm[7] = {1, 0, 0, 0, 0, 0, 0};
  std::int64_t p = 1;
  for (int k = 1; k <= n && k <= 6; ++k) {
    p = std::min<std::int64_t>(p * hmax[k - 1], std::numeric_limits<int32_t>::max());
    mm[k] = static_cast<int32_t>(p);
  }
  setmm(mm);
  const int32_t nt = getnt();
  if (nt >= 1 && nt <= rec::nts) {
    rec::abcdri.re.assign(nt, 0.0f);
    rec::abcdri.im.assign(nt, 0.0f);
  } else {
    rec::abcdri.re.clear();
    rec::abcdri.im.clear();
  }
}

void setitt(const int32_t* hmax) {
  checkhmax(hmax);
  const int32_t nsymo = rec::sym.nsymo;
  for (int32_t i = 1; i <= nsymo; ++i) {
    for (int k = 1; k <= 6; ++k) {
      const float t = rec::sym.trn[rec::trnidx(k, i, 1)];
      const float v = static_cast<float>(hmax[k - 1]) * t;
      int32_t it = v >= 0.0f ? static_cast<int32_t>(v + 0.0001f) : static_cast<int32_t>(v - 0.0001f);
      rec::sym1.itt[i - 1][k - 1] = it % hmax[k - 1];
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
    if (std::abs(h[k]) > (rec::chmax.hmax[k] - 1) / 2) return 1;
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
// (operators), not nt x (operators).

void setindfindx() {
  const int32_t n = idm();
  const int32_t nt = getnt();
  const int32_t nsymo = rec::sym.nsymo;
  const int32_t icent = rec::sym.icent;
  const auto& hm = rec::chmax.hmax;
  const auto& mm = rec::cmm.mm;
  auto& a0 = rec::abcdri0;

  std::vector<Op> ops(nsymo);
  for (int32_t k = 1; k <= nsymo; ++k) ops[k - 1] = loadop(k, 1);
  Flags flag(nt);
  a0.ntf0 = 0;
  a0.indf.clear();
  a0.indf.reserve(std::min(nt, rec::nts0));

  int32_t h[6], hr[6];
  for (int32_t i = 0; i < nt; ++i) {
    if (flag.test(i)) continue;
    getitohkl(i, h);
    for (int32_t k = 1; k <= nsymo; ++k) {
      const Op& op = ops[k - 1];
      for (int32_t q = 0; q <= icent; ++q) {
        // h' = h R (row vector), negated for q = 1; then wrapped to j.
        int32_t e = 0;
        for (int c = 1; c <= n; ++c) {
          int32_t v = 0;
          for (int r = 1; r <= n; ++r) v += h[r - 1] * op.r[(r - 1) + 6 * (c - 1)];
          hr[c - 1] = q == 1 ? -v : v;
          e += wrapnear(hr[c - 1], hm[c - 1]) * mm[c - 1];
        }
        if (k == 1 && q == 0) {
          if (e != i) textio::wfree({textio::item("i,j="), textio::item(i), textio::item(e)});
          if (a0.ntf0 >= rec::nts0) orbitcap("ntf0");
          a0.indf.push_back(e);
          ++a0.ntf0;
        } else {
          const bool hi = e > nt - 1, lo = e < 0;
          if (hi) textio::wfree({textio::item("j="), textio::item(e)});
          if (lo) textio::wfree({textio::item("j="), textio::item(e)});
          if (!hi && !lo) flag.set(e);
        }
      }
    }
  }
}

void setindxindx() {
  const int32_t n = idm();
  const int32_t nt = getnt();
  const int32_t nsymo = rec::sym.nsymo;
  const int32_t icent = rec::sym.icent;
  const auto& hm = rec::chmax.hmax;
  const auto& mm = rec::cmm.mm;
  auto& a0 = rec::abcdri0;

  std::vector<Op> ops(nsymo);
  for (int32_t k = 1; k <= nsymo; ++k) ops[k - 1] = loadop(k, 1);
  Flags flag(nt);
  a0.ntx0 = 0;
  a0.indx.clear();
  a0.indx.reserve(std::min(nt, rec::nts0));

  int32_t x[6];
  for (int32_t i = 0; i < nt; ++i) {
    if (flag.test(i)) continue;
    getitoxyz(i, x);
    for (int32_t k = 1; k <= nsymo; ++k) {
      const Op& op = ops[k - 1];
      for (int32_t q = 0; q <= icent; ++q) {
        // x' = R x + t, negated for q = 1, reduced into the cell.
        int32_t e = 0;
        for (int r = 1; r <= n; ++r) {
          int32_t v = op.t[r - 1];
          for (int c = 1; c <= n; ++c) v += op.r[(r - 1) + 6 * (c - 1)] * x[c - 1];
          e += wrapnear(q == 1 ? -v : v, hm[r - 1]) * mm[r - 1];
        }
        if (k == 1 && q == 0) {
          if (a0.ntx0 >= rec::nts0) orbitcap("ntx0");
          a0.indx.push_back(e);
          ++a0.ntx0;
        } else if (e >= 0 && e < nt) {
          flag.set(e);
        }
      }
    }
  }
  a0.xr0.assign(a0.ntx0, 0.0f);
}

}  // namespace ssmem::fourier
