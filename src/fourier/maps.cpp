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

using textio::item;

// Blocks of eight with a fixed count let the compiler use vector
// multiplies; each product is the same single-precision product.
void scale(float* v, std::int64_t n, float s) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8)
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) v[i + l] = v[i + l] * s;
  for (; i < n; ++i) v[i] = v[i] * s;
}

const std::int32_t* dims() { return records::chmax.hmax.data(); }

}  // namespace

void pscale(float* v, std::int64_t n, float s) {
  numeric::parallelrange(n, 1 << 16, [&](std::int64_t a, std::int64_t b) { scale(v + a, b - a, s); });
}

void mapxyz() {
  foldhalf();
  mapofhalf();
}

void mapofhalf() {
  rfftb(halfspectrum(), records::abcdri.re.data(), dims(), crystal::getidm());
  pscale(records::abcdri.re.data(), getnt(), 1.0f / control::getvol());
}

void xr0ofhalf() {
  rfftb(halfspectrum(), records::abcdri.re.data(), dims(), crystal::getidm());
  auto& a = records::abcdri0;
  const float* re = records::abcdri.re.data();
  const float s = 1.0f / control::getvol();
  if (static_cast<std::int32_t>(a.xr0.size()) < a.ntx0) a.xr0.resize(a.ntx0);
  for (std::int32_t k = 0; k < a.ntx0; ++k) a.xr0[k] = re[a.indx[k]] * s;
}

void maphkl() {
  getbrfromxr0();
  sfofmap();
}

void difxyz() {
  float s = 1.0f;
  difraw(s);
  pscale(records::abcdri.re.data(), getnt(), s);
}

void difraw(float& s) {
  setdf();
  rfftb(halfspectrum(), records::abcdri.re.data(), dims(), crystal::getidm());
  s = 1.0f / control::getvol();
}

void calcbrbi(float f0) {
  maphkl();
  rescalef0(f0, false);
}

namespace {

// The factor that scales A(000) = a to f0, listed on os.
float normfactor(float a, float f0, bool sizeonly, std::ostream& os) {
  float s = 0.0f;
  if (sizeonly) {
    s = a != 0.0f ? f0 / a : 1.0f;
    if (s < 0.0f) s = -s;
  } else {
    s = f0 / a;
  }
  textio::wfree(os, std::initializer_list<textio::Item>{item("normalization factor="), item(s)});
  return s;
}

}  // namespace

void rescalef0(float f0, bool sizeonly) {
  if (!control::mapkind().normalize) return;
  float a = 0.0f, b = 0.0f;
  getsf(0, a, b);
  const float s = normfactor(a, f0, sizeonly, textio::listing());
  normalb(s);
  normala(s);
}

float rescalesf(const GridGeometry& g, float f0, bool sizeonly, Workspace& w, std::ostream& os) {
  float a = 0.0f, b = 0.0f;
  getsf(g, w, 0, a, b);
  const float s = normfactor(a, f0, sizeonly, os);
  w.scales.push_back(s);
  return s;
}


Workspace& runworkspace() {
  static Workspace w;
  return w;
}

void swapgrid(Workspace& w) {
  auto& g = records::abcdri;
  w.map.swap(g.re);
  w.half.swap(g.hc);
  w.scales.swap(g.scales);
  std::swap(w.bzero, g.bzero);
}

void difraw(const MapData& d, const float* ac, const float* bc, Workspace& w) {
  setdf(d, ac, bc, w);
  if (w.map.size() < std::size_t(d.grid.nt())) numeric::resizelarge(w.map, d.grid.nt());
  rfftb(w.half.data(), w.map.data(), d.grid.hmax.data(), d.grid.idm);
}

void normalb(float s) { records::abcdri.scales.push_back(s); }

void normala(float s) {
  auto& a = records::abcdri0;
  pscale(a.xr0.data(), a.ntx0, s);
}

void extremes(const float* x, std::int64_t n, float& dmin, float& dmax) {
  if (n <= 0) {  // no independent point
    dmin = dmax = 0.0f;
    return;
  }
  // In locals: through the references every step would be a store and a
  // load (they might alias x).
  float lo = x[0], hi = x[0];
  for (std::int64_t k = 0; k < n; ++k) {
    lo = std::min(lo, x[k]);
    hi = std::max(hi, x[k]);
  }
  dmin = lo;
  dmax = hi;
}

void getdmx() {
  const auto& a = records::abcdri0;
  auto& d = records::cdmx;
  extremes(a.xr0.data(), a.xr0.empty() ? 0 : a.ntx0, d.dmin, d.dmax);
}

float getdmin() { return records::cdmx.dmin; }
float getdmax() { return records::cdmx.dmax; }

