// Phase update by low-density elimination: phases from the structure
// factors of a histogram-modified copy of the MEM density.
#include "mem/lde.h"

#include <cstdlib>
#include <utility>

#include "control/mapkind.h"
#include "control/reader.h"
#include "control/run.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "mem/denmod.h"
#include "mem/update.h"
#include "numeric/large.h"
#include "numeric/numeric.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::mem {

using records::abcdri;
using textio::item;

namespace {

// The new phase of reflection a from A, B; returns |old - new| in whole
// degrees, not reduced modulo 360: 179 -> -179 counts as 358.
float newphase(Phases& ph, std::size_t a, float fa, float fb) {
  float cs = 1.0f, sn = 0.0f;
  numeric::calphsr(fa, fb, cs, sn);
  std::int32_t old = numeric::caliph(ph.cphi[a], ph.sphi[a]);
  numeric::redphs(old);
  const std::int32_t nw = numeric::caliph(cs, sn);
  ph.cphi[a] = cs;
  ph.sphi[a] = sn;
  return float(std::abs(old - nw));
}

float meanchange(float total, std::int32_t nref) {
  if (nref == 0) control::quit("number of reflections is zero");
  return total / float(nref);
}

Phases phasesofrecords() {
  const auto& fh = records::fhkl;
  const auto& fp = records::fphs;
  const std::size_t n = std::size_t(std::max(fh.nref, 0));
  Phases ph;
  ph.hkl.assign(fh.hkl.begin(), fh.hkl.begin() + std::ptrdiff_t(n));
  ph.cphi.assign(fp.cphi.begin(), fp.cphi.begin() + std::ptrdiff_t(n));
  ph.sphi.assign(fp.sphi.begin(), fp.sphi.begin() + std::ptrdiff_t(n));
  return ph;
}

}  // namespace

LdeStep ldephases(const fourier::GridGeometry& g, const fourier::GridSymmetry& s, float f0,
                  bool normalize, Phases& ph, fourier::Workspace& w, std::ostream& os) {
  const std::size_t n = 2 * std::size_t(fourier::halfsize(g.hmax.data(), g.idm));
  if (w.half.size() != n) numeric::resizelarge(w.half, n);
  // The modified map is negative below its truncation level by design:
  // transformed as it stands, not through the expansion of xr0, which
  // refuses negative MEM densities.
  fourier::rfftf(w.map.data(), w.half.data(), g.hmax.data(), g.idm);
  LdeStep r;
  r.scales.assign(1, g.vol / float(g.nt()));
  const bool bzero = s.icent != 0;
  const float* hc = w.half.data();
  const fourier::Mirror mirror(g);
  const auto sf = [&](std::int32_t j, float& a, float& b) {
    bool conj = false;
    const std::int64_t k = mirror.half(j, conj);
    a = hc[2 * k];
    b = bzero ? 0.0f : conj ? -hc[2 * k + 1] : hc[2 * k + 1];
    for (float f : r.scales) {
      a = a * f;
      b = b * f;
    }
  };
  if (normalize) {
    // The truncation usually leaves the modified map with a negative sum; a
    // negative factor would turn every phase by 180 degrees, so only its
    // size is applied. A sum of zero gives no scale at all; phases do not
    // need one.
    float a = 0.0f, b = 0.0f;
    sf(0, a, b);
    float f = a != 0.0f ? f0 / a : 1.0f;
    if (f < 0.0f) f = -f;
    textio::wfree(os, std::initializer_list<textio::Item>{item("normalization factor="), item(f)});
    r.scales.push_back(f);
  }
  float total = 0.0f;
  for (std::int32_t a = 0; a < ph.nref(); ++a) {
    float fa = 0.0f, fb = 0.0f;
    sf(g.hkltoj(ph.hkl[std::size_t(a)].data()), fa, fb);
    total = total + newphase(ph, std::size_t(a), fa, fb);
  }
  r.avg = meanchange(total, ph.nref());
  return r;
}

void denmodldem(float f0) {
  fourier::getbrfromxr0();
  denmod(abcdri.re.data(), 0.0f);
  Phases ph = phasesofrecords();
  // The grid's own arrays lent as the workspace: the half spectrum stays
  // there with its factors, for the structure factors at the observed
  // reflections (setf0).
  fourier::Workspace w;
  w.half.swap(abcdri.hc);
  w.map.swap(abcdri.re);
  const fourier::GridSymmetry sym = fourier::symmetryofrecords();
  LdeStep r = ldephases(fourier::gridofrecords(), sym, f0, control::mapkind().normalize, ph, w,
                        textio::listing());
  w.half.swap(abcdri.hc);
  w.map.swap(abcdri.re);
  abcdri.scales = std::move(r.scales);
  abcdri.bzero = sym.icent != 0;
  setf0();
  std::copy(ph.cphi.begin(), ph.cphi.end(), records::fphs.cphi.begin());
  std::copy(ph.sphi.begin(), ph.sphi.end(), records::fphs.sphi.begin());
  textio::wfmt("(a,f10.3)", {item("avrphsd="), item(r.avg)});
}

void setnewphs(float& avg) {
  auto& fh = records::fhkl;
  Phases ph = phasesofrecords();
  float total = 0.0f;
  for (std::int32_t a = 0; a < fh.nref; ++a) {
    float fa = 0.0f, fb = 0.0f;
    fourier::getsf(fourier::gethkltoj(fh.hkl[std::size_t(a)].data()), fa, fb);
    total = total + newphase(ph, std::size_t(a), fa, fb);
  }
  std::copy(ph.cphi.begin(), ph.cphi.end(), records::fphs.cphi.begin());
  std::copy(ph.sphi.begin(), ph.sphi.end(), records::fphs.sphi.begin());
  avg = meanchange(total, fh.nref);
}

}  // namespace ssmem::mem
