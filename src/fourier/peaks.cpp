#include "fourier/peaks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/memory.h"
#include "control/reader.h"
#include "control/run.h"
#include "crystal/axes.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "numeric/numeric.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::fourier {

using records::peaks;

namespace {

using textio::item;

// Fractional coordinates of grid point j, in the drawing setting, reduced.
void gridcrd(std::int32_t j, float* out) {
  const std::int32_t idm = crystal::getidm();
  std::int32_t m[6];
  getitoxyz(j, m);
  float x[6] = {0, 0, 0, 0, 0, 0};
  for (std::int32_t k = 0; k < idm; ++k)
    x[k] = static_cast<float>(m[k]) / static_cast<float>(records::chmax.hmax[k]);
  std::copy(x, x + 6, out);
  crystal::smtrx(x, out);
  reduc(out);
}

void wtcodes(std::int32_t a, const std::int32_t* list) {
  std::vector<textio::Item> items;
  items.reserve(list[0] + 3);
  items.push_back(item("atom"));
  items.push_back(item(a));
  items.push_back(item("  "));
  for (std::int32_t k = 1; k <= list[0]; ++k) items.push_back(item(list[k]));
  textio::wfmt("(a,i4,a,(30i3))", items);
}

// The largest of 0 and map(0..n-1), in eight independent running maxima
// (the maximum does not depend on the order in which it is taken).
float largest(const float* map, std::int32_t n) {
  float m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::int32_t p = 0;
  for (; p + 8 <= n; p += 8)
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) m[l] = std::max(m[l], map[p + l]);
  for (; p < n; ++p) m[0] = std::max(m[0], map[p]);
  float r = 0.0f;
  for (int l = 0; l < 8; ++l) r = std::max(r, m[l]);
  return r;
}

// Rows of axis 1 that hold a point whose test value exceeds the threshold.
bool anyabove(const float* v, std::int32_t n, float threshold, bool absolute) {
  bool any = false;
  if (absolute)
    for (std::int32_t i = 0; i < n; ++i) any |= std::fabs(v[i]) > threshold;
  else
    for (std::int32_t i = 0; i < n; ++i) any |= v[i] > threshold;
  return any;
}

// The peaks equivalent to a representative, found through the orbit of the
// representative instead of by testing every later peak: iequiv0(x, y) holds
// when R x + b lies within the comparison tolerance of y + t modulo a lattice
// vector (t a centring translation), so for a unimodular R the peak x lies
// near R^-1 (y + t - b) modulo a lattice vector. The peaks are kept sorted by
// the cell of a coarse grid over the unit cell that holds them; the cells
// near each of those positions give the candidates, and iequiv0 itself still
// decides, so the grouping is the same as that of the full comparison.
class Orbits {
 public:
  // False when some operator is not unimodular or a coordinate is not
  // finite: the caller then compares with every later peak.
  bool build(std::int32_t npk, const float* x) {
    idm_ = crystal::getidm();
    const std::int32_t nsymo = crystal::getnsymo();
    const std::int32_t icent = crystal::geticent();
    float big = 0.0f;
    for (std::int32_t i = 0; i < npk; ++i)
      for (std::int32_t k = 0; k < idm_; ++k) {
        if (!std::isfinite(x[6 * i + k])) return false;
        big = std::max(big, std::fabs(x[6 * i + k]));
      }
    ops_.clear();
    for (std::int32_t q = 0; q <= icent; ++q)
      for (std::int32_t n = 1; n <= nsymo; ++n) {
        Op o;
        if (!inverse(n, q, big, o)) return false;
        ops_.push_back(o);
      }
    nv_ = records::cctr.nctr + 1;
    cells_.resize(npk);
    for (std::int32_t i = 0; i < npk; ++i) {
      std::uint64_t key = 0;
      for (std::int32_t k = 0; k < idm_; ++k) {
        const double v = x[6 * i + k];
        const double u = v - std::floor(v);
        key = key * kQ + static_cast<std::uint64_t>(cell(u) % kQ);
      }
      cells_[i] = {key, i};
    }
    std::sort(cells_.begin(), cells_.end());
    // Open addressing over the distinct cells, each slot the first entry of
    // its cell in cells_.
    std::size_t size = 16;
    while (size < 2 * cells_.size()) size *= 2;
    slots_.assign(size, -1);
    for (std::int32_t e = 0; e < npk; ++e) {
      if (e > 0 && cells_[e].first == cells_[e - 1].first) continue;
      std::size_t h = hash(cells_[e].first);
      while (slots_[h] >= 0) h = (h + 1) & (size - 1);
      slots_[h] = e;
    }
    return true;
  }

