// Grid and reflection records: the working grid, the symmetry-independent
// lists, the observed reflections as read and as expanded, and the grid
// geometry. Written by the reflection, grid and expansion stages (and the
// MEM engine for br, bi, xr0); read by every later stage.
//
// Storage is sized to the run; grid indices are int32, so a grid holds at
// most ntmax points (its half spectrum, interleaved, then stays below 2^31
// floats). Element k of a 1-based list lives at [k-1].
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records/crystal.h"

namespace ssmem::records {

inline constexpr std::int32_t ntmax = 1073741824;  // grid points (2^30, 1024^3)

// The working grid, one complex value per grid point j = 0..nt-1: the
// coefficients A (re), B (im) of a synthesis on the reciprocal grid, or the
// map in re. Two separate contiguous float arrays, sized to nt by calmm.
// The structure factors of a map are kept as the half spectrum hc of the
// real transform (h(1) = 0..hmax(1)/2, interleaved A, B; the rest follow by
// the Friedel relation), with the scale factors still to be applied, in
// order, to A and to B (B = 0 when bzero); read them with fourier::getsf.
struct Abcdri {
  std::vector<float> re;
  std::vector<float> im;
  std::vector<float> hc;
  std::vector<float> scales;
  bool bzero = false;
};
inline Abcdri abcdri;

struct Abcdri0 {
  std::vector<float> br;            // 1-based per cfobs entry: [i-1]; sized nind by symstf
  std::vector<float> bi;            // as br
  std::vector<float> xr0;           // 0-based per indx entry; sized ntx0 by setindxindx
  std::vector<std::int32_t> indf;   // 0-based, ntf0 entries
  std::vector<std::int32_t> indx;   // 0-based, ntx0 entries
  std::int32_t ntf0 = 0;
  std::int32_t ntx0 = 0;
  std::vector<std::int32_t> indfkey;  // the grid and operators indf was built for
};
inline Abcdri0 abcdri0;

// Independent observed reflections in order of decreasing modulus,
// 1-based: entry i at [i-1], nind entries (cnind).
struct Cfobs {
  std::vector<std::int32_t> j;  // linear grid index
  std::vector<float> br;        // A
  std::vector<float> bi;        // B
  std::vector<float> sig;
};
inline Cfobs cfobs;

struct Cnind {
  std::int32_t nind = 0;
};
inline Cnind cnind;

// Reflections as read, 1-based in file order: reflection r at [r-1],
// nref entries; hkl[r-1][k-1] is index k (entries beyond idm are 0).
struct Fhkl {
  std::vector<std::array<std::int32_t, 6>> hkl;
  std::vector<float> fo;
  std::vector<float> fc;
  std::vector<float> sig;
  std::int32_t nref = 0;
};
inline Fhkl fhkl;

struct Fphs {
  std::vector<float> cphi;
  std::vector<float> sphi;
  std::vector<std::int32_t> iphs;  // whole degrees, set by symstf
  std::vector<float> spare;
};
inline Fphs fphs;

struct Tofofc {
  float f000 = 0.0f;
  float fmag = 0.0f;
  float sg00 = 0.0f;
  float sg0 = 0.0f;
  float sg1 = 0.0f;
  float spare = 0.0f;
};
inline Tofofc tofofc;

struct Chmax {
  std::array<std::int32_t, 6> hmax{};  // hmax(k) at [k-1]
};
inline Chmax chmax;

struct Cmm {
  std::array<std::int32_t, 7> mm{};  // mm(k) at [k], k = 0..6; mm(idm) = nt
};
inline Cmm cmm;

struct Sym1 {
  // itt(k, i) at itt[i-1][k-1]: translation of operator i in grid steps
  std::array<std::array<std::int32_t, 6>, kMaxSymo> itt{};
};
inline Sym1 sym1;

struct Cdmx {
  float dmin = 0.0f;
  float dmax = 0.0f;
};
inline Cdmx cdmx;

// The lists of the last peak search (rebuilt by each search): npk peaks and
// their heights, na independent peaks with heights and multiplicities.
// Coordinates are six floats per entry; isk (equivalent positions) and irs
// (site symmetry) hold per independent peak its length followed by its
// operator codes, fourier::eqstride() entries each.
struct Cpeaks {
  std::int32_t npk = 0;
  std::vector<float> x, h;
  std::int32_t na = 0;
  std::vector<float> xa, ha, mpl;
  std::vector<std::int32_t> isk, irs;
};
inline Cpeaks peaks;

inline void reset_fourier() {
  abcdri = Abcdri{};
  abcdri0 = Abcdri0{};
  cfobs = Cfobs{};
  cnind = Cnind{};
  fhkl = Fhkl{};
  fphs = Fphs{};
  tofofc = Tofofc{};
  chmax = Chmax{};
  cmm = Cmm{};
  sym1 = Sym1{};
  cdmx = Cdmx{};
  peaks = Cpeaks{};
}

}  // namespace ssmem::records
