// Phase update by low-density elimination: phases from the structure
// factors of a histogram-modified copy of the MEM density.
#include "mem/lde.h"

#include <cstdlib>

#include "control/reader.h"
#include "control/run.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "mem/denmod.h"
#include "mem/update.h"
#include "numeric/numeric.h"
#include "records/control.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace ssmem::mem {

using records::abcdri;
using textio::item;

namespace {

// Structure factors of the modified map as it stands on the grid, scaled
// and renormalised as calcbrbi does. The modified map is negative below its
// truncation level by design, so it must not go through the expansion of
// xr0, which refuses negative MEM densities. The grid already holds the
// value of each orbit's independent point at every member of the orbit,
// which is what that expansion would have produced. The truncation usually
// leaves the modified map with a negative sum; a negative factor would turn
// every phase by 180 degrees, so only its size is applied. A sum of zero
// gives no scale at all; phases do not need one.
void calcbrbimod(float f0) {
  fourier::sfofmap();
  fourier::rescalef0(f0, true);
}

}  // namespace

void denmodldem(float f0) {
  fourier::getbrfromxr0();
  savexr0();
  denmod(abcdri.re.data(), 0.0f);
  fourier::setxr0();
  calcbrbimod(f0);
  setf0();
  float avg = 0.0f;
  setnewphs(avg);
  restorexr0();
  textio::wfmt("(a,f10.3)", {item("avrphsd="), item(avg)});
}

void setnewphs(float& avg) {
  auto& fh = records::fhkl;
  auto& ph = records::fphs;
  const std::int32_t nref = fh.nref;
  float total = 0.0f;
  for (std::int32_t a = 0; a < nref; ++a) {
    const std::int32_t g = fourier::gethkltoj(fh.hkl[a].data());
    float cs = 1.0f, sn = 0.0f;
    float fa = 0.0f, fb = 0.0f;
    fourier::getsf(g, fa, fb);
    numeric::calphsr(fa, fb, cs, sn);
    std::int32_t old = numeric::caliph(ph.cphi[a], ph.sphi[a]);
    numeric::redphs(old);
    const std::int32_t nw = numeric::caliph(cs, sn);
    // Not reduced modulo 360: 179 -> -179 counts as 358.
    total = total + float(std::abs(old - nw));
    ph.cphi[a] = cs;
    ph.sphi[a] = sn;
  }
  if (nref == 0) control::quit("number of reflections is zero");
  avg = total / float(nref);
}

}  // namespace ssmem::mem