  // Calls f(i, n, q) for every peak i that operator (n, q) may map onto y
  // (a superset of the peaks equivalent to y), in no particular order and
  // possibly more than once.
  template <class F>
  void candidates(const float* y, F&& f) const {
    for (const Op& o : ops_) {
      for (std::int32_t v = 0; v < nv_; ++v) {
        const float* t = &records::cctr.vctr[6 * v];
        double d[6], z[6];
        for (std::int32_t k = 0; k < idm_; ++k)
          d[k] = static_cast<double>(y[k]) + t[k] - o.b[k];
        std::int64_t lo[6], hi[6], c[6];
        for (std::int32_t i = 0; i < idm_; ++i) {
          z[i] = 0.0;
          for (std::int32_t j = 0; j < idm_; ++j) z[i] += o.inv[6 * i + j] * d[j];
          const double u = z[i] - std::floor(z[i]);
          lo[i] = cell(u - o.tol);
          hi[i] = cell(u + o.tol);
          c[i] = lo[i];
        }
        // Every cell of the box around z, wrapped into the unit cell.
        for (;;) {
          std::uint64_t key = 0;
          for (std::int32_t k = 0; k < idm_; ++k)
            key = key * kQ + static_cast<std::uint64_t>((c[k] % kQ + kQ) % kQ);
          for (std::size_t h = hash(key); slots_[h] >= 0; h = (h + 1) & (slots_.size() - 1)) {
            if (cells_[slots_[h]].first != key) continue;
            for (auto it = cells_.begin() + slots_[h]; it != cells_.end() && it->first == key; ++it)
              f(it->second, o.n, o.q);
            break;
          }
          std::int32_t k = idm_ - 1;
          for (; k >= 0; --k) {
            if (++c[k] <= hi[k]) break;
            c[k] = lo[k];
          }
          if (k < 0) break;
        }
      }
    }
  }

 private:
  static constexpr std::int64_t kQ = 1024;  // cells along each axis

  // Cells centred on the multiples of 1/kQ: the points of the usual grids
  // lie far from a cell border, and their images need one cell each.
  static std::int64_t cell(double u) {
    return static_cast<std::int64_t>(std::floor(u * kQ + 0.5));
  }

  struct Op {
    std::int32_t n, q;
    double inv[36];  // R^-1 of x -> R x + b, integer entries
    double b[6];
    double tol;  // how far a peak may lie from R^-1 (y + t - b)
  };

