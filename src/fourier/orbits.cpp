// The independent density xr0 spread over the whole grid through the
// orbits of the independent points, and taken back from it.
#include "fourier/maps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "control/mapkind.h"
#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "control/stop.h"
#include "crystal/lattice.h"
#include "crystal/symmetry.h"
#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/reflections.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "numeric/large.h"
#include "numeric/parallel.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace {

using textio::item;

}  // namespace

// For every grid point, the independent point whose value the expansion
// leaves there (the last store of the operator scatter), or -1. Built
// once per grid, list and group; every later expansion is then a
// sequential gather instead of a scatter over the whole grid.
// With the centre, every store at x is followed by the same independent
// point's store at -x, so the map at -x is the map at x: only h(1) = 0 ..
// hmax(1)/2 is kept (half: true), rows of hmax(1)/2 + 1.
// all: every independent point has a place in orb, so the gather reads
// every value.
struct OrbitMap {
  std::vector<std::int32_t> key;
  std::vector<std::int32_t> scratch;  // the key asked: no allocation once warm
  std::vector<std::int32_t> orb;
  bool half = false;
  bool all = false;
  bool identity = false;  // every point its own (P1): the gather is a copy
  // Where the points along the whole rows mostly follow one another
  // (k, k+1, ... or k, k-1, ...), the map is kept as such runs instead of
  // orb: the runs of row r are rowat(r) .. rowat(r+1)-1, each its first
  // point (-1: none) and its length, negative when the points go down.
  bool runs = false;
  std::vector<std::int32_t> rowat, rk, rlen;
};

void MemoFree::operator()(OrbitMap* p) const { delete p; }

