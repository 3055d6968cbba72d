// Symmetry set-ups shared by the benchmarks.
#pragma once

#include "records/crystal.h"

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

}  // namespace ssmem::bench