  // Operator (n, q) as getrx applies it, x -> R x + b, and its inverse.
  bool inverse(std::int32_t n, std::int32_t q, float big, Op& o) const {
    const std::int32_t m = idm_;
    const std::int32_t* r = &records::sym.irot[records::irotidx(1, 1, n, 1)];
    const float* tr = &records::sym.trn[records::trnidx(1, n, 1)];
    o.n = n;
    o.q = q;
    const double sg = q == 1 ? -1.0 : 1.0;
    double a[6][12] = {};
    double reach = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
      double s = 0.0;
      for (std::int32_t j = 0; j < m; ++j) {
        if (std::abs(r[i + 6 * j]) > 64) return false;
        a[i][j] = sg * r[i + 6 * j];
        s += std::fabs(a[i][j]);
      }
      a[i][m + i] = 1.0;
      o.b[i] = sg * static_cast<double>(tr[i]);
      reach = std::max(reach, s * big + std::fabs(o.b[i]));
    }
    double orig[6][6];
    for (std::int32_t i = 0; i < m; ++i)
      for (std::int32_t j = 0; j < m; ++j) orig[i][j] = a[i][j];
    // Gauss-Jordan with partial pivoting; the rounded result is accepted
    // only when it is an exact integer inverse.
    for (std::int32_t col = 0; col < m; ++col) {
      std::int32_t piv = col;
      for (std::int32_t i = col + 1; i < m; ++i)
        if (std::fabs(a[i][col]) > std::fabs(a[piv][col])) piv = i;
      if (a[piv][col] == 0.0) return false;
      std::swap(a[piv], a[col]);
      const double p = a[col][col];
      for (std::int32_t j = 0; j < 2 * m; ++j) a[col][j] /= p;
      for (std::int32_t i = 0; i < m; ++i) {
        if (i == col || a[i][col] == 0.0) continue;
        const double f = a[i][col];
        for (std::int32_t j = 0; j < 2 * m; ++j) a[i][j] -= f * a[col][j];
      }
    }
    double norm = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
      double s = 0.0;
      for (std::int32_t j = 0; j < m; ++j) {
        o.inv[6 * i + j] = std::nearbyint(a[i][m + j]);
        s += std::fabs(o.inv[6 * i + j]);
      }
      norm = std::max(norm, s);
    }
    for (std::int32_t i = 0; i < m; ++i)
      for (std::int32_t j = 0; j < m; ++j) {
        double s = 0.0;
        for (std::int32_t l = 0; l < m; ++l) s += orig[i][l] * o.inv[6 * l + j];
        if (s != (i == j ? 1.0 : 0.0)) return false;
      }
    // The comparison accepts a difference of 0.000005 from a lattice vector
    // (0.0000075 taken here); add the rounding of the float sums (a few
    // units of 2^-24 of their magnitude) and keep a factor 4 in hand. Beyond
    // two cells along an axis the lookups would cost more than they save.
    const double err = 0.0000075 + (m + 4) * std::ldexp(1.0, -24) * (reach + 2.0);
    o.tol = 4.0 * norm * err;
    return o.tol < 0.5 / kQ;
  }

  std::int32_t idm_ = 0, nv_ = 1;
  std::vector<Op> ops_;
  std::vector<std::pair<std::uint64_t, std::int32_t>> cells_;  // sorted by cell
  std::vector<std::int32_t> slots_;

  std::size_t hash(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
};

}  // namespace

void reduc(float* x) {
  const std::int32_t idm = crystal::getidm();
  const float lo = -0.5f + crystal::symtol;
  for (std::int32_t k = 0; k < idm; ++k) {
    float r = std::fmod(x[k], 1.0f);
    if (r <= lo)
      r = r + 1.0f;
    else if (r > 0.5f)
      r = r - 1.0f;
    x[k] = r;
  }
}

bool rcpmp1(const float* x, const float* y) {
  const std::int32_t idm = crystal::getidm();
  const std::int32_t nv = records::cctr.nctr + 1;  // the zero vector first
  for (std::int32_t v = 0; v < nv; ++v) {
    const float* t = &records::cctr.vctr[6 * v];
    bool same = true;
    for (std::int32_t k = 0; k < idm && same; ++k) {
      const float d = std::fmod(std::fabs(x[k] - y[k] - t[k]) + crystal::symtol / 2, 1.0f);
      same = d <= crystal::symtol;
    }
    if (same) return true;
  }
  return false;
}

