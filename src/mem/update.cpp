// The MEM density and its multiplicative update.
#include "mem/update.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SSMEM_VECTOR_EXP 1
#endif

#include "control/reader.h"
#include "control/run.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "numeric/large.h"
#include "numeric/parallel.h"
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
  // The synthesis of F(000) alone is f0 at every grid point, exactly (every
  // other term is a product with 0), and then f0 times 1/V: no transform is
  // needed for it.
  const std::int32_t nt = fourier::getnt();
  float* re = abcdri.re.data();
  const float d = f0 * (1.0f / control::getvol());
  for (std::int32_t j = 0; j < nt; ++j) re[j] = d;
  fourier::setxr0();
  fourier::getdmx();
}

void setf0() {
  const std::int32_t nind = records::cnind.nind;
  const std::int32_t* j = records::cfobs.j.data();
  float* br = abcdri0.br.data();
  float* bi = abcdri0.bi.data();
  fourier::getsfs(j, nind, br, bi);
}

namespace {

#ifdef SSMEM_VECTOR_EXP
// glibc's vector exponentials (libmvec): each lane as the lane alone, within
// a few units of the last place of a double, so a value may differ from the
// scalar exp in its last bit, never with the lane or the neighbours.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
extern "C" __m256d _ZGVdN4v_exp(__m256d);
void exp4(const double* a, float* m, std::int32_t n) {
  for (std::int32_t k = 0; k < n; k += 4)
    _mm_storeu_ps(m + k, _mm256_cvtpd_ps(_ZGVdN4v_exp(_mm256_loadu_pd(a + k))));
}
void exp4d(const double* a, double* e, std::int32_t n) {
  std::int32_t k = 0;
  for (; k + 4 <= n; k += 4) _mm256_storeu_pd(e + k, _ZGVdN4v_exp(_mm256_loadu_pd(a + k)));
  // The tail as lanes of a vector too: the value is that of the vector
  // exponential wherever the point falls.
  if (k < n) {
    double in[4] = {0.0, 0.0, 0.0, 0.0}, out[4];
    std::copy(a + k, a + n, in);
    _mm256_storeu_pd(out, _ZGVdN4v_exp(_mm256_loadu_pd(in)));
    std::copy(out, out + (n - k), e + k);
  }
}
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
extern "C" __m512d _ZGVeN8v_exp(__m512d);
void exp8(const double* a, float* m, std::int32_t n) {
  for (std::int32_t k = 0; k < n; k += 8)
    _mm256_storeu_ps(m + k, _mm512_maskz_cvtpd_ps(0xff, _ZGVeN8v_exp(_mm512_loadu_pd(a + k))));
}
void exp8d(const double* a, double* e, std::int32_t n) {
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) _mm512_storeu_pd(e + k, _ZGVeN8v_exp(_mm512_loadu_pd(a + k)));
  if (k < n) {
    double in[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, out[8];
    std::copy(a + k, a + n, in);
    _mm512_storeu_pd(out, _ZGVeN8v_exp(_mm512_loadu_pd(in)));
    std::copy(out, out + (n - k), e + k);
  }
}
#pragma GCC pop_options
#endif

// The best path the machine has.
Exppath capable() {
#ifdef SSMEM_VECTOR_EXP
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Exppath::avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Exppath::avx2;
#endif
  return Exppath::scalar;
}

Exppath machineexp() {
  const char* pin = std::getenv("SSMEM_SCALAR_EXP");
  if (pin != nullptr && *pin != '\0' && std::strcmp(pin, "0") != 0) return Exppath::scalar;
  return capable();
}

Exppath& exppath() {
  static Exppath p = machineexp();
  return p;
}

// m[k] = exp(a[k]) rounded to float, k < n; a and m hold n rounded up to
// a multiple of 8 (the vector paths read and write the rest).
void expfloats(const double* a, float* m, std::int32_t n) {
  switch (exppath()) {
#ifdef SSMEM_VECTOR_EXP
    case Exppath::avx512:
      exp8(a, m, n);
      return;
    case Exppath::avx2:
      exp4(a, m, n);
      return;
#endif
    default:
      for (std::int32_t k = 0; k < n; ++k) m[k] = float(std::exp(a[k]));
  }
}

}  // namespace

