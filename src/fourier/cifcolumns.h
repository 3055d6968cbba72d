// The reflection loop of a CIF and its columns, as every CIF reader of the
// program finds them. Internal to fourier (gemmi stays private to it).
#pragma once

#include <gemmi/cif.hpp>

#include <initializer_list>
#include <string>

namespace ssmem::fourier::detail {

// The column of the first of the names found in the loop, under _refln_ or
// _refln. (tags are compared without regard to case); -1 if none is there.
inline int cifcolumn(const gemmi::cif::Loop& loop, std::initializer_list<const char*> names) {
  for (const char* n : names)
    for (const char* pre : {"_refln_", "_refln."}) {
      const int c = loop.find_tag(std::string(pre) + n);
      if (c >= 0) return c;
    }
  return -1;
}

// The reflection loop: the first loop of _refln_index_h in the first data
// block that holds one; its block in *block. Null when there is none.
inline const gemmi::cif::Loop* cifrefloop(const gemmi::cif::Document& doc,
                                         const gemmi::cif::Block** block = nullptr) {
  for (const gemmi::cif::Block& b : doc.blocks)
    for (const gemmi::cif::Item& it : b.items)
      if (it.type == gemmi::cif::ItemType::Loop && cifcolumn(it.loop, {"index_h"}) >= 0) {
        if (block) *block = &b;
        return &it.loop;
      }
  return nullptr;
}

// The columns a reflection table may hold, -1 where absent: indices
// h, k, l, m_1 .. m_3; the observed modulus, or an intensity where there is
// none; the sigma of whichever is observed; the calculated modulus, or its
// square; A and B; the phase.
struct CifCols {
  int ih[6];
  int fo, inten, sig, fc, fc2, a, b, phase;
  bool ab() const { return a >= 0 && b >= 0; }
};

inline CifCols cifcols(const gemmi::cif::Loop& loop) {
  static const char* const kIndex[6] = {"index_h",   "index_k",   "index_l",
                                        "index_m_1", "index_m_2", "index_m_3"};
  CifCols c{};
  for (int k = 0; k < 6; ++k) c.ih[k] = cifcolumn(loop, {kIndex[k]});
  c.fo = cifcolumn(loop, {"F_meas", "F_meas_au"});
  c.inten = c.fo >= 0 ? -1 : cifcolumn(loop, {"F_squared_meas", "intensity_meas"});
  c.sig = c.fo >= 0 ? cifcolumn(loop, {"F_meas_sigma", "F_sigma", "F_meas_sigma_au"})
                    : cifcolumn(loop, {"F_squared_sigma", "intensity_sigma"});
  c.fc = cifcolumn(loop, {"F_calc", "F_calc_au"});
  c.fc2 = cifcolumn(loop, {"F_squared_calc"});
  c.a = cifcolumn(loop, {"A_calc"});
  c.b = cifcolumn(loop, {"B_calc"});
  c.phase = cifcolumn(loop, {"phase_calc"});
  return c;
}

}  // namespace ssmem::fourier::detail