namespace {

// Operator (n, q) maps x onto y: one term of iequiv0.
bool mapsonto(const float* x, const float* y, std::int32_t n, std::int32_t q) {
  float xr[6];
  crystal::getrx(x, xr, n, q);
  reduc(xr);
  return rcpmp1(xr, y);
}

}  // namespace

std::int32_t iequiv0(const float* x, const float* y) {
  const std::int32_t nsymo = crystal::getnsymo();
  const std::int32_t icent = crystal::geticent();
  for (std::int32_t n = 1; n <= nsymo; ++n)
    for (std::int32_t q = 0; q <= icent; ++q)
      if (mapsonto(x, y, n, q)) return 1;
  return 0;
}

// The count, the peak itself and one code per operator tried.
std::int32_t eqstride() { return crystal::getnsymo() * (crystal::geticent() == 1 ? 2 : 1) + 2; }

void sitesy1(std::int32_t na, float* mpl, const float* xa, std::int32_t* isk, std::int32_t* irs) {
  const std::int32_t nsymo = crystal::getnsymo();
  const std::int32_t icent = crystal::geticent();
  // Each list takes at most one code per operator tried.
  const std::int32_t w = eqstride();
  std::vector<float> pos(6 * std::size_t(w));
  for (std::int32_t a = 0; a < na; ++a) {
    const float* x = &xa[6 * a];
    std::int32_t* eq = &isk[w * a];
    std::int32_t* ss = &irs[w * a];
    std::copy(x, x + 6, pos.begin());
    std::int32_t neq = 1, nss = 0;
    eq[1] = 1;
    for (std::int32_t q = 0; q <= icent; ++q) {
      for (std::int32_t n = 1; n <= nsymo; ++n) {
        float xr[6];
        std::copy(x, x + 6, xr);
        crystal::getrx(x, xr, n, q);
        reduc(xr);
        const std::int32_t code = q == 0 ? n : n + nsymo;
        bool known = false;
        for (std::int32_t e = 0; e < neq && !known; ++e) known = rcpmp1(xr, &pos[6 * e]);
        if (!known) {
          std::copy(xr, xr + 6, &pos[6 * neq]);
          eq[++neq] = code;
        }
        if (rcpmp1(xr, x)) ss[++nss] = code;
      }
    }
    eq[0] = neq;
    ss[0] = nss;
    mpl[a] = 1.0f;
  }
  textio::wfree({item("site symmetry group")});
  for (std::int32_t a = 0; a < na; ++a) wtcodes(a + 1, &irs[w * a]);
  textio::wfree({item("equivalent position")});
  for (std::int32_t a = 0; a < na; ++a) wtcodes(a + 1, &isk[w * a]);
  textio::wfree({item("multiplicity")});
  for (std::int32_t a = 0; a < na; ++a)
    textio::wfmt("(a,i4,a,f10.5)", {item("atom"), item(a + 1), item("  "), item(mpl[a])});
}