void expdoubles(const double* a, double* e, std::int32_t n) {
  switch (exppath()) {
#ifdef SSMEM_VECTOR_EXP
    case Exppath::avx512:
      exp8d(a, e, n);
      return;
    case Exppath::avx2:
      exp4d(a, e, n);
      return;
#endif
    default:
      for (std::int32_t k = 0; k < n; ++k) e[k] = std::exp(a[k]);
  }
}

namespace {

// The first smallest and largest value that is not a NaN, as getdmx's scan
// in index order keeps them; parts and blocks combined in their order.
struct Ext {
  bool has = false;
  float mn = 0.0f, mx = 0.0f;
  void add(float v) {
    if (v != v) return;
    if (!has) {
      mn = mx = v;
      has = true;
      return;
    }
    if (v < mn) mn = v;
    if (mx < v) mx = v;
  }
  void add(const Ext& x) {
    if (!x.has) return;
    if (!has) {
      *this = x;
      return;
    }
    if (x.mn < mn) mn = x.mn;
    if (mx < x.mx) mx = x.mx;
  }
};

#ifdef SSMEM_VECTOR_EXP
#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12 takes the deliberately undefined start values inside its own
// AVX-512 intrinsics for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Eight floats of sixteen.
inline __m256 half(__m512 v, int h) {
  return h == 0 ? _mm512_castps512_ps256(v)
                : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

inline __mmask16 first(std::int32_t left) {
  return left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
}

// The exponents of one part (see expandat), sixteen at a time: the same
// correctly rounded products, sums, roots and quotients as one at a time.
// ax is written up to n rounded up to 16. Returns the largest |exponent|.
double exponentswide(const float* re, const std::int32_t* ix, const float* x0, float xs,
                     std::int32_t n, float v, float rescale, bool mode1, double dex, double dv,
                     double df0k, double dw, double* ax) {
  const __m512 vv = _mm512_set1_ps(v), vr = _mm512_set1_ps(rescale), vxs = _mm512_set1_ps(xs);
  const __m512d vdex = _mm512_set1_pd(dex), vdv = _mm512_set1_pd(dv);
  const __m512d vf0k = _mm512_set1_pd(df0k), vdw = _mm512_set1_pd(dw);
  __m512d vmax = _mm512_setzero_pd();
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (std::int32_t k = 0; k < n; k += 16) {
    const __mmask16 mk = first(n - k);
    const __m512i id = _mm512_maskz_loadu_epi32(mk, ix + k);
    // Points that follow one another on the grid (every point in P1, runs
    // along the rows elsewhere) are loaded as such: a gather costs several
    // times a load.
    const __m512i run = _mm512_add_epi32(_mm512_set1_epi32(ix[k]), iota);
    const __m512 r = _mm512_mask_cmpneq_epi32_mask(mk, id, run) == 0
                         ? _mm512_maskz_loadu_ps(mk, re + ix[k])
                         : _mm512_mask_i32gather_ps(_mm512_setzero_ps(), mk, id, re, 4);
    const __m512 d = _mm512_mul_ps(vv, _mm512_mul_ps(r, vr));
    const __m512 x = _mm512_mul_ps(_mm512_maskz_loadu_ps(mk, x0 + k), vxs);
    for (int h = 0; h < 2; ++h) {
      __m512d w = vdw;
      if (mode1) {
        const __m512d y = _mm512_add_pd(_mm512_mul_pd(vdv, _mm512_cvtps_pd(half(x, h))), vf0k);
        w = _mm512_cvtps_pd(_mm512_maskz_cvtpd_ps(0xff, _mm512_sqrt_pd(y)));
      }
      const __m512d a = _mm512_div_pd(_mm512_mul_pd(_mm512_cvtps_pd(half(d, h)), vdex), w);
      _mm512_storeu_pd(ax + k + 8 * h, a);
      // A NaN leaves the maximum as it is.
      vmax = _mm512_max_pd(_mm512_abs_pd(a), vmax);
    }
  }
  return _mm512_reduce_max_pd(vmax);
}

// to[k] = m[k] * (from[k] * xs) for k < n (to may be from), sixteen at a
// time; with e, the extremes of the new values added to it.
void productswide(const float* m, const float* from, float xs, float* to, std::int32_t n, Ext* e) {
  const float inf = std::numeric_limits<float>::infinity();
  const __m512 vxs = _mm512_set1_ps(xs);
  __m512 vmn = _mm512_set1_ps(inf), vmx = _mm512_set1_ps(-inf);
  __mmask16 any = 0;
  for (std::int32_t k = 0; k < n; k += 16) {
    const __mmask16 mk = first(n - k);
    const __m512 x = _mm512_mul_ps(_mm512_maskz_loadu_ps(mk, from + k), vxs);
    const __m512 y = _mm512_mul_ps(_mm512_maskz_loadu_ps(mk, m + k), x);
    _mm512_mask_storeu_ps(to + k, mk, y);
    const __mmask16 ok = _mm512_mask_cmp_ps_mask(mk, y, y, _CMP_ORD_Q);
    any = any | ok;
    vmn = _mm512_mask_min_ps(vmn, ok, vmn, y);
    vmx = _mm512_mask_max_ps(vmx, ok, vmx, y);
  }
  if (e == nullptr || any == 0) return;
  Ext p;
  p.has = true;
  p.mn = _mm512_reduce_min_ps(vmn);
  p.mx = _mm512_reduce_max_ps(vmx);
  if (p.mn == 0.0f || p.mx == 0.0f) {
    // Which zero is kept follows the order of the scan.
    p = Ext{};
    for (std::int32_t k = 0; k < n; ++k) p.add(to[k]);
  }
  e->add(p);
}
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool widecpu() {
  static const bool wide = capable() == Exppath::avx512;
  return wide;
}

#ifdef __SSE2__
// Two floats into the low half of a vector.
inline __m128 two(const float* p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
#endif

// What one update reads and writes: the difference map read as re times
// rescale at the independent points indx (rescale 1: re holds the map
// itself), the density read as from times fromscale (the factor of the
// last attempt, applied here rather than in a pass of its own: the same
// products), the new density to (may be from), the mode, the largest
// density last found (mode 2's weight), V, F(000), the step.
struct Update {
  const float* re;
  float rescale;
  const std::int32_t* indx;
  std::int32_t ntx0;
  const float* from;
  float fromscale;
  float* to;
  int imode;
  float dmax, v, f000, ex;
};

// The update in blocks fixed by ntx0 over the workers. The largest
// |exponent| is a maximum, whatever the order of the blocks.
// With ext, the smallest and largest new value are also found on the way
// (the choice getdmx makes, see below), saving it a pass.
float expandon(const Update& u, float& f0, float* ext) {
  const int imode = u.imode;
  const float dmax = u.dmax;
  const float v = u.v;
  const float f000 = u.f000;
  f0 = f000;
  const float f0k = f000 / 1000.0f;
  const std::int32_t ntx0 = u.ntx0;
  const std::int32_t* indx = u.indx;
  const float* re = u.re;
  const float* from = u.from;
  const float xs = u.fromscale;
  float* to = u.to;
  const float rescale = u.rescale;
  const bool dmx = ext != nullptr;
  const double dex = u.ex;
  constexpr std::int64_t grain = 4096;
  const std::int64_t nb = (ntx0 + grain - 1) / grain;
  std::vector<double> bmax(std::size_t(std::max<std::int64_t>(nb, 1)), 0.0);
  std::vector<Ext> bext(dmx ? bmax.size() : 0);
  const double dv = v, df0k = f0k;
  const double dw = double(std::sqrt(dmax * v));
  const bool wide = widecpu();
  numeric::parallel(nb, [&](std::int64_t b) {
    const std::int32_t k0 = std::int32_t(b * grain);
    const std::int32_t k1 = std::int32_t(std::min<std::int64_t>(ntx0, (b + 1) * grain));
    // Passes over each part of the block, held in the cache: the map
    // values, the exponents (two at a time where the machine has the
    // vector instructions: the same correctly rounded products, quotients
    // and roots), the exponentials (a loop of calls alone, or the vector
    // exponential), then the products. The parts are fixed by the block,
    // not by the thread that takes it.
    constexpr std::int32_t part = 512;
    alignas(64) double ax[part];
    alignas(64) float d[part], m[part], x[part];
    double amax = 0.0;
    Ext e;
    for (std::int32_t p0 = k0; p0 < k1; p0 += part) {
      const std::int32_t n = std::min(part, k1 - p0);
      const std::int32_t* ix = indx + p0;
      const float* x0 = from + p0;
      float* y0 = to + p0;
#ifdef SSMEM_VECTOR_EXP
      if (wide) {
        amax = std::max(amax, exponentswide(re, ix, x0, xs, n, v, rescale, imode == 1, dex, dv,
                                            df0k, dw, ax));
        expfloats(ax, m, n);
        productswide(m, x0, xs, y0, n, dmx ? &e : nullptr);
        continue;
      }
#endif
      for (std::int32_t k = 0; k < n; ++k) d[k] = v * (re[ix[k]] * rescale);
      for (std::int32_t k = 0; k < n; ++k) x[k] = x0[k] * xs;
      std::int32_t k = 0;
#ifdef __SSE2__
      {
        const __m128d vdex = _mm_set1_pd(dex), vdv = _mm_set1_pd(dv), vf0k = _mm_set1_pd(df0k);
        const __m128d vdw = _mm_set1_pd(dw), sign = _mm_set1_pd(-0.0);
        __m128d vmax = _mm_setzero_pd();
        for (; k + 2 <= n; k += 2) {
          const __m128d dd = _mm_cvtps_pd(two(d + k));
          __m128d w = vdw;
          if (imode == 1) {
            const __m128d xd = _mm_cvtps_pd(two(x + k));
            w = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(vdv, xd), vf0k))));
          }
          const __m128d av = _mm_div_pd(_mm_mul_pd(dd, vdex), w);
          _mm_storeu_pd(ax + k, av);
          // A NaN leaves the maximum as it is.
          vmax = _mm_max_pd(_mm_andnot_pd(sign, av), vmax);
        }
        double m2[2];
        _mm_storeu_pd(m2, vmax);
        amax = std::max(amax, std::max(m2[0], m2[1]));
      }
#endif
      for (; k < n; ++k) {
        const double w = imode == 1 ? double(float(std::sqrt(dv * double(x[k]) + df0k))) : dw;
        const double a = double(d[k]) * dex / w;
        if (std::fabs(a) > amax) amax = std::fabs(a);
        ax[k] = a;
      }
      for (k = n; k % 8 != 0; ++k) ax[k] = 0.0;
      expfloats(ax, m, n);
      for (k = 0; k < n; ++k) y0[k] = m[k] * x[k];
      if (dmx)
        for (k = 0; k < n; ++k) e.add(y0[k]);
    }
    bmax[std::size_t(b)] = amax;
    if (dmx) bext[std::size_t(b)] = e;
  });
  double amax = 0.0;
  for (double m : bmax) amax = std::max(amax, m);
  if (dmx) {
    if (ntx0 <= 0 || to[0] != to[0]) {
      // Nothing to scan, or a NaN first: getdmx's own result.
      fourier::extremes(to, ntx0, ext[0], ext[1]);
    } else {
      Ext e;
      for (const Ext& x : bext) e.add(x);
      ext[0] = e.mn;
      ext[1] = e.mx;
    }
  }
  // The largest |exponent| applied tells whether the step suits the data.
  return float(amax);
}

