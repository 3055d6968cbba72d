// Whether a grid fits a group: every operator must map grid points onto grid
// points, or the symmetrised map is wrong. With counts n(1..idm) and an
// operator x' = R x + t on fractional coordinates x(j) = m(j) / n(j), the
// image of every grid point is a grid point exactly when
//   - n(i) t(i) is whole for every axis i (the translation is a whole number
//     of steps), and
//   - n(i) R(i,j) / n(j) is whole for every i, j (a rotation that takes axis
//     j into axis i needs as many or a multiple of the steps on axis i).
// The inversion counterpart (-R, -t) of an operator fits when the operator
// does, so a centrosymmetric group needs no more than its operators.
//
// These functions check a grid, name what does not fit and propose counts
// that fit and that the transform takes (fftlenok). They read no record but
// through groupops(), so that a caller may check a group it holds itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ssmem::fourier {

// One operator: rot[i + 6 * j] is R(i+1, j+1) (the layout of one operator of
// records::sym.irot), trn[i] the translation of axis i+1 in cell fractions.
struct FitOp {
  std::array<std::int32_t, 36> rot{};
  std::array<float, 6> trn{};
};

// The operators of the run (records::sym, subsystem 1): the group the grid
// must fit, as it stands when called (a Patterson run calls it after
// crystal::pattersongroup).
std::vector<FitOp> groupops();

// The verdict on one axis of a grid.
struct AxisFit {
  bool fits = true;
  // First operator at fault (1-based, the order of ops), 0 when the axis fits.
  std::int32_t op = 0;
  // What the count must be, the other counts held: a multiple of `multiple`,
  // and, when `divisor` > 0, a divisor of `divisor` (a rotation taking this
  // axis into another).
  std::int32_t multiple = 1;
  std::int32_t divisor = 0;
  // The nearest counts below and above that fit (the other counts held) and
  // that the transform takes; 0 where there is none. Both equal the count
  // when it fits and the transform takes it.
  std::int32_t below = 0;
  std::int32_t above = 0;
  // What does not fit, for a message: "the translation 1/2 of operator 2" or
  // "the rotation of operator 3, which takes axis 1 into axis 2"; empty when
  // the axis fits.
  std::string reason;
};

// The verdict on each axis 1..idm (entry k-1 for axis k) of the counts
// n(1..idm), each at least 1. A translation that is no fraction p/q with q
// up to 1000 fits no count (multiple = 0, below = above = 0).
std::vector<AxisFit> gridfit(std::span<const FitOp> ops, std::int32_t idm, const std::int32_t* n);

// The one-line refusal of the first axes that do not fit, e.g.
// "hmax= 35 on axis 2 does not fit the translation 1/2 of operator 2 (a
// multiple of 2): use 34 or 36"; several axes are joined by "; ". Empty when
// every axis fits.
std::string gridfitmessage(std::span<const AxisFit> fit, const std::int32_t* n);

// The smallest count >= n(axis) (axis 1-based) that fits on that axis with
// the other counts held and that the transform takes; 0 when there is none
// up to the largest grid (records::ntmax).
std::int32_t fitcount(std::span<const FitOp> ops, std::int32_t idm, const std::int32_t* n,
                      std::int32_t axis);

// Raises the counts n(1..idm) to counts that fit together and that the
// transform takes: axes a rotation exchanges are raised together to one
// count, at least the largest of them; each axis (or set of such axes) to
// the smallest count that is a multiple of what its translations and the
// axes going into it need, until nothing changes. False (n partly raised)
// when no such grid is found up to the largest grid.
bool fitgrid(std::span<const FitOp> ops, std::int32_t idm, std::int32_t* n);

// The nearest axis lengths below and above n (n itself when it is one) that
// the transform takes; below is 0 when there is none >= 1.
void fftnear(std::int32_t n, std::int32_t& below, std::int32_t& above);

}  // namespace ssmem::fourier
