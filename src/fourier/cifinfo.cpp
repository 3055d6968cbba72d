/*
 * Reads a CIF reflection file with gemmi into a CifInfo: the reflection loop and its block, then
 * the cell, symmetry operators, space-group name, wave vectors, subsystem matrices, F(000),
 * formula and Z, and finally the loop's indices with Fo and Fc per row. Crystal items are searched
 * in the reflections' own block first, then in the other blocks, each tried under its underscore
 * tag and then its dotted tag. The result is false, with err set, for a file gemmi can't read, no
 * reflection loop, a wave-vector loop missing a component, fewer than three index columns or an
 * index that is not a whole number.
 */
#include "fourier/cifinfo.h"

#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>

#include <cmath>

#include "fourier/cifcolumns.h"

namespace ssmem::fourier {

namespace cif = gemmi::cif;

namespace {

// The blocks to search for the crystal's items: the reflections' own block
// first (coreCIF, .fcf, mmCIF structure factors), then the others (a model
// block beside the reflections).
std::vector<const cif::Block*> searchorder(const cif::Document& doc, const cif::Block* first) {
  // first is never null here: readcifinfo calls this only after a reflection loop, and so its
  // block, was found.
  std::vector<const cif::Block*> v{first};
  for (const cif::Block& b : doc.blocks)
    if (&b != first) v.push_back(&b);
  return v;
}

// The first of the tags given a value in any of the blocks (a value of a
// loop's first row too); null when none is.
const std::string* firstvalue(const std::vector<const cif::Block*>& blocks,
                              std::initializer_list<const char*> tags) {
  // Blocks outside, tags inside: a tag found in an earlier block wins over a tag listed first but
  // found only in a later block.
  for (const cif::Block* b : blocks)
    for (const char* t : tags) {
      cif::Column c = const_cast<cif::Block*>(b)->find_values(t);
      // Only the first value is read; '?' and '.' count as absent, so the search goes on.
      if (c && c.length() > 0 && !cif::is_null(c[0])) return &c[0];
    }
  return nullptr;
}

bool number(const std::vector<const cif::Block*>& blocks, std::initializer_list<const char*> tags,
            double& out) {
  const std::string* s = firstvalue(blocks, tags);
  if (!s) return false;
  // A value that is not a number comes back as NaN and counts as absent.
  out = cif::as_number(*s);
  return !std::isnan(out);
}

// Every value of the first of the tags found as a column.
std::vector<std::string> column(const std::vector<const cif::Block*>& blocks,
                                std::initializer_list<const char*> tags) {
  std::vector<std::string> v;
  for (const cif::Block* b : blocks)
    for (const char* t : tags) {
      cif::Column c = const_cast<cif::Block*>(b)->find_values(t);
      // A tag absent or without values moves on; the first column found is returned whole, never
      // merged with another block's.
      if (!c || c.length() == 0) continue;
      for (const std::string& s : c) v.push_back(cif::as_string(s));
      return v;
    }
  return v;
}

}  // namespace

bool readcifinfo(const std::string& path, CifInfo& out, std::string& err) {
  cif::Document doc;
  try {
    doc = cif::read_file(path);
  } catch (const std::exception& e) {
    err = e.what();
    return false;
  }
  const cif::Block* rb = nullptr;
  const cif::Loop* loop = detail::cifrefloop(doc, &rb);
  if (!loop) {
    err = path + ": no data block holds a loop of _refln_index_h";
    return false;
  }
  const auto blocks = searchorder(doc, rb);
  out.block = rb->name;

  static const char* const kLen[3] = {"_cell_length_a", "_cell_length_b", "_cell_length_c"};
  static const char* const kLenD[3] = {"_cell.length_a", "_cell.length_b", "_cell.length_c"};
  static const char* const kAng[3] = {"_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  static const char* const kAngD[3] = {"_cell.angle_alpha", "_cell.angle_beta", "_cell.angle_gamma"};
  // The cell counts only if all six values are found; && stops the lookups at the first missing
  // one, leaving the later entries of out.cell unset.
  out.hascell = true;
  for (int i = 0; i < 3; ++i) {
    out.hascell = out.hascell && number(blocks, {kLen[i], kLenD[i]}, out.cell[i]);
    // A cell whose angles are not given is orthogonal only when said so:
    // an angle missing is a cell missing.
    out.hascell = out.hascell && number(blocks, {kAng[i], kAngD[i]}, out.cell[3 + i]);
  }

  out.ops = column(blocks, {"_space_group_symop_ssg_operation_algebraic",
                            "_space_group_symop.ssg_operation_algebraic"});
  // Superspace operators are preferred; only without them are the three-dimensional forms looked
  // up.
  out.ssg = !out.ops.empty();
  if (!out.ssg)
    out.ops = column(blocks, {"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                              "_symmetry_equiv_pos_as_xyz", "_symmetry_equiv.pos_as_xyz"});
  if (const std::string* s =
          firstvalue(blocks, {"_space_group_name_H-M_alt", "_space_group.name_H-M_alt",
                              "_symmetry_space_group_name_H-M", "_symmetry.space_group_name_H-M"}))
    out.sgname = cif::as_string(*s);

  const auto wx = column(blocks, {"_cell_wave_vector_x", "_cell_wave_vector.x"});
  const auto wy = column(blocks, {"_cell_wave_vector_y", "_cell_wave_vector.y"});
  const auto wz = column(blocks, {"_cell_wave_vector_z", "_cell_wave_vector.z"});
  // Three empty columns pass, with no wave vectors.
  if (wx.size() != wy.size() || wx.size() != wz.size()) {
    err = path + ": the wave-vector loop lacks a component";
    return false;
  }
  for (std::size_t i = 0; i < wx.size(); ++i)
    out.waves.push_back({cif::as_number(wx[i]), cif::as_number(wy[i]), cif::as_number(wz[i])});
  // Without the tag out.nsub is not touched; a value read is truncated by int().
  double nsub = 1;
  if (number(blocks, {"_cell_subsystems_number", "_cell.subsystems_number"}, nsub))
    out.nsub = int(nsub);

  // 36 tags, one per element of W; each tag's column has one row per subsystem, stored row-major:
  // W_2_3 goes to index 6 * 1 + 2 = 8.
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      const std::string t = std::to_string(i) + "_" + std::to_string(j);
      const auto w = column(blocks, {("_cell_subsystem_matrix_W_" + t).c_str(),
                                     ("_cell_subsystem.matrix_W_" + t).c_str()});
      // Grown to the longest column found, new matrices zero-filled, so a subsystem missing an
      // element keeps 0 there.
      if (out.subsystems.size() < w.size()) out.subsystems.resize(w.size(), {});
      for (std::size_t s = 0; s < w.size(); ++s)
        out.subsystems[s][std::size_t(6 * (i - 1) + j - 1)] = cif::as_number(w[s]);
    }

  out.hasf000 = number(blocks, {"_exptl_crystal_F_000", "_exptl_crystal.F_000"}, out.f000);
  if (const std::string* s = firstvalue(blocks, {"_chemical_formula_sum", "_chemical_formula.sum"}))
    out.formula = cif::as_string(*s);
  // The return value is ignored: without the tag out.z is left as it was.
  number(blocks, {"_cell_formula_units_Z", "_cell.formula_units_Z"}, out.z);

  const detail::CifCols c = detail::cifcols(*loop);
  out.fo = c.fo >= 0 || c.inten >= 0;
  out.sig = c.sig >= 0;
  out.phase = c.phase >= 0 || c.ab();
  out.fc = c.fc >= 0 || c.fc2 >= 0 || c.ab();
  // The observed column's tag ends in "_au" (as in _refln.F_meas_au); the length test keeps
  // compare within the tag.
  out.au = c.fo >= 0 && loop->tags[std::size_t(c.fo)].size() > 3 &&
           loop->tags[std::size_t(c.fo)].compare(loop->tags[std::size_t(c.fo)].size() - 3, 3,
                                                  "_au") == 0;
  out.nindex = 0;
  while (out.nindex < 6 && c.ih[out.nindex] >= 0) ++out.nindex;
  if (out.nindex < 3) {
    err = path + ": the reflection loop lacks _refln_index_k or _refln_index_l";
    return false;
  }
  const auto num = [&](std::size_t r, int col) {
    // A column that is absent reads as 0.
    return col < 0 ? 0.0 : cif::as_number(loop->val(r, std::size_t(col)));
  };
  for (std::size_t r = 0; r < loop->length(); ++r) {
    std::array<int, 6> h{};
    for (int k = 0; k < out.nindex; ++k) {
      const double d = num(r, c.ih[k]);
      // Refuses NaN (as from '?'), magnitudes of 1e6 or more, which also keeps int(d) in range,
      // and any fraction such as 2.5.
      if (!(std::fabs(d) < 1e6) || d != std::floor(d)) {
        err = path + ": reflection " + std::to_string(r + 1) + ": " +
              loop->tags[std::size_t(c.ih[k])] + " is not a whole number";
        return false;
      }
      h[std::size_t(k)] = int(d);
    }
    out.hkl.push_back(h);
    // Fo from an intensity is its square root, a negative intensity giving 0: I = 16 gives 4, I =
    // -4 gives 0.
    const double fo = c.fo >= 0 ? num(r, c.fo) : std::sqrt(std::max(0.0, num(r, c.inten)));
    // Fc comes from F_calc first, then the root of F_squared_calc, then the modulus of A and B (A
    // = 3, B = 4 gives 5), else 0.
    const double fc = c.fc >= 0    ? num(r, c.fc)
                      : c.fc2 >= 0 ? std::sqrt(std::max(0.0, num(r, c.fc2)))
                      : c.ab()     ? std::hypot(num(r, c.a), num(r, c.b))
                                   : 0.0;
    out.fobs.push_back(fo);
    out.fcalc.push_back(fc);
  }
  return true;
}

}  // namespace ssmem::fourier
