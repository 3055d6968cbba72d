// Map-level operations on the working grid: syntheses, rescaling and the
// density extremes (maps.cpp); the half spectrum and the structure factors
// kept there (halfspectrum.cpp); the transfers between the independent
// density xr0 and the full grid through the orbits (orbits.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/mapdata.h"

namespace ssmem::fourier {

// The map of the coefficients on the grid (re, im): the real part of their
// transform, scaled by 1/V, in re; im is left as it was.
void mapxyz();
// The coefficients C on the grid (re, im) folded into the half spectrum of
// H(h) = (C(h) + conj C(-h)) / 2: Hermitian, so its real transform is the
// real part of the complex transform of C, whether or not C holds both
// members of each Friedel pair.
void foldhalf();
// The map of coefficients already folded into the half spectrum (foldhalf,
// sethalf), as mapxyz.
void mapofhalf();
// Its values at the independent points only, in xr0 (the same products);
// re keeps the map unscaled.
void xr0ofhalf();
void maphkl();              // xr0 -> structure factors (read with getsf)
void difxyz();              // difference coefficients -> difference density in re
// difxyz without the scaling of the whole grid: the map is re times s (the
// same single-precision product difxyz forms), for readers of a few points.
void difraw(float& s);
void calcbrbi(float f0);    // maphkl, then rescalef0(f0, false)
// calcbrbi for an xr0 whose extremes getdmx (or the MEM update) has just
// taken: the same structure factors and scaling, but in P1 the grid is not
// filled (re is left as scratch).
void calcbrbiupdated(float f0);
// The structure factors and xr0 times f0 / A(000), listed as the
// normalization factor; nothing when |iplot| = 6. sizeonly: the factor's
// sign is dropped, and an A(000) of 0 leaves the scale at 1.
void rescalef0(float f0, bool sizeonly);
void normalb(float s);      // the structure factors times s
void normala(float s);      // xr0 times s
// v(0..n-1) times s over the threads, in blocks fixed by n: the same
// single-precision products for any thread count.
void pscale(float* v, std::int64_t n, float s);

// The structure factors of the map in re as it stands (V/nt times its
// transform with exp(-2 pi i h.x); B = 0 in a centrosymmetric group), kept
// in the half spectrum; re is not changed.
void sfofmap();
// The same for the values at map (re or, in P1, xr0), nt of them.
void sfof(const float* map);
// The structure factor at grid index j of the reciprocal grid, as left by
// the last maphkl, sfofmap or calcbrbi with every rescaling since.
void getsf(std::int32_t j, float& a, float& b);
// getsf at j(0..n-1) into a and b; where each lies in the half spectrum is
// kept from one call to the next with the same list and grid.
void getsfs(const std::int32_t* j, std::int32_t n, float* a, float* b);
// Stores A + iB at j (and A - iB at -j) with no scale pending.
void putsf(std::int32_t j, float a, float b);
// Where getsf finds j in the half spectrum; conj: the value there is that
// of -j.
std::int64_t sfindex(std::int32_t j, bool& conj);
// abcdri.hc sized for the grid (h(1) = 0 .. hmax(1)/2, the other axes whole).
float* halfspectrum();

void getbrfromxr0();        // re = density at every grid point (im untouched)
// On the types alone: for every grid point the independent point whose
// value the expansion leaves there (as getbrfromxr0 does), -1 where none.
std::vector<std::int32_t> orbitsof(const GridGeometry& g, const GridSymmetry& s,
                                   const IndependentPoints& p);
void setxr0();              // xr0(k) = re(indx(k))
void getdmx();              // dmin, dmax from xr0
float getdmin();
float getdmax();

// What a MEM attempt finds once and reads every time after, each made
// again when its grid, operators, points or list change: the map of the
// grid points onto the independent points (orbits.cpp), the entries of the
// difference coefficients (expansion.cpp), the order in which the
// structure factors at the reflections are read (halfspectrum.cpp).
struct OrbitMap;
struct DfOwners;
struct SfOrder;
struct MemoFree {
  void operator()(OrbitMap* p) const;
  void operator()(DfOwners* p) const;
  void operator()(SfOrder* p) const;
};
template <class T>
using Memo = std::unique_ptr<T, MemoFree>;

// The arrays a typed synthesis or MEM attempt works in, held by the caller
// from one call to the next: the half spectrum with the factors it is
// still to be read with (in order; B = 0 when bzero), and the map of the
// grid (sized by the call); the images of the reflections under the
// operators (found again only when the grid, the operators or the list
// change; not kept by a workspace lent for one synthesis, for which they
// would cost memory and time); the memos of a MEM attempt, and the terms
// of its R factors (kept at the largest size asked: fresh arrays would be
// fresh pages every attempt).
struct Workspace {
  std::vector<float> half, map;
  std::vector<float> scales;
  bool bzero = false;
  bool keepimages = true;
  HalfImages images;
  Memo<OrbitMap> orbits;
  Memo<DfOwners> df;
  Memo<SfOrder> sfs;
  std::vector<float> terms;
};
// The run's workspace: the memos of the record functions below and of the
// run's MEM loop, which lends it the grid's arrays.
Workspace& runworkspace();
// The grid's arrays (the map re; the half spectrum hc with its factors)
// exchanged with those of w: one call lends them, the next gives them back.
void swapgrid(Workspace& w);

// The MEM steps on the typed data, in w; nothing else is read or written.
// getbrfromxr0: the density x at the independent points spread over the
// grid into w.map; a negative value stops the run, its point listed on os.
void getbrfromxr0(const MapData& d, const float* x, Workspace& w, std::ostream& os);
// The structure factors of map (nt values) into w.half, V/nt pending.
void sfof(const GridGeometry& g, const GridSymmetry& s, const float* map, Workspace& w);
// The same of a map given row by row (rfftfrows): false, with nothing
// done, where the grid is transformed whole.
bool sfofrows(const GridGeometry& g, const GridSymmetry& s, const RowSource& rows, Workspace& w);
// calcbrbiupdated on x (at the independent points, extremes dmin as the
// update found them) and its structure factors in w; with normalize, the
// structure factors scaled to f0 and the factor listed on os. x is left as
// it is: the factor it is still to be multiplied by (1 without normalize)
// is returned, for the pass that next reads it to apply.
[[nodiscard]] float calcbrbiupdated(const MapData& d, const float* x, float dmin, float f0,
                                    bool normalize, Workspace& w, std::ostream& os);
// rescalef0 on the structure factors in w alone, the factor listed on os
// and returned (for the density it applies to).
float rescalesf(const GridGeometry& g, float f0, bool sizeonly, Workspace& w, std::ostream& os);
// getsf and getsfs on the half spectrum of w.
void getsf(const GridGeometry& g, const Workspace& w, std::int32_t j, float& a, float& b);
void getsfs(const GridGeometry& g, Workspace& w, const std::int32_t* j, std::int32_t n, float* a,
            float* b);
// The map of the difference coefficients (Fobs - Fcalc)/sig of the
// observations with Fcalc = ac + i bc, into w.map unscaled (times 1/V it is
// the gradient of an attempt), through w.half.
void difraw(const MapData& d, const float* ac, const float* bc, Workspace& w);
// The difference coefficients alone, into w.half (setdf on the typed data,
// its entries held in w).
void setdf(const MapData& d, const float* ac, const float* bc, Workspace& w);
// A map at the independent points (points.indx) and its extremes.
struct Synthesis {
  std::vector<float> xr0;
  float dmin = 0.0f, dmax = 0.0f;
};
// Single synthesis of a Fourier or difference-Fourier map (the observed
// coefficients with their phases) or of a Patterson map (|F|^2), on the
// typed data alone; w.map keeps the map unscaled, w.half its half spectrum.
Synthesis synthesis(const MapData& d, bool patterson, Workspace& w);
// dmin and dmax of x(0..n-1); 0 for none.
void extremes(const float* x, std::int64_t n, float& dmin, float& dmax);
// The synthesis of the run into the records: xr0 and the extremes, made
// in the grid's own storage (re, whose values are then left for
// getbrfromxr0, which makes the whole map); no half spectrum is kept.
void initcr1(const MapData& d);
void initcr1();  // on the records as they stand
// Loads the Patterson coefficients: |F|^2 at every symmetry-equivalent
// position, imaginary parts 0, f0 at the origin.
void setpatterson(float f0);
// The lattice-constant line of a Patterson run.
void wtlatticec();


}  // namespace ssmem::fourier