// The update on the records: xr0 in place, the extremes into cdmx.
float expandat(float ex, float& f0, float rescale, bool dmx = false) {
  auto& a = abcdri0;
  const Update u{abcdri.re.data(), rescale, a.indx.data(), a.ntx0, a.xr0.data(), 1.0f, a.xr0.data(),
                 getimode(), fourier::getdmax(), control::getvol(), fourier::getf0(), ex};
  float ext[2] = {0.0f, 0.0f};
  const float amax = expandon(u, f0, dmx ? ext : nullptr);
  if (dmx) {
    records::cdmx.dmin = ext[0];
    records::cdmx.dmax = ext[1];
  }
  return amax;
}

}  // namespace

void settle(Density& rho, std::int32_t ntx0) {
  if (rho.scale == 1.0f) return;  // times 1 leaves every value as it is
  fourier::pscale(rho.xr0.data(), ntx0, rho.scale);
  rho.scale = 1.0f;
}

Attempt memattempt(const fourier::MapData& d, const Density& from, Density& to, const Step& s,
                   fourier::Workspace& w, std::ostream& os) {
  const Attempt r = memattemptpending(d, from, to, s, w, os);
  settle(to, d.points.ntx0());
  return r;
}

Attempt memattemptpending(const fourier::MapData& d, const Density& from, Density& to,
                          const Step& s, fourier::Workspace& w, std::ostream& os) {
  Attempt r;
  const std::int32_t ntx0 = d.points.ntx0();
  const std::int32_t nind = d.obs.nind();
  if (to.xr0.size() < std::size_t(ntx0)) numeric::resizelarge(to.xr0, std::size_t(ntx0));
  if (to.br.size() < std::size_t(nind)) to.br.resize(std::size_t(nind));
  if (to.bi.size() < std::size_t(nind)) to.bi.resize(std::size_t(nind));
  // Only the independent points of the difference map are read: it is not
  // scaled over the whole grid.
  fourier::difraw(d, from.br.data(), from.bi.data(), w);
  const Update u{w.map.data(), 1.0f / d.grid.vol, d.points.indx.data(), ntx0, from.xr0.data(),
                 from.scale, to.xr0.data(), s.mode, s.dmax, d.grid.vol, d.obs.f000, s.ex};
  float ext[2] = {0.0f, 0.0f};
  r.expmax = expandon(u, r.f0, ext);
  // from's factor is spent (to may be from): should the expansion stop
  // the run, to holds its values as they are.
  to.scale = 1.0f;
  r.dmin = ext[0];
  r.dmax = ext[1];
  to.scale = fourier::calcbrbiupdated(d, to.xr0.data(), r.dmin, r.f0, s.normalize, w, os);
  fourier::getsfs(d.grid, w, d.obs.j.data(), nind, to.br.data(), to.bi.data());
  fourier::rfactors(d.grid, d.obs, to.br.data(), to.bi.data(), w.terms, os, r.figures.c2,
                    r.figures.rfact, r.figures.rwfact);
  return r;
}