namespace {

// The coefficients of the synthesis over the group into the half spectrum
// hc (sized for d's grid).
void spreadsynthesis(const MapData& d, bool patterson, Workspace& w, float* hc) {
  const GridGeometry& g = d.grid;
  const Observations& o = d.obs;
  if (patterson && w.keepimages)
    setpattersonhalf(g, d.sym, o.j, hc, o.f000, o.a, o.b, w.images);
  else if (patterson)
    setpattersonhalf(g, d.sym, o.j, hc, o.f000, o.a, o.b);
  else if (w.keepimages)
    sethalf(g, d.sym, o.j, hc, o.f000, o.a, o.b, true, w.images);
  else
    sethalf(g, d.sym, o.j, hc, o.f000, o.a, o.b, true);
}

// The map (rows `stride` floats apart) at the independent points, scaled by
// 1/V, with its extremes.
Synthesis atpoints(const MapData& d, const float* map, std::int64_t stride) {
  const GridGeometry& g = d.grid;
  Synthesis r;
  const std::int32_t ntx0 = d.points.ntx0();
  r.xr0.resize(static_cast<std::size_t>(ntx0));
  const float s = 1.0f / g.vol;
  const std::int64_t n1 = g.hmax[0];
  // j / n1 as a multiply-high (exact for 32-bit indices): a P1 map is read
  // at every point.
  const std::uint64_t inv = ~std::uint64_t{0} / static_cast<std::uint64_t>(n1) + 1;
  for (std::int32_t k = 0; k < ntx0; ++k) {
    const std::int64_t j = d.points.indx[k];
    const std::int64_t row =
        n1 > 1 ? static_cast<std::int64_t>((static_cast<unsigned __int128>(inv) * std::uint64_t(j)) >> 64) : j;
    r.xr0[k] = map[row * stride + (j - row * n1)] * s;
  }
  extremes(r.xr0.data(), ntx0, r.dmin, r.dmax);
  return r;
}

}  // namespace

Synthesis synthesis(const MapData& d, bool patterson, Workspace& w) {
  const GridGeometry& g = d.grid;
  const std::size_t n = 2 * static_cast<std::size_t>(halfsize(g.hmax.data(), g.idm));
  if (w.half.size() != n) numeric::resizelarge(w.half, n);
  if (w.map.size() < static_cast<std::size_t>(g.nt())) numeric::resizelarge(w.map, g.nt());
  spreadsynthesis(d, patterson, w, w.half.data());
  rfftb(w.half.data(), w.map.data(), g.hmax.data(), g.idm);
  return atpoints(d, w.map.data(), g.hmax[0]);
}

void initcr1(const MapData& d) {
  // One grid-sized array for the whole synthesis: the half spectrum is laid
  // in the grid's own storage (calmm leaves room for it), turned into the
  // map in place and read at the independent points; the storage is then
  // the grid's again, for getbrfromxr0 to fill. A second array would cost
  // a run more to clear and fault in than its transform.
  const GridGeometry& g = d.grid;
  const std::int64_t nh = halfsize(g.hmax.data(), g.idm);
  std::vector<float> hc;
  hc.swap(records::abcdri.re);
  std::vector<float>().swap(records::abcdri.hc);
  numeric::resizelarge(hc, static_cast<std::size_t>(2 * nh));
  Workspace w;
  w.keepimages = false;
  spreadsynthesis(d, control::mapkind().patterson, w, hc.data());
  rfftbinplace(hc.data(), g.hmax.data(), g.idm);
  Synthesis r = atpoints(d, hc.data(), 2 * (g.hmax[0] / 2 + 1));
  hc.resize(static_cast<std::size_t>(g.nt()));
  hc.swap(records::abcdri.re);
  records::abcdri0.xr0 = std::move(r.xr0);
  records::cdmx.dmin = r.dmin;
  records::cdmx.dmax = r.dmax;
}

void initcr1() { initcr1(mapdataofrecords()); }

void setpatterson(float f0) {
  const std::int32_t nt = getnt();
  auto& g = records::abcdri;
  std::fill_n(g.re.data(), nt, 0.0f);
  std::fill_n(imgrid().data(), nt, 0.0f);
  g.re[0] = f0;
  const auto& c = records::cfobs;
  const std::int32_t nind = records::cnind.nind;
  const std::int32_t nsymo = crystal::getnsymo();
  const std::int32_t icent = crystal::geticent();
  std::int32_t h[6], hr[6];
  for (std::int32_t i = 0; i < nind; ++i) {
    const float p = c.br[i] * c.br[i] + c.bi[i] * c.bi[i];
    getitohkl(c.j[i], h);
    for (std::int32_t n = 1; n <= nsymo; ++n) {
      for (std::int32_t q = 0; q <= icent; ++q) {
        crystal::gethr(h, hr, n, q);
        g.re[gethkltoj(hr)] = p;
      }
    }
  }
}

void wtlatticec() {
  const float a = crystal::celllen(1);
  const float b = crystal::celllen(2);
  const float c = crystal::celllen(3);
  const float al = std::acos(crystal::cellcos(2, 3)) * 180.0f / 3.141592f;
  const float be = std::acos(crystal::cellcos(3, 1)) * 180.0f / 3.141592f;
  const float ga = std::acos(crystal::cellcos(1, 2)) * 180.0f / 3.141592f;
  textio::wfree({item("a,b,c,alpha,beta,gamma="), item(a), item(b), item(c), item(al), item(be),
                 item(ga)});
}

}  // namespace ssmem::fourier