namespace {

// What the orbits are of: the grid, the operators, the independent points.
struct OrbitsOn {
  const GridGeometry& g;
  const GridSymmetry& s;
  const std::int32_t* indx;
  std::int32_t ntx0;
};

// The runs of one whole row of f(x), x = 0 .. n1-1: run(k, len).
template <class F, class Run>
void rowruns(F f, std::int64_t n1, Run run) {
  std::int64_t x = 0;
  while (x < n1) {
    const std::int32_t k = f(x);
    std::int64_t len = 1;
    if (k < 0) {
      while (x + len < n1 && f(x + len) < 0) ++len;
      run(-1, len);
    } else {
      const std::int32_t step = x + 1 < n1 && f(x + 1) == k - 1 ? -1 : 1;
      while (x + len < n1 && f(x + len) >= 0 && f(x + len) == k + step * len) ++len;
      run(k, step * len);
    }
    x += len;
  }
}

void orbitkey(const OrbitsOn& on, std::vector<std::int32_t>& key) {
  const std::int32_t nsymo = on.s.nsymo();
  key.assign({on.g.nt(), on.ntx0, on.g.idm, nsymo, on.s.icent});
  key.insert(key.end(), on.g.hmax.begin(), on.g.hmax.end());
  for (std::int32_t n = 0; n < nsymo; ++n) {
    const auto& r = on.s.rot[std::size_t(n)];
    key.insert(key.end(), r.begin(), r.end());
    key.insert(key.end(), on.s.itt[std::size_t(n)].begin(), on.s.itt[std::size_t(n)].end());
  }
}

// An operator in the order of the expansion (n outer, inversion inner), as
// integer rows and grid translation, negated under the inversion.
struct Op {
  std::int32_t r[36];
  std::int32_t t[6];
};

// The stores of the expansion, in its order: independent point outer,
// operator inner, so that a later store wins as it does on the grid. Pairs:
// every second operator is the one before under the inversion, whose image
// is the negative of the image just computed.
template <int IDM, bool Pairs, class Store>
void scatter(Store store, const std::vector<Op>& ops, const GridGeometry& g,
             const std::int32_t* indx, std::int32_t ntx0, const std::int32_t* mmax,
             std::int32_t lim1) {
  const std::int32_t* hmax = g.hmax.data();
  std::int32_t hm[IDM], mm[IDM];  // locals: the stores below cannot change them
  std::copy(hmax, hmax + IDM, hm);
  std::copy(mmax, mmax + IDM, mm);
  const std::size_t nops = ops.size();
  for (std::int32_t k = 0; k < ntx0; ++k) {
    std::int32_t x[6];
    g.itoxyz(indx[k], x);
    for (std::size_t o = 0; o < nops; o += Pairs ? 2 : 1) {
      const Op& op = ops[o];
      std::int32_t j = 0, x1 = 0, jn = 0, xn1 = 0;
#pragma GCC unroll 6
      for (int i = 0; i < IDM; ++i) {
        std::int32_t v = op.t[i];
#pragma GCC unroll 6
        for (int c = 0; c < IDM; ++c) v += op.r[i * 6 + c] * x[c];
        // Mostly within one cell of the range; the remainder otherwise.
        if (v < 0) v += hm[i];
        else if (v >= hm[i]) v -= hm[i];
        if (v < 0 || v >= hm[i]) {
          v %= hm[i];
          if (v < 0) v += hm[i];
        }
        const std::int32_t vn = v == 0 ? 0 : hm[i] - v;
        if (i == 0) x1 = v, xn1 = vn;
        j += v * mm[i];
        jn += vn * mm[i];
      }
      if (x1 < lim1) store(j, k);
      if (Pairs && xn1 < lim1) store(jn, k);
    }
  }
}

// The same stores when every row of every operator holds a single entry 1
// or -1 (the operators of the ordinary space groups): each image component
// comes from one coordinate, and a table per operator and component gives
// its share of j and of the j of the negative image, for every coordinate.
// The share of an x(1) >= lim1 keeps the sum negative. False, and nothing
// stored, for other operators. anyorder: no two independent points share
// an image, so that the stores may come in any order.
template <int IDM, bool Pairs, class Store>
bool scattermono(Store store, const std::vector<Op>& ops, const GridGeometry& g,
                 const std::int32_t* indx, std::int32_t ntx0, const std::int32_t* mmax,
                 std::int32_t lim1, bool anyorder) {
  const std::int32_t* hmax = g.hmax.data();
  struct Share {
    std::int32_t j, jn;
  };
  const std::size_t step = Pairs ? 2 : 1;
  const std::size_t nimg = ops.size() / step;
  std::vector<int> src(nimg * IDM);
  std::vector<std::size_t> base(nimg * IDM);
  std::vector<Share> shares;
  for (std::size_t p = 0; p < nimg; ++p) {
    const Op& op = ops[p * step];
    for (int c = 0; c < IDM; ++c) {
      int from = -1;
      for (int r = 0; r < IDM; ++r) {
        const std::int32_t a = op.r[c * 6 + r];
        if (a == 0) continue;
        if (from >= 0 || (a != 1 && a != -1)) return false;
        from = r;
      }
      if (from < 0) return false;
      src[p * IDM + c] = from;
      base[p * IDM + c] = shares.size();
      auto share = [&](std::int32_t u) { return c == 0 && u >= lim1 ? -(1 << 30) : u * mmax[c]; };
      for (std::int32_t x = 0; x < hmax[from]; ++x) {
        std::int64_t v = (std::int64_t{op.r[c * 6 + from]} * x + op.t[c]) % hmax[c];
        if (v < 0) v += hmax[c];
        const std::int32_t w = static_cast<std::int32_t>(v);
        shares.push_back({share(w), share(w == 0 ? 0 : hmax[c] - w)});
      }
    }
  }
  std::vector<const Share*> rows(nimg * IDM);
  for (std::size_t q = 0; q < rows.size(); ++q) rows[q] = shares.data() + base[q];
  if (anyorder) {
    // Operator outer, points inner, in blocks of points: one operator's
    // images of neighbouring points are neighbours on the grid, and the
    // lines they fill stay in the cache until the next points fill them
    // further (point outer, each store meets a line of its own).
    constexpr std::int32_t block = 1 << 16;
    std::vector<std::int32_t> xs(static_cast<std::size_t>(IDM) *
                                 static_cast<std::size_t>(std::min(ntx0, block)));
    for (std::int32_t k0 = 0; k0 < ntx0; k0 += block) {
      const std::int32_t nb = std::min(block, ntx0 - k0);
      for (std::int32_t k = 0; k < nb; ++k) {
        std::int32_t x[6];
        g.itoxyz(indx[k0 + k], x);
        for (int c = 0; c < IDM; ++c) xs[std::size_t(c) * nb + k] = x[c];
      }
      for (std::size_t p = 0; p < nimg; ++p) {
        const Share* r[IDM];
        const std::int32_t* from[IDM];
        for (int c = 0; c < IDM; ++c) {
          r[c] = rows[p * IDM + c];
          from[c] = xs.data() + std::size_t(src[p * IDM + c]) * nb;
        }
        for (std::int32_t k = 0; k < nb; ++k) {
          std::int32_t j = 0, jn = 0;
#pragma GCC unroll 6
          for (int c = 0; c < IDM; ++c) {
            const Share& s = r[c][from[c][k]];
            j += s.j;
            jn += s.jn;
          }
          if (j >= 0) store(j, k0 + k);
          if (Pairs && jn >= 0) store(jn, k0 + k);
        }
      }
    }
    return true;
  }
  for (std::int32_t k = 0; k < ntx0; ++k) {
    std::int32_t x[6];
    g.itoxyz(indx[k], x);
    for (std::size_t p = 0; p < nimg; ++p) {
      const Share* const* rp = &rows[p * IDM];
      const int* sp = &src[p * IDM];
      std::int32_t j = 0, jn = 0;
#pragma GCC unroll 6
      for (int c = 0; c < IDM; ++c) {
        const Share& s = rp[c][x[sp[c]]];
        j += s.j;
        jn += s.jn;
      }
      if (j >= 0) store(j, k);
      if (Pairs && jn >= 0) store(jn, k);
    }
  }
  return true;
}

template <bool Pairs, class Store>
void scatterops(Store store, const std::vector<Op>& ops, const GridGeometry& g,
                const std::int32_t* ix, std::int32_t n, const std::int32_t* mm,
                std::int32_t lim1, bool anyorder) {
  bool done = false;
  switch (g.idm) {
    case 3: done = scattermono<3, Pairs>(store, ops, g, ix, n, mm, lim1, anyorder); break;
    case 4: done = scattermono<4, Pairs>(store, ops, g, ix, n, mm, lim1, anyorder); break;
    case 5: done = scattermono<5, Pairs>(store, ops, g, ix, n, mm, lim1, anyorder); break;
    default: done = scattermono<6, Pairs>(store, ops, g, ix, n, mm, lim1, anyorder); break;
  }
  if (done) return;
  switch (g.idm) {
    case 3: scatter<3, Pairs>(store, ops, g, ix, n, mm, lim1); break;
    case 4: scatter<4, Pairs>(store, ops, g, ix, n, mm, lim1); break;
    case 5: scatter<5, Pairs>(store, ops, g, ix, n, mm, lim1); break;
    default: scatter<6, Pairs>(store, ops, g, ix, n, mm, lim1); break;
  }
}

// store(j, k) for every image of every independent point k (grid index
// ix[k], k < n) under the operators s on the grid g, in the order of the
// expansion: j = sum of x(i) mm(i) over the images with x(1) < lim1.
template <class Store>
void scatterall(Store store, const GridGeometry& g, const GridSymmetry& s,
                const std::int32_t* ix, std::int32_t n, const std::int32_t* mm,
                std::int32_t lim1) {
  const std::int32_t icent = s.icent;
  const std::int32_t idm = g.idm;
  std::vector<Op> ops;
  for (std::int32_t k = 0; k < s.nsymo(); ++k) {
    const std::int32_t* r = s.rot[std::size_t(k)].data();
    for (std::int32_t q = 0; q <= icent; ++q) {
      Op op{};
      const std::int32_t sg = q == 1 ? -1 : 1;
      for (std::int32_t i = 0; i < idm; ++i) {
        for (std::int32_t j = 0; j < idm; ++j) op.r[i * 6 + j] = sg * r[i + 6 * j];
        op.t[i] = sg * s.itt[std::size_t(k)][std::size_t(i)];
      }
      ops.push_back(op);
    }
  }
  // The operators a group of their own (no centring translation joins
  // them) whose first is the identity: the independent points, one per
  // orbit, then have images of their own.
  bool anyorder = s.centrings.size() <= 1 && !ops.empty();
  for (std::int32_t i = 0; anyorder && i < idm; ++i) {
    anyorder = ops[0].t[i] == 0;
    for (std::int32_t c = 0; anyorder && c < idm; ++c) anyorder = ops[0].r[i * 6 + c] == (i == c);
  }
  if (icent == 1) {
    scatterops<true>(store, ops, g, ix, n, mm, lim1, anyorder);
  } else {
    scatterops<false>(store, ops, g, ix, n, mm, lim1, anyorder);
  }
}

// The trivial group: operator 1 the identity without translation, no
// other, no centre, as many independent points as grid points.
bool trivialgroup(const OrbitsOn& on) {
  if (on.s.icent == 1 || on.s.nsymo() != 1 || on.ntx0 != on.g.nt()) return false;
  const std::int32_t idm = on.g.idm;
  for (std::int32_t i = 0; i < idm; ++i) {
    if (on.s.itt[0][std::size_t(i)] != 0) return false;
    for (std::int32_t j = 0; j < idm; ++j)
      if (on.s.rot[0][std::size_t(i + 6 * j)] != (i == j ? 1 : 0)) return false;
  }
  return true;
}

bool isp1(const OrbitsOn& on) {
  if (!trivialgroup(on)) return false;
  // Asked at every attempt: a block at a time without a branch per point,
  // which the compiler turns into vector compares.
  const std::int32_t nt = on.ntx0;
  constexpr std::int32_t block = 4096;
  const std::int32_t* x = on.indx;
  std::int32_t k0 = 0;
  for (; k0 + block <= nt; k0 += block) {
    std::int32_t d = 0;
    for (std::int32_t k = 0; k < block; ++k) d |= x[k0 + k] ^ (k0 + k);
    if (d != 0) return false;
  }
  for (std::int32_t k = k0; k < nt; ++k)
    if (x[k] != k) return false;
  return true;
}

// The trivial group with the independent points 0, 1, ..., nt-1.
bool ownpoints(const OrbitsOn& on) {
  if (!trivialgroup(on)) return false;
  std::atomic<bool> in{true};
  const std::int32_t* ix = on.indx;
  numeric::parallelrange(on.ntx0, 1 << 16, [&](std::int64_t k0, std::int64_t k1) {
    for (std::int64_t k = k0; k < k1 && in.load(std::memory_order_relaxed); ++k)
      if (ix[k] != k) in.store(false);
  });
  return in.load();
}

const OrbitMap& orbitmap(const OrbitsOn& on, Workspace& ws) {
  if (!ws.orbits) ws.orbits.reset(new OrbitMap);
  OrbitMap& m = *ws.orbits;
  std::vector<std::int32_t>& key = m.scratch;
  orbitkey(on, key);
  // The key of the map ends with the independent points, compared in place.
  const std::int32_t* ix = on.indx;
  const std::int32_t ntx0 = on.ntx0;
  const std::size_t nk = key.size();
  // P1 (one operator, the identity, every grid point its own independent
  // point in order): the gather is a copy, and neither the map nor a copy
  // of the points is held, which there would each take a grid of their own.
  if (isp1(on)) {
    if (!(m.identity && m.key == key)) {
      std::vector<std::int32_t> k;
      k.swap(key);
      m = OrbitMap{};
      m.identity = m.all = true;
      m.key = k;
      m.scratch.swap(k);
    }
    return m;
  }
  if (!m.key.empty() && m.key.size() == nk + std::size_t(ntx0) &&
      std::equal(key.begin(), key.end(), m.key.begin()) &&
      numeric::parallelequal(m.key.data() + nk, ix, ntx0))
    return m;
  key.insert(key.end(), ix, ix + ntx0);
  m.runs = false;
  m.rowat.clear();
  m.rk.clear();
  m.rlen.clear();
  if (ownpoints(on)) {
    // Every point its own independent point (P1): the gather is a copy,
    // and no map is made.
    m.half = false;
    m.all = m.identity = true;
    std::vector<std::int32_t>().swap(m.orb);
    m.key.swap(key);
    return m;
  }
  const GridGeometry& g = on.g;
  const std::int32_t n1 = g.hmax[0];
  m.half = on.s.icent == 1;
  const std::int32_t w = m.half ? n1 / 2 + 1 : n1;
  std::int32_t mm[6];
  for (int i = 0; i < 6; ++i) mm[i] = i == 0 ? 1 : w * (g.mm[std::size_t(i)] / n1);
  m.orb.assign(static_cast<std::size_t>(w) * (g.nt() / n1), -1);
  std::int32_t* orb = m.orb.data();
  scatterall([orb](std::int32_t j, std::int32_t k) { orb[j] = k; }, g, on.s, on.indx, on.ntx0, mm,
             w);
  std::vector<bool> seen(static_cast<std::size_t>(ntx0));
  std::size_t nseen = 0;
  for (std::int32_t k : m.orb) {
    if (k < 0 || seen[k]) continue;
    seen[k] = true;
    ++nseen;
  }
  m.all = nseen == seen.size();
  m.identity = !m.half && m.orb.size() == seen.size();
  for (std::size_t j = 0; m.identity && j < m.orb.size(); ++j) m.identity = m.orb[j] == std::int32_t(j);
  if (!m.identity) {
    const std::int64_t rows = g.nt() / n1;
    const Mirror mirror(g);
    auto whole = [&](std::int64_t r) {
      const std::int32_t* a = orb + std::int64_t(w) * r;
      const std::int32_t* b = m.half ? orb + std::int64_t(w) * mirror(r) : a;
      return [a, b, w, n1](std::int64_t x) { return x < w ? a[x] : b[n1 - x]; };
    };
    std::int64_t nruns = 0;
    for (std::int64_t r = 0; r < rows; ++r)
      rowruns(whole(r), n1, [&](std::int32_t, std::int64_t) { ++nruns; });
    // Worth it when the runs take at most half the room of orb.
    if (8 * nruns + 4 * (rows + 1) <= 2 * std::int64_t(m.orb.size())) {
      m.rowat.reserve(std::size_t(rows + 1));
      m.rk.reserve(std::size_t(nruns));
      m.rlen.reserve(std::size_t(nruns));
      for (std::int64_t r = 0; r < rows; ++r) {
        m.rowat.push_back(std::int32_t(m.rk.size()));
        rowruns(whole(r), n1, [&](std::int32_t k, std::int64_t len) {
          m.rk.push_back(k);
          m.rlen.push_back(std::int32_t(len));
        });
      }
      m.rowat.push_back(std::int32_t(m.rk.size()));
      m.runs = true;
      std::vector<std::int32_t>().swap(m.orb);
    }
  }
  m.key.swap(key);  // one copy of the points held, not two
  return m;
}

void negativestop(const OrbitsOn& on, const float* xr0, std::ostream& os) {
  for (std::int32_t k = 0; k < on.ntx0; ++k) {
    const float x0 = xr0[k];
    if (x0 < 0.0f) {
      std::int32_t x[6];
      on.g.itoxyz(on.indx[k], x);
      textio::wfree(os, std::initializer_list<textio::Item>{item("x0="), item(x0)});
      textio::wfree(os, std::initializer_list<textio::Item>{
                            item("xyz="), item(x[0]), item(x[1]), item(x[2]), item(x[3]),
                            item(x[4]), item(x[5])});
      // As quit, the line on os.
      const char* const why = "electron density is negative";
      textio::wfree(os, std::initializer_list<textio::Item>{item(why)});
      control::stop(control::Exit::refused, why);
    }
  }
}

void expandon(const OrbitsOn& on, const float* xr0, Workspace& w, std::ostream& os);

}  // namespace

