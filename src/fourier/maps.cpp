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

// The same over the threads, in blocks fixed by n.
void pscale(float* v, std::int64_t n, float s) {
  numeric::parallelrange(n, 1 << 16, [&](std::int64_t a, std::int64_t b) { scale(v + a, b - a, s); });
}

const std::int32_t* dims() { return records::chmax.hmax.data(); }

}  // namespace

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

void rescalef0(float f0, bool sizeonly) {
  if (!control::mapkind().normalize) return;
  float a = 0.0f, b = 0.0f;
  getsf(0, a, b);
  float s = 0.0f;
  if (sizeonly) {
    s = a != 0.0f ? f0 / a : 1.0f;
    if (s < 0.0f) s = -s;
  } else {
    s = f0 / a;
  }
  textio::wfree({item("normalization factor="), item(s)});
  normalb(s);
  normala(s);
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

Synthesis synthesis(const MapData& d, bool patterson, Workspace& w) {
  const GridGeometry& g = d.grid;
  const std::size_t n = 2 * static_cast<std::size_t>(halfsize(g.hmax.data(), g.idm));
  if (w.half.size() != n) numeric::resizelarge(w.half, n);
  if (w.map.size() < static_cast<std::size_t>(g.nt())) numeric::resizelarge(w.map, g.nt());
  const Observations& o = d.obs;
  if (patterson && w.keepimages)
    setpattersonhalf(g, d.sym, o.j, w.half.data(), o.f000, o.a, o.b, w.images);
  else if (patterson)
    setpattersonhalf(g, d.sym, o.j, w.half.data(), o.f000, o.a, o.b);
  else if (w.keepimages)
    sethalf(g, d.sym, o.j, w.half.data(), o.f000, o.a, o.b, true, w.images);
  else
    sethalf(g, d.sym, o.j, w.half.data(), o.f000, o.a, o.b, true);
  rfftb(w.half.data(), w.map.data(), g.hmax.data(), g.idm);
  Synthesis r;
  const std::int32_t ntx0 = d.points.ntx0();
  r.xr0.resize(static_cast<std::size_t>(ntx0));
  const float s = 1.0f / g.vol;
  const float* map = w.map.data();
  for (std::int32_t k = 0; k < ntx0; ++k) r.xr0[k] = map[d.points.indx[k]] * s;
  extremes(r.xr0.data(), ntx0, r.dmin, r.dmax);
  return r;
}

void initcr1(const MapData& d) {
  // The grid's own arrays lent as the workspace: the half spectrum and the
  // unscaled map stay there, as the rest of the run expects.
  Workspace w;
  w.keepimages = false;
  w.half.swap(records::abcdri.hc);
  w.map.swap(records::abcdri.re);
  Synthesis r = synthesis(d, control::mapkind().patterson, w);
  w.half.swap(records::abcdri.hc);
  w.map.swap(records::abcdri.re);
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
