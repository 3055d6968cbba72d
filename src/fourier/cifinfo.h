// What a CIF reflection file says about its crystal, for "ssmem init": the
// cell, the symmetry, the wave vectors, F(000) or the formula that gives it,
// and which reflection columns it holds. Read-only; no record is touched.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ssmem::fourier {

struct CifInfo {
  std::string block;  // name of the data block holding the reflections
  bool hascell = false;
  double cell[6] = {};  // a, b, c (A), alpha, beta, gamma (degrees)
  // Symmetry operators as written (quotes removed), coordinate triplets or,
  // with ssg, superspace operators (x1, x2, ... or x, y, z, t ...).
  std::vector<std::string> ops;
  bool ssg = false;
  std::string sgname;  // Hermann-Mauguin name, where one is given
  std::vector<std::array<double, 3>> waves;  // modulation wave vectors
  int nsub = 1;                              // _cell_subsystems_number
  // Per subsystem its matrix W (_cell_subsystem_matrix_W_i_j, row i, column
  // j at w[6 * (i - 1) + j - 1]; entries beyond the file's dimension 0).
  std::vector<std::array<double, 36>> subsystems;
  bool hasf000 = false;
  double f000 = 0.0;
  std::string formula;  // _chemical_formula_sum
  double z = 0.0;       // _cell_formula_units_Z
  // Reflection columns: observed modulus (or intensity), its sigma, phase
  // (or A and B), calculated modulus; moduli on an arbitrary scale (_au).
  bool fo = false, sig = false, phase = false, fc = false, au = false;
  int nindex = 3;  // index columns present: 3 + the satellite indices m_1..
  std::vector<std::array<int, 6>> hkl;
  std::vector<double> fobs, fcalc;  // F (from I where only I is given)
};

// Reads the CIF named path. Returns false with err (one line) when it cannot
// be parsed or holds no loop of _refln_index_h.
bool readcifinfo(const std::string& path, CifInfo& out, std::string& err);

}  // namespace ssmem::fourier