void getbrfromxr0() {
  const std::int32_t nt = getnt();
  auto& g = records::abcdri;
  const auto& a = records::abcdri0;
  const float* xr0 = a.xr0.data();
  float* re = g.re.data();
  const GridGeometry grid = gridofrecords();
  const GridSymmetry sym = symmetryofrecords();
  const OrbitsOn on{grid, sym, a.indx.data(), a.ntx0};
  if (!control::mapkind().mem) {
    // Expanded once: the values are scattered directly, without the orbit
    // map a MEM run reuses every cycle.
    // With the centre only h(1) = 0 .. hmax(1)/2 is stored; the rest is
    // the value at -x, as in the half orbit map below.
    const std::int64_t n1 = records::chmax.hmax[0];
    const bool half = crystal::geticent() == 1;
    const std::int64_t n1h = half ? n1 / 2 + 1 : n1;
    // Cleared where the stores fall; the mirror below fills the rest.
    numeric::parallelrange(nt / n1, std::max<std::int64_t>(1, 65536 / n1),
                           [&](std::int64_t r0, std::int64_t r1) {
      for (std::int64_t r = r0; r < r1; ++r) std::fill_n(re + n1 * r, n1h, 0.0f);
    });
    scatterall([re, xr0](std::int32_t j, std::int32_t k) { re[j] = xr0[k]; }, grid, sym,
               a.indx.data(), a.ntx0, records::cmm.mm.data(), static_cast<std::int32_t>(n1h));
    if (!half) return;
    const Mirror mirror(grid);
    numeric::parallelrange(nt / n1, std::max<std::int64_t>(1, 65536 / n1),
                           [&](std::int64_t r0, std::int64_t r1) {
      for (std::int64_t r = r0; r < r1; ++r) {
        const float* b = re + n1 * mirror(r);
        float* out = re + n1 * r;
        for (std::int64_t x = n1h; x < n1; ++x) out[x] = b[n1 - x];
      }
    });
    return;
  }
  // The run's memos, the grid's map lent.
  Workspace& w = runworkspace();
  w.map.swap(g.re);
  try {
    expandon(on, xr0, w, textio::listing());
  } catch (...) {
    w.map.swap(g.re);
    throw;
  }
  w.map.swap(g.re);
}