void indatm(std::int32_t npk, const float* x, const float* h) {
  textio::wfree({item("number of peaks "), item(npk)});
  const std::int32_t idm = crystal::getidm();
  auto& p = peaks;
  p.na = 0;
  p.xa.clear();
  p.ha.clear();
  std::vector<char> taken(npk, 0);
  Orbits orbits;
  const bool fast = orbits.build(npk, x);
  for (std::int32_t i = 0; i < npk; ++i) {
    if (taken[i]) continue;
    ++p.na;
    const float* rep = &x[6 * i];
    p.xa.insert(p.xa.end(), rep, rep + 6);
    p.ha.push_back(h[i]);
    taken[i] = 1;
    // Earlier peaks are all taken already: each is a representative or
    // equivalent to one.
    if (fast) {
      // iequiv0 holds when any one operator maps the peak onto the
      // representative: the one that found it is tried first.
      orbits.candidates(rep, [&](std::int32_t k, std::int32_t n, std::int32_t q) {
        if (k > i && !taken[k] &&
            (mapsonto(&x[6 * k], rep, n, q) || iequiv0(&x[6 * k], rep) == 1))
          taken[k] = 1;
      });
    } else {
      for (std::int32_t k = i + 1; k < npk; ++k)
        if (!taken[k] && iequiv0(&x[6 * k], rep) == 1) taken[k] = 1;
    }
  }
  const std::int32_t na = p.na;
  textio::wfree({item("number of independent peaks "), item(na)});
  const std::size_t w = std::size_t(eqstride());
  p.isk.assign(std::size_t(na) * w, 0);
  p.irs.assign(std::size_t(na) * w, 0);
  p.mpl.assign(na, 0.0f);
  sitesy1(na, p.mpl.data(), p.xa.data(), p.isk.data(), p.irs.data());
  textio::wfree({item("  no  multpl. peak     coordinates")});
  const std::vector<std::int32_t> perm = pkorder();
  std::vector<textio::Item> line;
  for (std::int32_t r = 0; r < na; ++r) {
    const std::int32_t c = perm[r];
    line.clear();
    line.push_back(item(r + 1));
    line.push_back(item(p.isk[std::size_t(c) * w]));
    line.push_back(item(p.ha[c]));
    for (std::int32_t k = 0; k < idm; ++k) line.push_back(item(p.xa[6 * c + k]));
    textio::wfmt("(i4,1x,i4,1x,f10.2,6f10.5)", line);
  }
}

std::vector<std::int32_t> pkorder() {
  const auto& p = peaks;
  const std::int32_t na = p.na;
  std::vector<std::int32_t> perm(na);
  if (na <= 0) return perm;
  std::vector<float> v(p.ha);
  std::vector<std::int32_t> stack(2 * std::size_t(na) + 2);
  numeric::qsortd(v.data(), stack.data(), perm.data(), na);
  for (auto& c : perm) --c;
  return perm;
}

void pkequivs(const float* x, std::vector<float>& out) {
  const std::int32_t idm = crystal::getidm();
  const std::int32_t nsymo = crystal::getnsymo(), icent = crystal::geticent();
  const std::int32_t ncnt = records::cctr.nctr + 1;
  for (std::int32_t q = 0; q <= icent; ++q)
    for (std::int32_t n = 1; n <= nsymo; ++n)
      for (std::int32_t t = 0; t < ncnt; ++t) {
        float y[6] = {};
        crystal::getrx(x, y, n, q);
        for (std::int32_t g = 0; g < idm; ++g) y[g] += records::cctr.vctr[g + 6 * t];
        out.insert(out.end(), y, y + 6);
      }
}

