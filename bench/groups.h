// Symmetry set-ups shared by the benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fourier/grid.h"
#include "fourier/maps.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"

namespace ssmem::bench {

// The 24 proper rotations of the cube (Pm-3m with icent = 1: 48 operators),
// written into subsystem 1; returns the operator count.
inline int setcubicrotations() {
  namespace rec = ssmem::records;
  const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  int k = 0;
  for (int p = 0; p < 6; ++p) {
    const int par = p < 3 ? 1 : -1;
    for (int sg = 0; sg < 8; ++sg) {
      const int s[3] = {sg & 1 ? -1 : 1, sg & 2 ? -1 : 1, sg & 4 ? -1 : 1};
      if (s[0] * s[1] * s[2] * par != 1) continue;
      ++k;
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j)
          rec::sym.irot[rec::irotidx(i, j, k, 1)] =
              i <= 3 ? (j - 1 == perms[p][i - 1] ? s[i - 1] : 0) : (i == j ? 1 : 0);
    }
  }
  return k;
}

// The grid n (3 or 4 axes) in a 10 A cube, every record fresh: P1; on four
// axes a two-fold axis along c and the centre (P1 there has more independent
// points than the lists hold); or Pm-3m (cubic, 3 axes) with at most maxops
// of its rotations.
inline void benchgroup(const std::vector<int>& n, bool cubic, int iplot, int maxops = 48) {
  namespace rec = ssmem::records;
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_control();
  rec::reset_mem();
  int k = 1;
  if (cubic) {
    k = std::min(setcubicrotations(), maxops);
    rec::sym.icent = 1;
  } else {
    for (int i = 1; i <= 6; ++i) rec::sym.irot[rec::irotidx(i, i, 1, 1)] = 1;
    if (n.size() > 3) {
      k = 2;
      for (int i = 1; i <= 6; ++i)
        rec::sym.irot[rec::irotidx(i, i, 2, 1)] = (i == 1 || i == 2) ? -1 : 1;
      rec::sym.icent = 1;
    }
  }
  rec::sym.nsymo = k;
  const int idm = int(n.size());
  rec::cdim.idm = idm;
  rec::cdim.ndm = idm - 3;
  std::int32_t hm[6] = {1, 1, 1, 1, 1, 1};
  for (int i = 0; i < idm; ++i) hm[i] = n[i];
  ssmem::fourier::setng(hm);
  ssmem::fourier::calmm(hm, idm);
  ssmem::fourier::setitt(hm);
  rec::cvol.vol = 1000.0f;
  rec::cplt.iplot = iplot;
}

// Structure factors of two point-like atoms (all their images under the
// group) for one asymmetric part up to hlim (and |m| <= 2 on a fourth axis),
// sigma 3 % + 0.1, into the reflection list.
inline void tworeflections(int hlim, bool cubic, int idm) {
  namespace rec = ssmem::records;
  const double atoms[2][4] = {{0.1, 0.2, 0.3, 0.1}, {0.35, 0.05, 0.15, 0.3}};
  auto& r = rec::fhkl;
  auto& p = rec::fphs;
  r = {};
  p = {};
  const int mlim = idm > 3 ? 2 : 0;
  for (int h = cubic ? 0 : -hlim; h <= hlim; ++h)
    for (int k = cubic ? 0 : -hlim; k <= (cubic ? h : hlim); ++k)
      for (int l = cubic ? 0 : -hlim; l <= (cubic ? k : hlim); ++l)
        for (int m = -mlim; m <= mlim; ++m) {
          if (h == 0 && k == 0 && l == 0 && m == 0) continue;
          const int c[4] = {h, k, l, m};
          double fa = 0, fb = 0;
          for (const auto& a : atoms) {
            if (cubic) {
              const double perm[6][3] = {{a[0], a[1], a[2]}, {a[1], a[2], a[0]},
                                         {a[2], a[0], a[1]}, {a[1], a[0], a[2]},
                                         {a[0], a[2], a[1]}, {a[2], a[1], a[0]}};
              for (const auto& x : perm)
                for (int sg = 0; sg < 8; ++sg)
                  fa += std::cos(2 * M_PI *
                                 ((sg & 1 ? -1 : 1) * c[0] * x[0] + (sg & 2 ? -1 : 1) * c[1] * x[1] +
                                  (sg & 4 ? -1 : 1) * c[2] * x[2]));
            } else {
              double d = c[0] * a[0] + c[1] * a[1] + c[2] * a[2] + c[3] * a[3];
              fa += 10 * std::cos(2 * M_PI * d) / (1 + m * m);
              fb -= 10 * std::sin(2 * M_PI * d) / (1 + m * m);
            }
          }
          const double s = std::exp(-0.002 * (h * h + k * k + l * l));
          fa *= s;
          fb *= s;
          const double mod = std::hypot(fa, fb);
          if (mod < 1e-3) continue;
          r.hkl.push_back({h, k, l, m, 0, 0});
          r.fo.push_back(float(mod));
          r.fc.push_back(0.0f);
          r.sig.push_back(float(0.03 * mod + 0.1));
          p.cphi.push_back(float(fa / mod));
          p.sphi.push_back(float(fb / mod));
        }
  r.nref = int(r.fo.size());
  p.iphs.assign(r.nref, 0);
  p.spare.assign(r.nref, 0.0f);
  rec::tofofc.f000 = cubic ? 96.0f : 20.0f;
  rec::tofofc.fmag = 1.0f;
}

// From the density loaded in xr0: its structure factors, saved as the
// reference, and the step ex in mode 1, ready for classic attempts.
inline void attemptready(float ex) {
  namespace rec = ssmem::records;
  ssmem::fourier::maphkl();
  ssmem::mem::setf0();
  rec::cnex = {1, 0, ex, 0.0f};
  ssmem::mem::setimode(1);
}

}  // namespace ssmem::bench