void getbrfromxr0(const MapData& d, const float* xr0, Workspace& w, std::ostream& os) {
  expandon({d.grid, d.sym, d.points.indx.data(), d.points.ntx0()}, xr0, w, os);
}

namespace {

using bits32 = std::uint32_t __attribute__((may_alias));

// The rows r0 .. r1-1 of the grid (n1 points each) from the values x0 at
// the independent points, moved as bits, to out (row r0 first); returns
// the OR of the bits read (its sign bit: a negative value).
std::uint32_t spreadrows(const OrbitMap& m, const Mirror& mirror, std::int64_t n1,
                         const bits32* x0, bits32* out, std::int64_t r0, std::int64_t r1) {
  std::uint32_t bits = 0;
  if (m.runs) {
    const std::int32_t* at = m.rowat.data();
    const std::int32_t* rk = m.rk.data();
    const std::int32_t* rlen = m.rlen.data();
    for (std::int64_t r = r0; r < r1; ++r) {
      bits32* o = out + n1 * (r - r0);
      for (std::int32_t q = at[r]; q < at[r + 1]; ++q) {
        const std::int32_t k = rk[q], len = rlen[q];
        if (k < 0) {
          for (std::int32_t i = 0; i < len; ++i) o[i] = 0;
          o += len;
        } else if (len > 0) {
          const bits32* s = x0 + k;
          for (std::int32_t i = 0; i < len; ++i) {
            o[i] = s[i];
            bits |= s[i];
          }
          o += len;
        } else {
          const bits32* s = x0 + k;
          for (std::int32_t i = 0; i < -len; ++i) {
            o[i] = s[-i];
            bits |= s[-i];
          }
          o -= len;
        }
      }
    }
  } else if (!m.half) {
    const std::int32_t* orb = m.orb.data();
    const std::int64_t j0 = n1 * r0, j1 = n1 * r1;
    if (m.identity) {
      for (std::int64_t j = j0; j < j1; ++j) {
        out[j - j0] = x0[j];
        bits |= x0[j];
      }
    } else {
      for (std::int64_t j = j0; j < j1; ++j) {
        const std::uint32_t v = orb[j] >= 0 ? x0[orb[j]] : 0;
        out[j - j0] = v;
        bits |= v;
      }
    }
  } else {
    const std::int32_t* orb = m.orb.data();
    const std::int64_t n1h = n1 / 2 + 1;
    for (std::int64_t r = r0; r < r1; ++r) {
      const std::int32_t* a = orb + n1h * r;
      const std::int32_t* b = orb + n1h * mirror(r);
      bits32* o = out + n1 * (r - r0);
      for (std::int64_t x = 0; x < n1h; ++x) {
        const std::uint32_t v = a[x] >= 0 ? x0[a[x]] : 0;
        o[x] = v;
        bits |= v;
      }
      for (std::int64_t x = n1h; x < n1; ++x) {
        const std::uint32_t v = b[n1 - x] >= 0 ? x0[b[n1 - x]] : 0;
        o[x] = v;
        bits |= v;
      }
    }
  }
  return bits;
}

void expandon(const OrbitsOn& on, const float* xr0, Workspace& w, std::ostream& os) {
  const GridGeometry& grid = on.g;
  const std::int32_t nt = grid.nt();
  if (w.map.size() < std::size_t(nt)) numeric::resizelarge(w.map, nt);
  float* re = w.map.data();
  const OrbitMap& m = orbitmap(on, w);
  // A negative value stops the run at the first independent point that
  // holds one. When the gather reads every value, it ORs their bits per
  // block, and the points are searched only when a sign bit turns up.
  // The values are moved as bits.
  if (!m.all) negativestop(on, xr0, os);
  // im is no longer an input of the transforms: it is left as it is.
  const auto* x0 = reinterpret_cast<const bits32*>(xr0);
  auto* out = reinterpret_cast<bits32*>(re);
  const std::int64_t n1 = grid.hmax[0], rows = nt / n1;
  const std::int64_t grain = std::max<std::int64_t>(1, 65536 / n1);
  const Mirror mirror(grid);
  std::vector<std::uint32_t> signs(std::size_t((rows + grain - 1) / grain), 0);
  numeric::parallelrange(rows, grain, [&, x0, out](std::int64_t r0, std::int64_t r1) {
    signs[std::size_t(r0 / grain)] = spreadrows(m, mirror, n1, x0, out + n1 * r0, r0, r1);
  });
  if (m.all)
    for (std::uint32_t bits : signs)
      if (bits >> 31) negativestop(on, xr0, os);
}

// calcbrbiupdated on what on names; x is left as it is, the factor it
// waits for returned.
float updatedon(const OrbitsOn& on, const float* x, float dmin, float f0, bool normalize,
                Workspace& w, std::ostream& os) {
  if (w.map.size() < std::size_t(on.g.nt())) numeric::resizelarge(w.map, on.g.nt());
  const float* re = w.map.data();
  // When every grid point is its own independent point (P1), the grid
  // would be a copy of xr0: xr0 is transformed in place of it, by the
  // plans of the grid when it lies alike to 16 bytes (the alignment that
  // finds a plan, see fft.cpp), so with the same rounding.
  if (orbitmap(on, w).identity &&
      (reinterpret_cast<std::uintptr_t>(x) - reinterpret_cast<std::uintptr_t>(re)) % 16 == 0) {
    // dmin is that of this xr0: a negative value stops the run as the
    // expansion would, without a scan when there is none.
    if (!(dmin >= 0.0f)) negativestop(on, x, os);
    sfof(on.g, on.s, x, w);
  } else {
    // A large grid (in passes) is spread block by block where the
    // transform takes it, in the cache: the whole grid is never written
    // and read back. The map is then left as it was (the difference map).
    const OrbitMap& m = orbitmap(on, w);
    if (!m.all) negativestop(on, x, os);
    const auto* x0 = reinterpret_cast<const bits32*>(x);
    const std::int64_t n1 = on.g.hmax[0];
    const Mirror mirror(on.g);
    std::atomic<bool> negative{false};
    const RowSource rows = [&](std::int64_t r0, std::int64_t r1, float* to) {
      if (spreadrows(m, mirror, n1, x0, reinterpret_cast<bits32*>(to), r0, r1) >> 31)
        negative = true;
    };
    if (sfofrows(on.g, on.s, rows, w)) {
      if (m.all && negative) negativestop(on, x, os);
    } else {
      expandon(on, x, w, os);
      sfof(on.g, on.s, w.map.data(), w);
    }
  }
  return normalize ? rescalesf(on.g, f0, false, w, os) : 1.0f;
}

}  // namespace

