/*
 * Converts between grid indices, grid coordinates and centred indices on a GridGeometry; applies
 * symmetry operators to indices; and builds the trivial P1 and P-1 point lists. The remaining
 * functions copy the grid, the symmetry, the independent points and the observations out of
 * process-wide records into caller-owned values. Index j runs with axis 1 fastest, through the
 * strides mm. The same hkltoj wrapping is used both by identity() and by callers mapping negated
 * or rotated indices back onto the grid.
 */
#include "fourier/mapdata.h"

#include <algorithm>
#include <cmath>

#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"

namespace ssmem::fourier {

namespace {

std::int32_t wrapto(std::int32_t v, std::int32_t n) {
  // C++ % keeps the sign of v, hence the shift: v = -1, n = 8 gives r = -1 and then 7.
  const std::int32_t r = v % n;
  return r < 0 ? r + n : r;
}

}  // namespace

GridGeometry GridGeometry::of(std::int32_t idm, const std::int32_t* hmax, float vol) {
  GridGeometry g;
  g.idm = idm;
  g.vol = vol;
  // With idm = 3 and hmax 4, 6, 8, the strides become 1, 4, 24, 192, 0, 0, 0, and nt = mm[3] =
  // 192.
  for (int k = 0; k < 6; ++k) g.hmax[std::size_t(k)] = k < idm ? hmax[k] : 1;
  g.mm[0] = 1;
  for (int k = 1; k <= 6; ++k)
    g.mm[std::size_t(k)] = k <= idm ? g.mm[std::size_t(k - 1)] * g.hmax[std::size_t(k - 1)] : 0;
  return g;
}

void GridGeometry::itoxyz(std::int32_t j, std::int32_t* x) const {
  for (int k = 1; k <= 6; ++k)
    x[k - 1] = k <= idm ? (j % mm[std::size_t(k)]) / mm[std::size_t(k - 1)] : 0;
}

void GridGeometry::itohkl(std::int32_t j, std::int32_t* h) const {
  itoxyz(j, h);
  for (int k = 0; k < idm; ++k)
    if (h[k] > hmax[std::size_t(k)] / 2) h[k] -= hmax[std::size_t(k)];
}

std::int32_t GridGeometry::hkltoj(const std::int32_t* h) const {
  std::int32_t j = 0;
  // Any integers are accepted, negative or past hmax; they wrap onto 0..hmax-1 per axis.
  for (int k = 0; k < idm; ++k) j += wrapto(h[k], hmax[std::size_t(k)]) * mm[std::size_t(k)];
  return j;
}

GridSymmetry GridSymmetry::identity(std::int32_t icent) {
  GridSymmetry s;
  std::array<std::int32_t, 36> r{};
  for (int i = 0; i < 6; ++i) r[std::size_t(i + 6 * i)] = 1;
  s.rot.push_back(r);
  s.trn.push_back({});
  s.itt.push_back({});
  s.icent = icent;
  return s;
}

void GridSymmetry::hr(const std::int32_t* h, std::int32_t* out, std::int32_t k, std::int32_t inv,
                      std::int32_t idm) const {
  const std::int32_t* r = rot[std::size_t(k - 1)].data();
  std::int32_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < idm; ++i) {
    std::int32_t acc = 0;
    for (int j = 0; j < idm; ++j) acc += h[j] * r[j + 6 * i];
    t[i] = inv == 1 ? -acc : acc;
  }
  for (int i = 0; i < 6; ++i) out[i] = t[i];
}

float GridSymmetry::yt(const std::int32_t* h, std::int32_t k, std::int32_t inv,
                       std::int32_t idm) const {
  const float* tr = trn[std::size_t(k - 1)].data();
  double t = 0.0;
  for (int i = 0; i < idm; ++i) t += static_cast<double>(h[i]) * static_cast<double>(tr[i]);
  if (inv != 0) t = -t;
  // fmod keeps the sign of t, so the shift lies strictly between -1 and 1 cycles.
  return static_cast<float>(std::fmod(t, 1.0));
}

