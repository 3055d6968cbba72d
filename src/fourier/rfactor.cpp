#include "fourier/rfactor.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "control/reader.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "numeric/numeric.h"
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

void rfct(float& r1, float& r2, float& r3, std::int32_t iwhkl) {
  if (records::fhkl.nref == 0) control::quit("is=0");
  const std::int32_t nind = records::cnind.nind;
  if (nind <= 0) {
    textio::wfree({item("nind in rfct="), item(nind)});
    control::quit("nind should be positive");
  }
  const auto& o = records::cfobs;
  const auto& c = records::abcdri0;
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  std::int32_t h[6];
  for (std::int32_t i = 0; i < nind; ++i) {
    const float ao = o.br[i], bo = o.bi[i], ac = c.br[i], bc = c.bi[i], sig = o.sig[i];
    const float fo = std::sqrt(ao * ao + bo * bo);
    const float fc = std::sqrt(ac * ac + bc * bc);
    // The indices and the phase only for a listed line. The moduli of the
    // test in double: their squares may overflow single precision.
    const double fod = std::hypot(double(ao), double(bo));
    const double fcd = std::hypot(double(ac), double(bc));
    if (fod > kMaxModulus || fcd > 1e32) {
      getitohkl(o.j[i], h);
      textio::wfree({item("hd,ao,ac="), item(h[0]), item(h[1]), item(h[2]), item(h[3]),
                     item(h[4]), item(h[5]), item(fo), item(fc)});
      textio::wfree({item(" ")});
      const std::string hkl = hkltext(h);
      if (fod > kMaxModulus)
        control::stop(control::Exit::refused,
                      "observed modulus " + numtext(fod) + " of reflection" + hkl + " is above " +
                          numtext(kMaxModulus) +
                          ", the largest the R factors take: scale the data down with fmag=");
      control::stop(control::Exit::refused, "calculated modulus " + numtext(fcd) +
                                                " of reflection" + hkl +
                                                " is above 1e32, the largest the R factors take");
    }
    const float da = ao - ac, db = bo - bc, sig2 = sig * sig;
    s1 += fo;
    s2 += std::fabs(fo - fc);
    s3 += (da * da + db * db) / sig2;
    s4 += (ao * ao + bo * bo) / sig2;
    if (iwhkl == 1) {
      const float phase = numeric::todeg(numeric::atan3(bo, ao));
      getitohkl(o.j[i], h);
      textio::wfmt("(6i4,4f9.2)", {item(h[0]), item(h[1]), item(h[2]), item(h[3]), item(h[4]),
                                   item(h[5]), item(fo), item(fc), item(phase), item(sig)});
    }
  }
  r1 = static_cast<float>(s3 / nind);
  r2 = static_cast<float>(s2 / s1);
  r3 = static_cast<float>(std::sqrt(s3 / s4));
  if (iwhkl == -1) control::quit("ip=-1 does not work in this version");
}

}  // namespace ssmem::fourier
