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

namespace ssmem::fourier {

using textio::item;

std::string numtext(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", x);
  return b;
}

std::string hkltext(const std::int32_t* h) {
  std::string s;
  for (int k = 0; k < crystal::getidm(); ++k) s += " " + std::to_string(h[k]);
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

[[noreturn]] void refusemodulus(std::int32_t i) {
  const auto& o = records::cfobs;
  const auto& c = records::abcdri0;
  const float ao = o.br[i], bo = o.bi[i], ac = c.br[i], bc = c.bi[i];
  const double fod = std::hypot(double(ao), double(bo));
  const double fcd = std::hypot(double(ac), double(bc));
  std::int32_t h[6];
  getitohkl(o.j[i], h);
  textio::wfree({item("hd,ao,ac="), item(h[0]), item(h[1]), item(h[2]), item(h[3]), item(h[4]),
                 item(h[5]), item(modulus(ao, bo)), item(modulus(ac, bc))});
  textio::wfree({item(" ")});
  const std::string hkl = hkltext(h);
  if (fod > kMaxModulus)
    control::stop(control::Exit::refused,
                  "observed modulus " + numtext(fod) + " of reflection" + hkl + " is above " +
                      numtext(kMaxModulus) +
                      ", the largest the R factors take: scale the data down with fmag=");
  control::stop(control::Exit::refused, "calculated modulus " + numtext(fcd) + " of reflection" +
                                            hkl + " is above 1e32, the largest the R factors take");
}

}  // namespace

void rfct(float& r1, float& r2, float& r3, std::int32_t iwhkl) {
  if (records::fhkl.nref == 0) control::quit("is=0");
  const std::int32_t nind = records::cnind.nind;
  if (nind <= 0) {
    textio::wfree({item("nind in rfct="), item(nind)});
    control::quit("nind should be positive");
  }
  const auto& o = records::cfobs;
  const auto& c = records::abcdri0;
  // The terms of each reflection in blocks over the threads, then the sums
  // in the order of the list: the same sums as one loop makes. The first
  // reflection with a modulus beyond the bounds stops the run after the
  // lines of those before it.
  std::vector<float> t(4 * std::size_t(nind));
  std::atomic<std::int32_t> bad{nind};
  numeric::parallelrange(nind, 1024, [&](std::int64_t i0, std::int64_t i1) {
    for (std::int32_t i = std::int32_t(i0); i < i1; ++i) {
      const float ao = o.br[i], bo = o.bi[i], ac = c.br[i], bc = c.bi[i], sig = o.sig[i];
      if (beyond(ao, bo, kMaxModulus) || beyond(ac, bc, 1e32)) {
        std::int32_t b = bad.load();
        while (i < b && !bad.compare_exchange_weak(b, i)) {
        }
        return;
      }
      const float fo = modulus(ao, bo), fc = modulus(ac, bc);
      const float da = ao - ac, db = bo - bc, sig2 = sig * sig;
      float* ti = &t[4 * std::size_t(i)];
      ti[0] = fo;
      ti[1] = std::fabs(fo - fc);
      ti[2] = (da * da + db * db) / sig2;
      ti[3] = (ao * ao + bo * bo) / sig2;
    }
  });
  const std::int32_t first = bad.load();
  if (iwhkl == 1) {
    std::int32_t h[6];
    for (std::int32_t i = 0; i < first; ++i) {
      const float ao = o.br[i], bo = o.bi[i];
      const float phase = numeric::todeg(numeric::atan3(bo, ao));
      getitohkl(o.j[i], h);
      textio::wfmt("(6i4,4f9.2)", {item(h[0]), item(h[1]), item(h[2]), item(h[3]), item(h[4]),
                                   item(h[5]), item(t[4 * std::size_t(i)]),
                                   item(modulus(c.br[i], c.bi[i])), item(phase), item(o.sig[i])});
    }
  }
  if (first < nind) refusemodulus(first);
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  for (std::size_t k = 0; k < 4 * std::size_t(nind); k += 4) {
    s1 += t[k];
    s2 += t[k + 1];
    s3 += t[k + 2];
    s4 += t[k + 3];
  }
  r1 = static_cast<float>(s3 / nind);
  r2 = static_cast<float>(s2 / s1);
  r3 = static_cast<float>(std::sqrt(s3 / s4));
  if (iwhkl == -1) control::quit("ip=-1 does not work in this version");
}

}  // namespace ssmem::fourier