void pksearchnd(const float* map, float pkmin) {
  if (pkmin == 0.0f) return;
  const std::int32_t nt = getnt();
  const std::int32_t idm = crystal::getidm();
  const auto& hm = records::chmax.hmax;
  const auto& mm = records::cmm.mm;
  textio::wfree({item("nt in pksearchnd"), item(nt)});
  textio::wfmt("(a,6i4)", {item("hmax in pksearchnd"), item(hm[0]), item(hm[1]), item(hm[2]),
                           item(hm[3]), item(hm[4]), item(hm[5])});
  textio::wfree({item("idm in pksearchnd"), item(idm)});

  const float pkmax = largest(map, nt);
  const float threshold = pkmax * pkmin;
  const bool absolute = control::mapkind().difference;

  // Bytes per peak: its place in the list and as an independent peak.
  const std::int64_t perpeak = 28 + 32 + 8 * std::int64_t{eqstride()};
  auto& pk = peaks;
  pk.npk = 0;
  pk.x.clear();
  pk.h.clear();
  pk.na = 0;

  // Neighbour offsets of one point, built axis by axis: 3^idm entries.
  std::int32_t nnb = 1;
  for (std::int32_t k = 0; k < idm; ++k) nnb *= 3;
  std::vector<std::int32_t> off(nnb);
  std::int32_t c[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t count = 0;
  const std::int32_t h0 = hm[0];
  // Row by row along axis 1: most points fail the test value at once, and
  // only the candidates need their coordinates and neighbourhood.
  for (std::int32_t row = 0; row < nt; row += h0) {
    const bool candidates = anyabove(map + row, h0, threshold, absolute);
    for (std::int32_t c0 = 0; candidates && c0 < h0; ++c0) {
      const std::int32_t p = row + c0;
      const float v = map[p];
      const float t = absolute ? std::fabs(v) : v;
      if (!(t > threshold)) continue;
      // A value of 0 is never rejected by its neighbours.
      bool ispeak = true;
      if (v != 0.0f) {
        c[0] = c0;
        std::int32_t len = 1;
        off[0] = p;
        for (std::int32_t k = 0; k < idm; ++k) {
          const std::int32_t s = mm[k];
          const std::int32_t dn = c[k] == 0 ? (hm[k] - 1) * s : -s;
          const std::int32_t up = c[k] == hm[k] - 1 ? -(hm[k] - 1) * s : s;
          for (std::int32_t i = 0; i < len; ++i) {
            off[len + i] = off[i] + dn;
            off[2 * len + i] = off[i] + up;
          }
          len *= 3;
        }
        if (v > 0.0f) {
          for (std::int32_t i = 1; i < nnb && ispeak; ++i) ispeak = !(map[off[i]] > v);
        } else {
          for (std::int32_t i = 1; i < nnb && ispeak; ++i) ispeak = !(map[off[i]] < v);
        }
      }
      if (ispeak) {
        // The lists grow with the peaks; at each doubling the memory they
        // would take as independent peaks is checked.
        if (++count >= 65536 && (count & (count - 1)) == 0)
          control::checkmemory(std::int64_t(count) * perpeak,
                               std::to_string(count) + " peaks above pkmin=",
                               "a larger pkmin finds fewer");
        float x[6];
        gridcrd(p, x);
        pk.x.insert(pk.x.end(), x, x + 6);
        pk.h.push_back(v);
      }
    }
    for (std::int32_t k = 1; k < idm; ++k) {
      if (++c[k] < hm[k]) break;
      c[k] = 0;
    }
  }
  pk.npk = count;
  textio::wfree({item("num="), item(count)});
  if (count > 0) indatm(count, pk.x.data(), pk.h.data());
}

void getpeakcrd(const float* map, float* xmn, float* xmx) {
  const std::int32_t nt = getnt();
  std::int32_t jmn = 0, jmx = 0;
  // The extreme values first, in eight independent running extremes; then
  // the first index holding each (a later equal value never replaces an
  // earlier one). A NaN at index 0 is never replaced.
  if (map[0] == map[0]) {
    float mn[8], mx[8];
    std::fill_n(mn, 8, map[0]);
    std::fill_n(mx, 8, map[0]);
    std::int32_t p = 0;
    for (; p + 8 <= nt; p += 8) {
#pragma GCC unroll 8
      for (int l = 0; l < 8; ++l) {
        mn[l] = std::min(mn[l], map[p + l]);
        mx[l] = std::max(mx[l], map[p + l]);
      }
    }
    for (; p < nt; ++p) {
      mn[0] = std::min(mn[0], map[p]);
      mx[0] = std::max(mx[0], map[p]);
    }
    for (int l = 1; l < 8; ++l) {
      mn[0] = std::min(mn[0], mn[l]);
      mx[0] = std::max(mx[0], mx[l]);
    }
    while (!(map[jmn] == mn[0])) ++jmn;
    while (!(map[jmx] == mx[0])) ++jmx;
  }
  std::fill_n(xmn, 6, 0.0f);
  std::fill_n(xmx, 6, 0.0f);
  gridcrd(jmn, xmn);
  gridcrd(jmx, xmx);
}

}  // namespace ssmem::fourier
