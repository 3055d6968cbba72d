#include "fourier/rfactor.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/reader.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "numeric/numeric.h"
#include "numeric/parallel.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ssmem::fourier {

using textio::item;

std::string numtext(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", x);
  return b;
}

std::string hkltext(const std::int32_t* h) { return hkltext(h, crystal::getidm()); }

std::string hkltext(const std::int32_t* h, std::int32_t idm) {
  std::string s;
  for (int k = 0; k < idm; ++k) s += " " + std::to_string(h[k]);
  return s;
}

namespace {

float modulus(float a, float b) { return std::sqrt(a * a + b * b); }

// A modulus beyond what the R factors take (in double: the squares may
// overflow single precision). The squares in double first, exact for
// float parts: hypot is asked only near the bound.
bool beyond(float a, float b, double bound) {
  const double q = double(a) * double(a) + double(b) * double(b);
  return q > 0.99 * bound * bound && std::hypot(double(a), double(b)) > bound;
}

// The refusal of reflection h (grid index j, idm indices) with observed
// ao, bo and calculated ac, bc: its line on os, then the stop.
[[noreturn]] void refusemodulus(std::ostream& os, const GridGeometry& g, std::int32_t j, float ao,
                                float bo, float ac, float bc) {
  const double fod = std::hypot(double(ao), double(bo));
  const double fcd = std::hypot(double(ac), double(bc));
  std::int32_t h[6];
  g.itohkl(j, h);
  textio::wfree(os, std::initializer_list<textio::Item>{
                        item("hd,ao,ac="), item(h[0]), item(h[1]), item(h[2]), item(h[3]),
                        item(h[4]), item(h[5]), item(modulus(ao, bo)), item(modulus(ac, bc))});
  textio::wfree(os, std::initializer_list<textio::Item>{item(" ")});
  const std::string hkl = hkltext(h, g.idm);
  if (fod > kMaxModulus)
    control::stop(control::Exit::refused,
                  "observed modulus " + numtext(fod) + " of reflection" + hkl + " is above " +
                      numtext(kMaxModulus) +
                      ", the largest the R factors take: scale the data down with fmag=");
  control::stop(control::Exit::refused, "calculated modulus " + numtext(fcd) + " of reflection" +
                                            hkl + " is above 1e32, the largest the R factors take");
}

// The terms of each of the n reflections (observed ao, bo, sg; calculated
// ac, bc) into t (4 n values: |Fo|, ||Fo| - |Fc||, |Fo - Fc|^2 / sig^2,
// |Fo|^2 / sig^2), in blocks over the threads; returns the first
// reflection with a modulus beyond the bounds (n: none).
std::int32_t rterms(std::int32_t nind, const float* ao, const float* bo, const float* sg,
                    const float* ac, const float* bc, float* t) {
  const std::size_t n = std::size_t(nind);
  float* const t0 = t;       // |Fo|
  float* const t1 = t0 + n;  // ||Fo| - |Fc||
  float* const t2 = t1 + n;  // |Fo - Fc|^2 / sig^2
  float* const t3 = t2 + n;  // |Fo|^2 / sig^2
  std::atomic<std::int32_t> bad{nind};
  numeric::parallelrange(nind, 4096, [&](std::int64_t i0, std::int64_t i1) {
    // No part of a modulus beyond half its bound leaves the modulus within
    // it: only a block with such a part is searched for one beyond (a NaN
    // is not beyond).
    const float lo = 0.5f * kMaxModulus, lc = 0.5e32f;
    bool large = false;
    std::int64_t i = i0;
#ifdef __SSE2__
    // Four at a time: the same correctly rounded products, sums, roots and
    // quotients.
    const __m128 sign = _mm_set1_ps(-0.0f), vlo = _mm_set1_ps(lo), vlc = _mm_set1_ps(lc);
    __m128 over = _mm_setzero_ps();
    for (; i + 4 <= i1; i += 4) {
      const __m128 a = _mm_loadu_ps(ao + i), b = _mm_loadu_ps(bo + i);
      const __m128 x = _mm_loadu_ps(ac + i), y = _mm_loadu_ps(bc + i);
      const __m128 sig = _mm_loadu_ps(sg + i);
      over = _mm_or_ps(over, _mm_or_ps(_mm_cmpgt_ps(_mm_andnot_ps(sign, a), vlo),
                                       _mm_cmpgt_ps(_mm_andnot_ps(sign, b), vlo)));
      over = _mm_or_ps(over, _mm_or_ps(_mm_cmpgt_ps(_mm_andnot_ps(sign, x), vlc),
                                       _mm_cmpgt_ps(_mm_andnot_ps(sign, y), vlc)));
      const __m128 qo = _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
      const __m128 fo = _mm_sqrt_ps(qo);
      const __m128 fc = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)));
      const __m128 da = _mm_sub_ps(a, x), db = _mm_sub_ps(b, y), sig2 = _mm_mul_ps(sig, sig);
      _mm_storeu_ps(t0 + i, fo);
      _mm_storeu_ps(t1 + i, _mm_andnot_ps(sign, _mm_sub_ps(fo, fc)));
      _mm_storeu_ps(t2 + i, _mm_div_ps(_mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(db, db)), sig2));
      _mm_storeu_ps(t3 + i, _mm_div_ps(qo, sig2));
    }
    large = _mm_movemask_ps(over) != 0;
