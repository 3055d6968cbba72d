// The kinds of map ("iplot=" by its magnitude) and what each implies, in
// one table; the sign of iplot chooses only how the sections are drawn
// (contours above 0, the text grid below).
#pragma once

#include <cstdint>

namespace ssmem::control {

struct MapKind {
  const char* name;  // as a control input names it ("Fourier map", ...)
  // Iterated by the MEM engine: reflections need sigmas; the map file, the
  // final R factors and the iteration settings belong to the run.
  bool mem;
  // |F|^2 without phases, in the Patterson group (rotations of the
  // operators, no translations, and the centre); the lattice line; e²/Å³.
  bool patterson;
  // Fobs - Fcalc with the phases, F(000) 0; peaks searched by size, of
  // either sign.
  bool difference;
  bool phases;       // the coefficients carry phases (a reflection file must give them)
  bool rwmin;        // "rwmin=" read: the threshold of the phase update
  bool lde;          // a rejected attempt may run the low-density elimination
  bool denmodlog;    // the density-modification log fort.30 written
  bool normalize;    // structure factors and density scaled to F(000) at each attempt
  bool diverging;    // a map of both signs: figures on a diverging scale
  bool supported;    // false: refused (0 at once, beyond 6 before the MEM starts)
  const char* unit;  // of the map's values, in figures
};

// The row of iplot (any value).
const MapKind& mapkind(std::int32_t iplot);
// The row of the run's iplot.
const MapKind& mapkind();
// The run draws its sections as the text grid (iplot below 0).
bool textgrid();

}  // namespace ssmem::control