IndependentPoints IndependentPoints::identity(const GridGeometry& g, std::int32_t icent) {
  IndependentPoints p;
  const std::int32_t nt = g.nt();
  if (icent != 1) {
    p.indx.resize(std::size_t(nt));
    for (std::int32_t j = 0; j < nt; ++j) p.indx[std::size_t(j)] = j;
  } else {
    std::vector<bool> met(std::size_t(nt), false);
    std::int32_t x[6];
    for (std::int32_t j = 0; j < nt; ++j) {
      if (met[std::size_t(j)]) continue;
      p.indx.push_back(j);
      g.itoxyz(j, x);
      // Entries beyond idm are 0 from itoxyz, so negating all six leaves them 0.
      for (int k = 0; k < 6; ++k) x[k] = -x[k];
      met[std::size_t(g.hkltoj(x))] = true;
    }
  }
  // In these trivial groups the reciprocal list is counted the same as the real one.
  p.ntf0 = p.ntx0();
  return p;
}

GridGeometry gridofrecords() {
  GridGeometry g;
  g.idm = records::cdim.idm;
  std::copy(records::chmax.hmax.begin(), records::chmax.hmax.end(), g.hmax.begin());
  std::copy(records::cmm.mm.begin(), records::cmm.mm.end(), g.mm.begin());
  g.vol = records::cvol.vol;
  std::copy(std::begin(records::ltccnt.ltccnt), std::end(records::ltccnt.ltccnt), g.cell.begin());
  // G and G* are matrices 2 and 5 of the matrix record.
  std::copy(std::begin(records::mtrtns.m[2]), std::end(records::mtrtns.m[2]), g.g.begin());
  std::copy(std::begin(records::mtrtns.m[5]), std::end(records::mtrtns.m[5]), g.gstar.begin());
  return g;
}

GridSymmetry symmetryofrecords() {
  GridSymmetry s;
  const std::int32_t nsymo = records::sym.nsymo;
  s.rot.resize(std::size_t(nsymo));
  s.trn.resize(std::size_t(nsymo));
  s.itt.resize(std::size_t(nsymo));
  for (std::int32_t k = 1; k <= nsymo; ++k) {
    const std::int32_t* r = &records::sym.irot[records::irotidx(1, 1, k, 1)];
    std::copy(r, r + 36, s.rot[std::size_t(k - 1)].begin());
    const float* t = &records::sym.trn[records::trnidx(1, k, 1)];
    std::copy(t, t + 6, s.trn[std::size_t(k - 1)].begin());
    s.itt[std::size_t(k - 1)] = records::sym1.itt[std::size_t(k - 1)];
  }
  s.icent = records::sym.icent;
  // At least one centring vector is kept, even when the record count is 0 or negative.
  const std::int32_t ncnt = std::max(records::cnct.ncnt, 1);
  s.centrings.assign(std::size_t(ncnt), {});
  for (std::int32_t v = 0; v < ncnt; ++v)
    std::copy(&records::cctr.vctr[6 * v], &records::cctr.vctr[6 * v] + 6,
              s.centrings[std::size_t(v)].begin());
  return s;
}

MapData mapdataofrecords() {
  MapData d;
  d.grid = gridofrecords();
  d.sym = symmetryofrecords();
  const auto& a = records::abcdri0;
  d.points.ntf0 = a.ntf0;
  // Only the first ntx0 entries of the record list are copied.
  d.points.indx.assign(a.indx.begin(), a.indx.begin() + a.ntx0);
  const auto& c = records::cfobs;
  // A negative count of observations is taken as none.
  const std::size_t n = std::size_t(std::max(records::cnind.nind, 0));
  d.obs.j.assign(c.j.begin(), c.j.begin() + std::ptrdiff_t(n));
  d.obs.a.assign(c.br.begin(), c.br.begin() + std::ptrdiff_t(n));
  d.obs.b.assign(c.bi.begin(), c.bi.begin() + std::ptrdiff_t(n));
  d.obs.sig.assign(c.sig.begin(), c.sig.begin() + std::ptrdiff_t(n));
  d.obs.f000 = records::tofofc.f000;
  return d;
}

}  // namespace ssmem::fourier