#endif
    for (; i < i1; ++i) {
      large = large || std::fabs(ao[i]) > lo || std::fabs(bo[i]) > lo || std::fabs(ac[i]) > lc ||
              std::fabs(bc[i]) > lc;
      const float fo = modulus(ao[i], bo[i]), fc = modulus(ac[i], bc[i]);
      const float da = ao[i] - ac[i], db = bo[i] - bc[i], sig2 = sg[i] * sg[i];
      t0[i] = fo;
      t1[i] = std::fabs(fo - fc);
      t2[i] = (da * da + db * db) / sig2;
      t3[i] = (ao[i] * ao[i] + bo[i] * bo[i]) / sig2;
    }
    if (!large) return;
    for (std::int32_t k = std::int32_t(i0); k < i1; ++k) {
      if (beyond(ao[k], bo[k], kMaxModulus) || beyond(ac[k], bc[k], 1e32)) {
        std::int32_t b = bad.load();
        while (k < b && !bad.compare_exchange_weak(b, k)) {
        }
        return;
      }
    }
  });
  return bad.load();
}

// The three figures from the terms, summed in the order of the list.
void rsums(const float* t, std::int32_t nind, float& r1, float& r2, float& r3) {
  const std::size_t n = std::size_t(nind);
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    s1 += t[i];
    s2 += t[n + i];
    s3 += t[2 * n + i];
    s4 += t[3 * n + i];
  }
  r1 = static_cast<float>(s3 / nind);
  r2 = static_cast<float>(s2 / s1);
  r3 = static_cast<float>(std::sqrt(s3 / s4));
}

void checknind(std::ostream& os, std::int32_t nind) {
  if (nind > 0) return;
  textio::wfree(os, std::initializer_list<textio::Item>{item("nind in rfct="), item(nind)});
  textio::wfree(os, std::initializer_list<textio::Item>{item("nind should be positive")});
  control::stop(control::Exit::refused, "nind should be positive");
}

}  // namespace

void rfct(float& r1, float& r2, float& r3, std::int32_t iwhkl) {
  if (records::fhkl.nref == 0) control::quit("is=0");
  const std::int32_t nind = records::cnind.nind;
  checknind(textio::listing(), nind);
  const auto& o = records::cfobs;
  const auto& c = records::abcdri0;
  // The terms are kept between calls (a MEM run asks every attempt): fresh
  // arrays would be fresh pages each time.
  static std::vector<float> tv;
  const std::size_t n = std::size_t(nind);
  if (tv.size() < 4 * n) tv.resize(4 * n);
  const float* const t0 = tv.data();
  // The first reflection with a modulus beyond the bounds stops the run
  // after the lines of those before it.
  const std::int32_t first =
      rterms(nind, o.br.data(), o.bi.data(), o.sig.data(), c.br.data(), c.bi.data(), tv.data());
  if (iwhkl == 1) {
    std::int32_t h[6];
    for (std::int32_t i = 0; i < first; ++i) {
      const float ao = o.br[i], bo = o.bi[i];
      const float phase = numeric::todeg(numeric::atan3(bo, ao));
      getitohkl(o.j[i], h);
      textio::wfmt("(6i4,4f9.2)", {item(h[0]), item(h[1]), item(h[2]), item(h[3]), item(h[4]),
                                   item(h[5]), item(t0[i]), item(modulus(c.br[i], c.bi[i])),
                                   item(phase), item(o.sig[i])});
    }
  }
  if (first < nind)
    refusemodulus(textio::listing(), gridofrecords(), o.j[first], o.br[first], o.bi[first],
                  c.br[first], c.bi[first]);
  rsums(t0, nind, r1, r2, r3);
  if (iwhkl == -1) control::quit("ip=-1 does not work in this version");
}

void rfactors(const GridGeometry& g, const Observations& o, const float* ac, const float* bc,
              std::vector<float>& terms, std::ostream& os, float& r1, float& r2, float& r3) {
  const std::int32_t nind = o.nind();
  checknind(os, nind);
  if (terms.size() < 4 * std::size_t(nind)) terms.resize(4 * std::size_t(nind));
  const std::int32_t first =
      rterms(nind, o.a.data(), o.b.data(), o.sig.data(), ac, bc, terms.data());
  if (first < nind)
    refusemodulus(os, g, o.j[first], o.a[first], o.b[first], ac[first], bc[first]);
  rsums(terms.data(), nind, r1, r2, r3);
}

}  // namespace ssmem::fourier