Figures startfigures(const fourier::MapData& d, Density& rho, fourier::Workspace& w,
                     std::ostream& os) {
  const std::int32_t nind = d.obs.nind();
  if (rho.br.size() < std::size_t(nind)) rho.br.resize(std::size_t(nind));
  if (rho.bi.size() < std::size_t(nind)) rho.bi.resize(std::size_t(nind));
  settle(rho, d.points.ntx0());
  fourier::getbrfromxr0(d, rho.xr0.data(), w, os);
  fourier::sfof(d.grid, d.sym, w.map.data(), w);
  fourier::getsfs(d.grid, w, d.obs.j.data(), nind, rho.br.data(), rho.bi.data());
  Figures f;
  fourier::rfactors(d.grid, d.obs, rho.br.data(), rho.bi.data(), w.terms, os, f.c2, f.rfact,
                    f.rwfact);
  return f;
}


float denmodmem(float ex, float& f0) {
  // Only the independent points of the difference map are read: it is not
  // scaled over the whole grid.
  float s = 1.0f;
  fourier::difraw(s);
  const float expmax = expandat(ex, f0, s, true);
  fourier::calcbrbiupdated(f0);
  setf0();
  return expmax;
}

float expand(float ex, float& f0) { return expand2(ex, f0); }

float expand2(float ex, float& f0) { return expandat(ex, f0, 1.0f); }

Exppath getexppath() { return exppath(); }

void setexppath(Exppath p) {
  const Exppath c = capable();
  exppath() = static_cast<int>(p) <= static_cast<int>(c) ? p : c;
}

void setimode(int ic) { records::cimode.imode = ic > records::cnex.nex1 ? 2 : 1; }

int getimode() { return records::cimode.imode; }

}  // namespace ssmem::mem
