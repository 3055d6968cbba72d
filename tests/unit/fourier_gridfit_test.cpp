// Whether a grid fits the group: the verdict per axis, the message, the
// counts proposed, and the lengths the transform takes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fourier/fft.h"
#include "fourier/gridfit.h"

using namespace ssmem::fourier;
using std::int32_t;

namespace {

// An operator from its rows (3 dimensions) and translation.
FitOp op(std::initializer_list<std::array<int, 3>> rows, std::array<float, 3> t = {}) {
  // Fills the first rows of `rot` and `trn`; with three rows only `rot[0..2]`, `rot[6..8]` and
  // `rot[12..14]` are set.
  FitOp o;
  int i = 0;
  for (const auto& r : rows) {
    // Row i, column j goes to `rot[i + 6*j]`, a column-major layout with a column stride of 6, so
    // row 1 lands at 1, 7 and 13.
    for (int j = 0; j < 3; ++j) o.rot[std::size_t(i + 6 * j)] = r[std::size_t(j)];
    o.trn[std::size_t(i)] = t[std::size_t(i)];
    ++i;
  }
  return o;
}

// The identity, a 2-fold along y translated by (0, 1/2, 1/2), the inversion, and a mirror with the
// same translation.
const std::vector<FitOp> p21c = {
    op({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
    op({{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0.0f, 0.5f, 0.5f}),
    op({{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}),
    op({{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0.0f, 0.5f, 0.5f}),
};

// The identity and three rotations about z; operators 2 and 4 carry x into y, so axes 1 and 2 must
// have equal counts.
const std::vector<FitOp> p4 = {
    op({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
    op({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}),
    op({{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}),
    op({{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}),
};

}  // namespace

TEST(GridFit, ScrewAxisOnAnOddCount) {
  // Axis 2 with operator 2's translation of 1/2 gives 35 * 0.5 = 17.5, not a whole step, so it
  // needs an even count, 34 or 36.
  const int32_t n[3] = {32, 35, 32};
  const auto fit = gridfit(p21c, 3, n);
  ASSERT_EQ(fit.size(), 3u);
  EXPECT_TRUE(fit[0].fits);
  EXPECT_FALSE(fit[1].fits);
  EXPECT_TRUE(fit[2].fits);
  EXPECT_EQ(fit[1].op, 2);
  EXPECT_EQ(fit[1].multiple, 2);
  EXPECT_EQ(fit[1].below, 34);
  EXPECT_EQ(fit[1].above, 36);
  EXPECT_EQ(fit[0].below, 32);
  EXPECT_EQ(fit[0].above, 32);
  EXPECT_EQ(gridfitmessage(fit, n),
            "hmax= 35 on axis 2 does not fit the translation 1/2 of operator 2 (a multiple "
            "of 2): use 34 or 36");
  const int32_t good[3] = {32, 36, 32};
  EXPECT_EQ(gridfitmessage(gridfit(p21c, 3, good), good), "");
}

TEST(GridFit, ThirdsNeedAMultipleOfThree) {
  const std::vector<FitOp> p31 = {op({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                                  op({{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}, {0, 0, 1.0f / 3}),
                                  op({{-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {0, 0, 2.0f / 3})};
  // Axis 3 with the translation 1/3 gives 32 / 3, not whole; the multiples of 3 beside it are 30
  // and 33.
  const int32_t n[3] = {24, 24, 32};
  const auto fit = gridfit(p31, 3, n);
  EXPECT_FALSE(fit[2].fits);
  EXPECT_EQ(fit[2].multiple, 3);
  EXPECT_EQ(fit[2].below, 30);
  EXPECT_EQ(fit[2].above, 33);
  // `fitcount` gives 33, the nearer of the two, one step above 32.
  EXPECT_EQ(fitcount(p31, 3, n, 3), 33);
}

TEST(GridFit, FourFoldOnUnequalAxes) {
  const int32_t n[3] = {32, 30, 32};
  const auto fit = gridfit(p4, 3, n);
  EXPECT_FALSE(fit[0].fits);
  EXPECT_FALSE(fit[1].fits);
  EXPECT_TRUE(fit[2].fits);
  EXPECT_EQ(fit[1].op, 2);
  EXPECT_EQ(fit[1].above, 32);
  // `below` is 0 here: only the count above, 32, is proposed to match axis 1.
  EXPECT_EQ(fit[1].below, 0);
  EXPECT_NE(gridfitmessage(fit, n).find("hmax= 30 on axis 2 does not fit the rotation of "
                                        "operator 2"),
            std::string::npos);
  int32_t m[3] = {32, 30, 32};
  EXPECT_TRUE(fitgrid(p4, 3, m));
  EXPECT_EQ(m[0], 32);
  EXPECT_EQ(m[1], 32);
  EXPECT_EQ(m[2], 32);
}

TEST(GridFit, FitGridRaisesToTransformLengths) {
  // A hexagonal 6-fold (x-y, x, z) with a 6_3 translation; 29 and 31 are no
  // transform lengths, 31 is odd.
  const std::vector<FitOp> p63 = {op({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                                  op({{1, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0.5f})};
  // The 6-fold ties axes 1 and 2; both go to 30, and 31 is raised to 32, which is even for the 1/2
  // and a transform length.
  int32_t n[3] = {29, 27, 31};
  EXPECT_TRUE(fitgrid(p63, 3, n));
  EXPECT_EQ(n[0], 30);
  EXPECT_EQ(n[1], 30);
  EXPECT_EQ(n[2], 32);
  const auto fit = gridfit(p63, 3, n);
  for (const auto& f : fit) EXPECT_TRUE(f.fits);
}

TEST(GridFit, TransformLengthsNearby) {
  int32_t b = 0, a = 0;
  // Lengths that `fftlenok` refuses get the nearest accepted ones on each side; an accepted length
  // such as 46 comes back as both.
  fftnear(29, b, a);
  EXPECT_EQ(b, 28);
  EXPECT_EQ(a, 30);
  fftnear(31, b, a);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(a, 32);
  fftnear(46, b, a);
  EXPECT_EQ(b, 46);
  EXPECT_EQ(a, 46);
  EXPECT_TRUE(fftlenok(b));
}
