// The MEM density and its multiplicative update.
#include "mem/update.h"

#include <cmath>

#include "control/reader.h"
#include "control/run.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "records/control.h"
#include "records/fourier.h"
#include "records/mem.h"

namespace ssmem::mem {

using records::abcdri;
using records::abcdri0;

void initcr0(float f0) {
  // The mode-1 weight needs V*rho + F(000)/1000 > 0, and the uniform start
  // F(000)/V must be a positive density.
  if (!(f0 > 0.0f)) control::quit("f000 should be positive for MEM");
  const std::int32_t nt = fourier::getnt();
  float* re = abcdri.re.data();
  float* im = abcdri.im.data();
  for (std::int32_t j = 0; j < nt; ++j) {
    re[j] = 0.0f;
    im[j] = 0.0f;
  }
  re[0] = f0;
  fourier::mapxyz();
  fourier::setxr0();
  fourier::getdmx();
}

void setf0() {
  const std::int32_t nind = records::cnind.nind;
  const std::int32_t* j = records::cfobs.j.data();
  float* br = abcdri0.br.data();
  float* bi = abcdri0.bi.data();
  for (std::int32_t i = 0; i < nind; ++i) fourier::getsf(j[i], br[i], bi[i]);
}

float denmodmem(float& f0) {
  fourier::difxyz();
  const float expmax = expand(records::cdenmodmem.ex, f0);
  fourier::getdmx();
  fourier::calcbrbi(f0);
  setf0();
  return expmax;
}

float expand(float ex, float& f0) { return expand2(ex, f0); }

float expand2(float ex, float& f0) {
  const int imode = getimode();
  const float dmax = fourier::getdmax();
  const float v = control::getvol();
  const float f000 = fourier::getf0();
  f0 = f000;
  const float f0k = f000 / 1000.0f;
  const std::int32_t ntx0 = abcdri0.ntx0;
  const std::int32_t* indx = abcdri0.indx.data();
  const float* re = abcdri.re.data();
  float* xr0 = abcdri0.xr0.data();
  const double dex = ex;
  // The largest |exponent| applied tells whether the step suits the data.
  double amax = 0.0;
  if (imode == 1) {
    const double dv = v, df0k = f0k;
    for (std::int32_t k = 0; k < ntx0; ++k) {
      const float d = v * re[indx[k]];
      const float w = float(std::sqrt(dv * double(xr0[k]) + df0k));
      const double a = double(d) * dex / double(w);
      if (std::fabs(a) > amax) amax = std::fabs(a);
      const float m = float(std::exp(a));
      xr0[k] = m * xr0[k];
    }
  } else {
    const double dw = double(std::sqrt(dmax * v));
    for (std::int32_t k = 0; k < ntx0; ++k) {
      const float d = v * re[indx[k]];
      const double a = double(d) * dex / dw;
      if (std::fabs(a) > amax) amax = std::fabs(a);
      const float m = float(std::exp(a));
      xr0[k] = m * xr0[k];
    }
  }
  return float(amax);
}

void setimode(int ic) { records::cimode.imode = ic > records::cnex.nex1 ? 2 : 1; }

int getimode() { return records::cimode.imode; }

void savexr0() {
  const std::int32_t n = abcdri0.ntx0;
  const float* xr0 = abcdri0.xr0.data();
  for (std::int32_t k = 0; k < n; ++k) records::cxr0save.xr0[k] = xr0[k];
}

void restorexr0() {
  const std::int32_t n = abcdri0.ntx0;
  float* xr0 = abcdri0.xr0.data();
  for (std::int32_t k = 0; k < n; ++k) xr0[k] = records::cxr0save.xr0[k];
}

}  // namespace ssmem::mem