void calcbrbiupdated(float f0) {
  if (!control::mapkind().mem) {
    calcbrbi(f0);
    return;
  }
  const GridGeometry grid = gridofrecords();
  const GridSymmetry sym = symmetryofrecords();
  auto& a = records::abcdri0;
  // The run's memos, the grid's arrays lent.
  Workspace& w = runworkspace();
  swapgrid(w);
  const bool normalize = control::mapkind().normalize;
  float s = 1.0f;
  try {
    s = updatedon({grid, sym, a.indx.data(), a.ntx0}, a.xr0.data(), getdmin(), f0, normalize, w,
                  textio::listing());
  } catch (...) {
    swapgrid(w);
    throw;
  }
  swapgrid(w);
  if (normalize) normala(s);
}

float calcbrbiupdated(const MapData& d, const float* x, float dmin, float f0, bool normalize,
                      Workspace& w, std::ostream& os) {
  return updatedon({d.grid, d.sym, d.points.indx.data(), d.points.ntx0()}, x, dmin, f0, normalize,
                   w, os);
}

std::vector<std::int32_t> orbitsof(const GridGeometry& g, const GridSymmetry& s,
                                   const IndependentPoints& p) {
  std::vector<std::int32_t> orb(std::size_t(g.nt()), -1);
  std::int32_t* o = orb.data();
  scatterall([o](std::int32_t j, std::int32_t k) { o[j] = k; }, g, s, p.indx.data(), p.ntx0(),
             g.mm.data(), g.hmax[0]);
  return orb;
}

void setxr0() {
  auto& a = records::abcdri0;
  const float* re = records::abcdri.re.data();
  if (static_cast<std::int32_t>(a.xr0.size()) < a.ntx0) a.xr0.resize(a.ntx0);
  for (std::int32_t k = 0; k < a.ntx0; ++k) a.xr0[k] = re[a.indx[k]];
}

}  // namespace ssmem::fourier
