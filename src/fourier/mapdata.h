// The data where the syntheses and the MEM meet, as values the caller
// owns: the grid, the symmetry as it acts on the grid, the independent
// points of both spaces and the observations. The run driver fills them
// from the records once its set-up steps are done (mapdataofrecords); a
// library caller or a test builds them directly. Code that takes them
// reads no process-wide record.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ssmem::fourier {

// The grid of both spaces: hmax(k) divisions on axis k (entry k at
// [k-1], 1 beyond idm), strides mm (mm[0] = 1, mm[k] = hmax(1)...hmax(k),
// mm[idm] = nt, 0 beyond), the cell volume and the lattice of subsystem 1.
struct GridGeometry {
  std::int32_t idm = 3;
  std::array<std::int32_t, 6> hmax{1, 1, 1, 1, 1, 1};
  std::array<std::int32_t, 7> mm{1, 1, 1, 1, 1, 1, 1};
  float vol = 0.0f;
  // a, b, c, their cosines and sines, then the reciprocal ones (the order
  // of the lattice record), and the metric tensors G and G* (3 x 3,
  // column-major).
  std::array<float, 18> cell{};
  std::array<float, 9> g{}, gstar{};

  // hmax and the strides of a grid of the given divisions.
  static GridGeometry of(std::int32_t idm, const std::int32_t* hmax, float vol);
  std::int32_t nt() const { return mm[std::size_t(idm)]; }
  // Grid coordinates of index j (0 beyond idm), folded into the centred
  // range as indices; and back (wrapping).
  void itoxyz(std::int32_t j, std::int32_t* x) const;
  void itohkl(std::int32_t j, std::int32_t* h) const;
  std::int32_t hkltoj(const std::int32_t* h) const;
};

// The operators as used on the grid, subsystem 1: rotation i of operator k
// (0-based) with rot[k][i + 6 j] the coefficient of coordinate j in new
// coordinate i; the translation trn[k] and the same in grid steps itt[k];
// icent 1 adds the centre; centrings holds the centring vectors, the zero
// vector first.
struct GridSymmetry {
  std::vector<std::array<std::int32_t, 36>> rot;
  std::vector<std::array<float, 6>> trn;
  std::vector<std::array<std::int32_t, 6>> itt;
  std::int32_t icent = 0;
  std::vector<std::array<float, 6>> centrings{std::array<float, 6>{}};

  // The identity alone (P1), or with the centre (P-1).
  static GridSymmetry identity(std::int32_t icent);
  std::int32_t nsymo() const { return std::int32_t(rot.size()); }
  // h R of operator k (1-based), negated when inv = 1; entries beyond idm 0.
  void hr(const std::int32_t* h, std::int32_t* out, std::int32_t k, std::int32_t inv,
          std::int32_t idm) const;
  // The phase shift h.t of operator k in cycles (in double, the remainder
  // after 1), negated when inv != 0.
  float yt(const std::int32_t* h, std::int32_t k, std::int32_t inv, std::int32_t idm) const;
};

// The independent points: the count of the reciprocal list (its entries are
// not kept), and the grid index of every independent point of real space.
struct IndependentPoints {
  std::int32_t ntf0 = 0;
  std::vector<std::int32_t> indx;
  std::int32_t ntx0() const { return std::int32_t(indx.size()); }

  // Every point its own (P1), or one of each pair x, -x (P-1): the smallest
  // index of each orbit, as the orbit lists keep it.
  static IndependentPoints identity(const GridGeometry& g, std::int32_t icent);
};

// The independent observed structure factors, in order of decreasing
// modulus: grid index j, A, B (F cos phi, F sin phi), sigma; and F(000).
struct Observations {
  std::vector<std::int32_t> j;
  std::vector<float> a, b, sig;
  float f000 = 0.0f;
  std::int32_t nind() const { return std::int32_t(j.size()); }
};

struct MapData {
  GridGeometry grid;
  GridSymmetry sym;
  IndependentPoints points;
  Observations obs;
};

// The grid and the symmetry as the records hold them (cheap: no list is
// copied).
GridGeometry gridofrecords();
GridSymmetry symmetryofrecords();
// All four, after the set-up steps of a run (symstf, setindfindx,
// setindxindx).
MapData mapdataofrecords();

}  // namespace ssmem::fourier
