// The observed structure factors: the reflections sorted by modulus, their
// phases taken, the independent ones that fit on the grid listed in cfobs,
// and F(000) settled.
#include "fourier/observed.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/reader.h"
#include "control/run.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "numeric/parallel.h"
#include "fourier/notes.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "numeric/numeric.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;
using std::int32_t;
using textio::item;

void setari0(float a, float b, float sig, int32_t& nind, int32_t j) {
  nind = nind + 1;
  auto& c = rec::cfobs;
  c.j.resize(nind);
  c.br.resize(nind);
  c.bi.resize(nind);
  c.sig.resize(nind);
  c.j[nind - 1] = j;
  c.br[nind - 1] = a;
  c.bi[nind - 1] = b;
  c.sig[nind - 1] = sig;
}

void symstf() {
  const int32_t nsymo = crystal::getnsymo();
  const int32_t icent = crystal::geticent();
  const int32_t idm = crystal::getidm();
  int32_t iplot = 0;
  getiplt(iplot);
  const control::MapKind& kind = control::mapkind();
  const bool mem = kind.mem;
  const bool dfourier = kind.difference;
  const bool patterson = kind.patterson;
  textio::wfree({item("iplot="), item(iplot), item(" nsymo="), item(nsymo), item(" icent="),
                 item(icent)});
  notereflections();

  // F(000) in use: the header's, or the origin reflection's. Every synthesis
  // loads its own grid, so the grid is not touched here.
  float f000 = dfourier ? 0.0f : rec::tofofc.f000;
  bool observedorigin = false;
  rec::cnind.nind = 0;

  auto& f = rec::fhkl;
  auto& ph = rec::fphs;
  const int32_t nref = f.nref;
  std::vector<float> v(f.fo.begin(), f.fo.begin() + nref);
  std::vector<int32_t> stack(2 * static_cast<std::size_t>(nref) + 2);
  std::vector<int32_t> perm(nref + 1);
  numeric::qsortd(v.data(), stack.data(), perm.data(), nref);
  textio::wfree({item("nsymo="), item(nsymo)});

  ph.iphs.resize(nref);
  auto& c = rec::cfobs;
  c.j.clear();
  c.br.clear();
  c.bi.clear();
  c.sig.clear();
  for (auto* vec : {&c.br, &c.bi, &c.sig}) vec->reserve(nref);
  c.j.reserve(nref);

  std::vector<int32_t> absent;
  Repeats repeats;
  for (int32_t k = 0; k < nref; ++k) {
    const int32_t r = perm[k] - 1;
    ph.iphs[r] = numeric::caliph(ph.cphi[r], ph.sphi[r]);
    float a = f.fo[r] * ph.cphi[r];
    float b = f.fo[r] * ph.sphi[r];
    if (dfourier) {
      a = a - f.fc[r] * ph.cphi[r];
      b = b - f.fc[r] * ph.sphi[r];
    }
    const float sig = f.sig[r];
    const int32_t* h = f.hkl[r].data();
    if (iskip(h) != 0) continue;
    // A coefficient the group forbids would be spread by the symmetrisation
    // into its neighbours.
    if (crystal::isabsent(h)) {
      absent.push_back(r);
      continue;
    }
    // Chi-square and the difference map divide by sigma.
    if (mem && !(sig > 0.0f)) {
      control::quit("sig <= 0 for reflection" + hkltext(f.hkl[r].data()) +
                    ": MEM needs positive uncertainties");
    }
    repeats.add(r);
    setari0(a, b, sig, rec::cnind.nind, gethkltoj(h));
    bool origin = true;
    for (int i = 0; i < idm; ++i) origin = origin && h[i] == 0;
    if (origin) {
      f000 = patterson ? a * a + b * b : a;
      observedorigin = true;
    }
  }
  // An observed 0 0 0 is squared for a Patterson map, the header's value is
  // not: the origin peak of such a map is off by that much.
  if (patterson && !observedorigin) {
    char sq[32];
    std::snprintf(sq, sizeof sq, "%g", double(f000) * double(f000));
    control::note("Patterson run: the origin coefficient is f000= as given; |F(000)|^2 would be " +
                  std::string(sq));
  }

  noteabsent(absent);
  repeats.note();
  const int32_t nind = rec::cnind.nind;
  rec::abcdri0.br.assign(nind, 0.0f);
  rec::abcdri0.bi.assign(nind, 0.0f);
  rec::tofofc.f000 = f000;
  textio::wfree({item("f000 used in the calculation ="), item(rec::tofofc.f000)});
}

}  // namespace ssmem::fourier
