// The common start of the MEM tests and benchmarks: a grid under the
// identity operator alone (P1, or P-1 with icent 1), every run-wide record
// fresh and the index maps of the grid built; or the same grid as typed
// data.
#pragma once

#include <cstdint>

#include "fourier/grid.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"

namespace ssmem::testsupport {

inline void identitygrid(int h1, int h2, int h3, float vol, int icent, int iplot) {
  namespace rec = ssmem::records;
  rec::reset_control();
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_mem();
  rec::cdim.idm = 3;
  rec::sym.nsymo = 1;
  rec::sym.icent = icent;
  for (int i = 1; i <= 6; ++i) rec::sym.irot[rec::irotidx(i, i, 1, 1)] = 1;
  std::int32_t hmax[6] = {h1, h2, h3, 1, 1, 1};
  ssmem::fourier::calmm(hmax, 3);
  ssmem::fourier::setitt(hmax);
  ssmem::fourier::setindfindx();
  ssmem::fourier::setindxindx();
  rec::cvol.vol = vol;
  rec::cplt.iplot = iplot;
}

// The same grid as values, built directly: the data of a synthesis on
// types, with no record touched.
inline ssmem::fourier::MapData identitydata(int h1, int h2, int h3, float vol, int icent) {
  namespace fo = ssmem::fourier;
  const std::int32_t hmax[3] = {h1, h2, h3};
  fo::MapData d;
  d.grid = fo::GridGeometry::of(3, hmax, vol);
  d.sym = fo::GridSymmetry::identity(icent);
  d.points = fo::IndependentPoints::identity(d.grid, icent);
  return d;
}

}  // namespace ssmem::testsupport
