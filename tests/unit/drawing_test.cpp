/*
 * Unit tests for the contour-drawing stage: spline smoothing, dash patterns, finding where a level
 * crosses the grid and tracing those crossings, reading and echoing section blocks,
 * lattice-derived axes, the page transform, and sampling the map. The Drawing fixture gives each
 * test an empty directory of its own, reads control input from a string stream and collects the
 * listing in `out`. Tests that draw run their calls inside `drawn`, which opens a sheet, closes it
 * and parses calcomp1.ps back into polylines with `polylines`. Many checks compare the exact
 * listing text, so a change to any format string shows up here first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "control/reader.h"
#include "drawing/drawing.h"
#include "fourier/grid.h"
#include "plot/plot.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/drawing.h"
#include "records/plot.h"
#include "textio/textio.h"

using namespace ssmem;
namespace fs = std::filesystem;

namespace {

// A point as read back from the plot file, in page units.
struct Pt {
  double x, y;
};
using Poly = std::vector<Pt>;

// The polylines of a plot file, batches of one polyline joined again. The
// file is read as a token stream: a long batch may share its line with the
// next operator.
std::vector<Poly> polylines(const std::string& file) {
  // Numbers are gathered token by token and only used when a "line" operator follows them, so the
  // file's line breaks do not matter.
  std::ifstream in(file);
  std::vector<Poly> out;
  std::vector<double> nums;
  bool joinNext = false;
  // Skips the prolog up to and including the begin marker, so numbers in definitions are never
  // taken as points.
  for (std::string t; in >> t && t != "%*****begin";) {
  }
  for (std::string t; in >> t;) {
    // A "line" with fewer than three numbers before it is treated like any other token. A token
    // counts as a number only if strtod consumes all of it. Any other token empties the list, so
    // the numbers collected always belong to the next operator.
    if (t != "line" || nums.size() < 3) {
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      if (end != t.c_str() && *end == 0)
        nums.push_back(v);
      else
        nums.clear();
      continue;
    }
    // The point count is third from the end, after the coordinate pairs. For the tokens "0 0 1 1 2
    // 0 3 7 8 line", nums holds 9 values: count = 3, first = 9 - 3 - 6 = 0, and the points are
    // (0,0), (1,1), (2,0).
    const int count = int(nums[nums.size() - 3]);
    const std::size_t first = nums.size() - 3 - 2 * count;
    Poly p;
    for (int i = 0; i < count; ++i) p.push_back({nums[first + 2 * i], nums[first + 2 * i + 1]});
    nums.clear();
    // A continuation batch starts with the previous batch's last point, so its first point is
    // dropped when it is appended.
    if (joinNext && !out.empty())
      out.back().insert(out.back().end(), p.begin() + 1, p.end());
    else
      out.push_back(p);
    // A 50-point batch starts a chain, and each 51-point continuation keeps it going. Batches of
    // 50, 51 and 20 points give one polyline of 50 + 50 + 19 = 119 points.
    joinNext = (count == 50 && !joinNext) || (count == 51 && joinNext);
  }
  return out;
}

// The fixture for tests that read control input, write the listing or draw a sheet.
class Drawing : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::istringstream in;
  fs::path home;
  fs::path scratch;

  // The record resets keep values set by one test from reaching the next.
  void SetUp() override {
    records::reset_drawing();
    records::reset_control();
    records::reset_crystal();
    home = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The directory is named suite.test and is emptied before use, so a test never reads back a
    // plot file left by an earlier run.
    scratch = fs::path(SSMEM_BINARY_DIR) / "drawing_scratch" /
              (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // The plot is written as calcomp1.ps relative to the working directory, and `drawn` reads it
    // from there.
    fs::current_path(scratch);
    setenv("CLCMPPATH", SSMEM_SOURCE_DIR "/share/ssmem", 1);
    textio::setlisting(&out);
    plot::setnfil(1);
  }
  // The listing and input pointers refer to this fixture's stream members. Clearing them stops
  // later code from writing through pointers to destroyed streams.
  void TearDown() override {
    plot::psclose();
    textio::setlisting(nullptr);
    control::setcontrolinput(nullptr);
    fs::current_path(home);
  }
  void input(const std::string& text) {
    // clear() resets the eof and fail flags left by the previous read; without it the new text
    // could not be read.
    in.clear();
    in.str(text);
    control::setcontrolinput(&in);
  }
  // Runs f on an open sheet and returns the polylines it drew.
  std::vector<Poly> drawn(const std::function<void()>& f) {
    // The whole plot file is parsed after plote, so the result holds the sheet's outline and
    // labels as well as whatever f drew.
    plot::plots(0, 0, 1);
    f();
    plot::plote("end of plot");
    return polylines("calcomp1.ps");
  }
  // Unit page transform scaled by s.
  static void pagescale(float s) {
    // Sets both axes to length s at right angles, so one grid step maps to s page units. The
    // contour tests scale by 10, and `trace` divides the points by 10 again.
    records::cabxy.ax = s;
    records::cabxy.bx = s;
    records::cabxy.coscx = 0;
    records::cirl = 0;
  }
  // A grid of hmax points per axis, idm = 3.
  static void grid(int h1, int h2, int h3) {
    // Axes 4 to 6 get one point each, so the grid is three-dimensional.
    records::cdim.idm = 3;
    std::int32_t hmax[6] = {h1, h2, h3, 1, 1, 1};
    fourier::setng(hmax);
    fourier::calmm(hmax, 3);
  }
  int count(const std::string& what) const {
    int n = 0;
    const std::string s = out.str();
    // The search restarts one character past each match, so overlapping matches are counted too:
    // "aa" is found twice in "aaa".
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
};

// ---------------------------------------------------------------- spline

TEST(Spline, ShortAndCollinearPaths) {
  // Each path must come out as nout points evenly spaced along its chord. One point gives one, two
  // points give five, and three collinear points give nine, which is four outputs per segment plus
  // the end.
  struct Case {
    std::vector<float> p;
    int nout;
  };
  const Case cases[] = {{{3, 4}, 1}, {{0, 0, 2, 1}, 5}, {{0, 0, 1, 2, 2, 4}, 9}};
  for (const auto& c : cases) {
    const int n = int(c.p.size() / 2);
    float x[20], y[20];
    int nout = 0;
    drawing::smooth(c.p.data(), n, x, y, nout);
    ASSERT_EQ(nout, c.nout);
    const float x0 = c.p[0], y0 = c.p[1];
    // With a single point there is no chord, and this guard avoids dividing by nout - 1 = 0. For
    // {0, 0, 2, 1} the steps are 2 / 4 = 0.5 in x and 1 / 4 = 0.25 in y.
    const float ex = n > 1 ? (c.p[2 * n - 2] - x0) / (nout - 1) : 0;
    const float ey = n > 1 ? (c.p[2 * n - 1] - y0) / (nout - 1) : 0;
    for (int i = 0; i < nout; ++i) {
      EXPECT_NEAR(x[i], x0 + ex * i, 1e-6) << n << " points, " << i;
      EXPECT_NEAR(y[i], y0 + ey * i, 1e-6) << n << " points, " << i;
    }
  }
}

TEST(Spline, PassesThroughItsPointsWithTheFreeEndTangents) {
  const float p[] = {0, 0, 1, 2, 3, 2.5f, 4, 0, 6, 1};
  const int n = 5;
  float x[17], y[17];
  int nout = 0;
  drawing::smooth(p, n, x, y, nout);
  // Five points give 4 * 4 + 1 = 17 outputs, and every fourth output must be an input point
  // exactly.
  ASSERT_EQ(nout, 17);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(x[4 * i], p[2 * i]);
    EXPECT_EQ(y[4 * i], p[2 * i + 1]);
  }
  // The tangents solve the free-end chord-length system.
  double h[n - 1];
  for (int i = 0; i < n - 1; ++i) h[i] = std::hypot(p[2 * i + 2] - p[2 * i], p[2 * i + 3] - p[2 * i + 1]);
  for (int c = 0; c < 2; ++c) {
    auto P = [&](int i) { return double(p[2 * i + c]); };
    // smooth leaves its tangents in records::spl1.tng, with x and y interleaved per point.
    auto t = [&](int i) { return double(records::spl1.tng[2 * i + c]); };
    EXPECT_NEAR(2 * t(0) + t(1), 3 * (P(1) - P(0)) / h[0], 1e-4);
    for (int i = 1; i < n - 1; ++i) {
      const double lhs = h[i] * t(i - 1) + 2 * (h[i] + h[i - 1]) * t(i) + h[i - 1] * t(i + 1);
      const double rhs = (3 * h[i - 1] * h[i - 1] * (P(i + 1) - P(i)) + 3 * h[i] * h[i] * (P(i) - P(i - 1))) /
                         (h[i - 1] * h[i]);
      EXPECT_NEAR(lhs, rhs, 1e-4) << i;
    }
    EXPECT_NEAR(t(n - 2) + 2 * t(n - 1), 3 * (P(n - 1) - P(n - 2)) / h[n - 2], 1e-4);
  }
}

// ---------------------------------------------------------------- line styles

TEST_F(Drawing, SolidLineIsOnePolylineWithItsScalingEntries) {
  // The two entries after the three points start as -7. clin must overwrite them with the scaling
  // entries 0 and 1 in both arrays.
  float x[5] = {0, 1, 2, -7, -7}, y[5] = {0, 1, 0, -7, -7};
  auto lines = drawn([&] { drawing::clin(x, y, 3, 1, 0.1f); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(x[3], 0);
  EXPECT_EQ(x[4], 1);
  EXPECT_EQ(y[3], 0);
  EXPECT_EQ(y[4], 1);
}

// For the first case the pattern runs: gap 0 to 0.5, dash to 1, gap to 1.5, then a long dash to 4
// through the doubled vertex at 3. It repeats as gap to 4.5, dash to 5, gap to 5.5, dash to 8
// through 7, then dash 8.5 to 9 and a last dash cut off at 10.
TEST_F(Drawing, DashedPatternsStartWithAGapAndSpanVertices) {
  struct Case {
    std::vector<float> xs;  // vertices along the x axis
    int ltype;
    std::vector<std::vector<double>> dashes;  // x of the points of every drawn piece
  };
  // Unit d = 1: type 2 is gap .5, dash .5, gap .5, dash 2.5; type 3 all 1.
  const Case cases[] = {
      {{0, 3, 3, 7, 10}, 2,
       {{0.5, 1}, {1.5, 3, 3, 4}, {4.5, 5}, {5.5, 7, 8}, {8.5, 9}, {9.5, 10}}},
      {{0, 0.5f, 1, 1.5f, 4}, 2, {{0.5, 1}, {1.5, 4}}},
      {{0, 0.4f}, 2, {}},
      {{0, 2}, 3, {{1, 2}}},
      {{0, 1, 2}, 3, {{1, 2}}},                // a break on a vertex adds no point
      {{0, 0.5f, 0.5f, 1.5f}, 3, {{1, 1.5}}},  // a zero-length segment
  };
  for (const auto& c : cases) {
    // Both arrays get two extra entries for the scaling values clin writes after the n points.
    std::vector<float> x(c.xs), y(c.xs.size() + 2, 0);
    x.resize(x.size() + 2);
    auto lines = drawn([&] { drawing::clin(x.data(), y.data(), int(c.xs.size()), c.ltype, 1); });
    ASSERT_EQ(lines.size(), c.dashes.size()) << "type " << c.ltype;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].size(), c.dashes[i].size()) << "piece " << i;
      for (std::size_t j = 0; j < lines[i].size(); ++j) {
        EXPECT_NEAR(lines[i][j].x, c.dashes[i][j], 1e-3);
        EXPECT_EQ(lines[i][j].y, 0);
      }
    }
  }
}

TEST_F(Drawing, DashHoldingMoreThanTheElementBufferIsDrawnWhole) {
  // A gap of 1, then 12,000 points within the following dash.
  const int n = 12001;
  // x[0] = -1 makes the first gap of type 3 end exactly at 0. Every later point, up to 0.9, falls
  // inside the following dash of length 1, so all 12,001 points belong to one dash.
  std::vector<float> x(n + 2), y(n + 2, 0);
  x[0] = -1;
  for (int i = 1; i < n; ++i) x[i] = 0.9f * float(i) / (n - 1);
  std::vector<Poly> lines;
  ASSERT_NO_THROW(lines = drawn([&] { drawing::clin(x.data(), y.data(), n, 3, 1); }));
  ASSERT_FALSE(lines.empty());
  EXPECT_NEAR(lines.front().front().x, 0, 1e-3);
  EXPECT_NEAR(lines.back().back().x, 0.9, 1e-3);
  // The dash may be written as several batches, so the test sums the points rather than expecting
  // one polyline.
  std::size_t total = 0;
  for (const auto& l : lines) total += l.size();
  EXPECT_GE(total, std::size_t(n));
}

// ---------------------------------------------------------------- crossings

TEST_F(Drawing, LevelAboveTheSectionCrossesNothing) {
  // The map's highest value, 0.9, is below the level 1.0. Nothing is crossed, iflag is set to 1,
  // and the listing still echoes the level and index ranges with zero counts.
  const float z[4] = {0, 0.5f, 0.2f, 0.9f};
  int iflag = 0;
  drawn([&] { drawing::contpl(z, 2, 2, 1.0f, 1, 2, 1, 2, 0, 0, 1, 1, iflag); });
  EXPECT_EQ(iflag, 1);
  EXPECT_EQ(out.str(), " h=    1.0 (   1   2) (   1   2) m=     0 n=     0\n");
}

TEST_F(Drawing, ValueOnTheLevelCountsAsAboveAndCrossingsKeepOffCorners) {
  // With the level at 1, the ends count as above and the middle as below. The crossings would fall
  // exactly on grid points 1 and 3, but they are placed at 1.01 and 2.99 instead.
  const float z[3] = {1, 0, 1};
  drawing::contpn(z, 1.0f, 1, 3, 1, 1, 3, 1);
  ASSERT_EQ(records::cont.ncross, 2);
  EXPECT_EQ(records::cont.ad[0], 1.01f);
  EXPECT_EQ(records::cont.ad[1], 2.99f);
  // The position along the edge is a single-precision quotient: here it is
  // one unit in the last place above the correctly rounded 0.765625.
  const float e[2] = {0.01f, 0.65f};
  drawing::contpn(e, 0.5f, 1, 2, 1, 1, 2, 1);
  // The fraction is (0.01 - 0.5) / (0.01 - 0.65), exactly 0.765625 in real numbers. The volatile
  // stores force the same single-precision steps as the code under test.
  volatile float num = e[0] - 0.5f, den = e[0] - e[1];
  const float w = num / den;
  ASSERT_NE(w, 0.765625f);
  EXPECT_EQ(records::cont.ad[0], 1 + w);
}

// Samples f on an n x n section over the unit square and traces level c
// with the page transform scaled by 10.
std::vector<Poly> trace(Drawing& t, const std::function<double(double, double)>& f, int n, float c,
                        const std::function<std::vector<Poly>(const std::function<void()>&)>& run) {
  (void)t;
  // Samples f with i running fastest. For n = 41 the step d is 0.025, so the section spans the
  // unit square exactly.
  std::vector<float> z(n * n);
  const float d = 1.0f / float(n - 1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) z[i + n * j] = float(f(i * d, j * d));
  int iflag = 0;
  // The last four arguments give the origin and grid steps, so traced points come out in the
  // coordinates f takes, times the page scale.
  auto lines = run([&] { drawing::contpl(z.data(), n, n, c, 1, n, 1, n, 0, 0, d, d, iflag); });
  for (auto& l : lines)
    for (auto& p : l) p = {p.x / 10, p.y / 10};
  return lines;
}

bool closes(const Poly& p) {
  // A path counts as closed when its ends lie within 2e-3 of each other. The same tolerance
  // decides whether a point lies on the window border in onedge.
  return std::hypot(p.front().x - p.back().x, p.front().y - p.back().y) < 2e-3;
}
bool onedge(const Pt& p) {
  return std::fabs(p.x) < 2e-3 || std::fabs(p.y) < 2e-3 || std::fabs(p.x - 1) < 2e-3 ||
         std::fabs(p.y - 1) < 2e-3;
}

TEST_F(Drawing, ContoursOfKnownMapsCloseOrEndOnTheWindowAndLieOnTheLevel) {
  auto gauss = [](double x0, double y0, double s) {
    return [=](double x, double y) {
      return std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) / (2 * s * s));
    };
  };
  auto one = gauss(0.5, 0.5, 0.15);
  auto a = gauss(0.3, 0.5, 0.08), b = gauss(0.7, 0.5, 0.08);
  auto two = [&](double x, double y) { return a(x, y) + b(x, y); };
  auto saddle = [](double x, double y) { return 1 + (x - 0.5) * (y - 0.5); };
  struct Case {
    const char* what;
    std::function<double(double, double)> f;
    float level;
    int paths, closed;
  };
  // One peak (sigma 0.15) is 0.5 at radius 0.177 from its centre, well inside the window. Between
  // the two narrow peaks the sum at (0.5, 0.5) is 2 exp(-3.125) = 0.088. So level 0.5 rings each
  // peak separately, and level 0.05 gives one loop around both. The saddle's level 1.05 gives two
  // branches of (x - 0.5)(y - 0.5) = 0.05, each running from edge to edge.
  const Case cases[] = {
      {"one peak", one, 0.5f, 1, 1},
      {"two peaks", two, 0.5f, 2, 2},
      {"two peaks below their saddle", two, 0.05f, 1, 1},
      {"saddle", saddle, 1.05f, 2, 0},
  };
  for (const auto& c : cases) {
    out.str("");
    pagescale(10);
    auto lines = trace(*this, c.f, 41, c.level, [&](auto f) { return drawn(f); });
    ASSERT_EQ(int(lines.size()), c.paths) << c.what;
    int closed = 0;
    for (const auto& l : lines) {
      if (closes(l)) {
        ++closed;
      } else {
        EXPECT_TRUE(onedge(l.front()) && onedge(l.back())) << c.what;
      }
      // Every point must lie on the level, the smoothed ones between crossings included, to within
      // 0.02.
      for (const auto& p : l) EXPECT_NEAR(c.f(p.x, p.y), c.level, 0.02) << c.what;
    }
    EXPECT_EQ(closed, c.closed) << c.what;
  }
}

TEST_F(Drawing, ClosedLoopRepeatsItsFirstCrossing) {
  // Four grid values above the level in the middle of a 4 x 4 section: eight
  // crossings, nine points before smoothing.
  float z[16] = {};
  // z[5], z[6], z[9] and z[10] are the central 2 x 2 block of the 4 x 4 section.
  z[5] = z[6] = z[9] = z[10] = 1;
  pagescale(1);
  int iflag = 0;
  auto lines = drawn([&] { drawing::contpl(z, 4, 4, 0.5f, 1, 4, 1, 4, 0, 0, 1, 1, iflag); });
  EXPECT_EQ(out.str(), " h=    0.5 (   1   4) (   1   4) m=     4 n=     8\n");
  ASSERT_EQ(lines.size(), 1u);
  // Eight crossings plus the repeated first one make nine points. Smoothing turns eight segments
  // into 8 * 4 + 1 = 33 points.
  EXPECT_EQ(lines[0].size(), 4u * 8 + 1);
  EXPECT_TRUE(closes(lines[0]));
}

TEST_F(Drawing, OpenPathStartsAtTheTopAndEndsAtTheLeftEdge) {
  float z[9] = {};
  z[6] = 1;  // (1, 3), the upper left corner
  pagescale(1);
  int iflag = 0;
  // Two crossings: one on the top row halfway to the next column, at (0.5, 2), and one on the left
  // column halfway down, at (0, 1.5). One segment smooths to five points.
  auto lines = drawn([&] { drawing::contpl(z, 3, 3, 0.5f, 1, 3, 1, 3, 0, 0, 1, 1, iflag); });
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 5u);
  EXPECT_NEAR(lines[0].front().x, 0.5, 1e-3);
  EXPECT_NEAR(lines[0].front().y, 2, 1e-3);
  EXPECT_NEAR(lines[0].back().x, 0, 1e-3);
  EXPECT_NEAR(lines[0].back().y, 1.5, 1e-3);
}

TEST_F(Drawing, SaddleCellPairsItsCrossingsByTheFirstCandidate) {
  // Lower left and upper right above the level: the path from the bottom
  // edge turns to the right edge, the one from the top to the left edge.
  const float z[4] = {1, 0, 0, 1};
  pagescale(1);
  int iflag = 0;
  auto lines = drawn([&] { drawing::contpl(z, 2, 2, 0.5f, 1, 2, 1, 2, 0, 0, 1, 1, iflag); });
  ASSERT_EQ(lines.size(), 2u);
  auto ends = [](const Poly& p) {
    return std::vector<double>{p.front().x, p.front().y, p.back().x, p.back().y};
  };
  // Exact equality holds because midpoints at page scale 1 are written and read back without
  // rounding.
  EXPECT_EQ(ends(lines[0]), (std::vector<double>{0.5, 0, 1, 0.5}));
  EXPECT_EQ(ends(lines[1]), (std::vector<double>{0.5, 1, 0, 0.5}));
}

TEST_F(Drawing, CrossingsAreHeldAsTheSectionNeeds) {
  // A chequerboard of 320 x 320: a crossing on every one of the 204,160 cell
  // edges, once more than the tracer's fixed list held.
  const int n = 320;
  // Neighbours always differ, so every cell edge is crossed: 2 * 320 * 319 = 204,160 crossings.
  std::vector<float> z(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) z[i + n * j] = float((i + j) % 2);
  drawing::contpn(z.data(), 0.5f, 1, n, 1, n, n, n);
  EXPECT_EQ(out.str(), " h=    0.5 (   1 320) (   1 320) m=102080 n=204160\n");
  EXPECT_EQ(records::cont.ncross, 204160);
  // Every crossing lies halfway between its two grid points. The last stored position is 319.5.
  EXPECT_EQ(records::cont.ad[204159], 319.5f);
}

TEST_F(Drawing, ClosedPathThroughAllCrossingsKeepsItsClosingPoint) {
  // Values 1 on a 9,998 x 2 block inside a 10,000 x 4 section: 20,000
  // crossings on one loop, 20,001 points with the closing one.
  const int nx = 10000, ny = 4;
  std::vector<float> z(nx * ny, 0);
  // The block's border has 2 * 9,998 + 2 * 2 = 20,000 crossed edges, all on one loop.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= nx - 2; ++i) z[i + nx * j] = 1;
  // Scaling by 0.001 keeps the 10,000-unit-wide section within 10 page units.
  pagescale(0.001f);
  int iflag = 0;
  auto lines = drawn([&] {
    drawing::contpl(z.data(), nx, ny, 0.5f, 1, nx, 1, ny, 0, 0, 1, 1, iflag);
  });
  // The upper index 10000 does not fit its four-character field and is echoed as stars.
  EXPECT_EQ(out.str(), " h=    0.5 (   1****) (   1   4) m=     4 n= 20000\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4u * 20000 + 1);
  EXPECT_TRUE(closes(lines[0]));
  // Two crossings more than a path could once hold.
  const int wide = nx + 1;
  std::vector<float> w(wide * ny, 0);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= wide - 2; ++i) w[i + wide * j] = 1;
  // One more column gives 2 * 9,999 + 4 = 20,002 crossings, and 4 * 20,002 + 1 points after
  // smoothing.
  auto longer = drawn([&] {
    drawing::contpl(w.data(), wide, ny, 0.5f, 1, wide, 1, ny, 0, 0, 1, 1, iflag);
  });
  ASSERT_EQ(longer.size(), 1u);
  EXPECT_EQ(longer[0].size(), 4u * 20002 + 1);
  EXPECT_TRUE(closes(longer[0]));
}

}  // namespace

namespace {

// A map on an 8 x 8 x 8 grid: 1 + cos(2 pi x) cos(2 pi y).
std::vector<float> wavemap() {
  // Index i (map axis 1) has stride 1, j stride 8 and k stride 64. Values run from 0 to 2 and do
  // not depend on k.
  std::vector<float> m(512);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i)
        m[i + 8 * j + 64 * k] = float(1 + std::cos(2 * M_PI * i / 8) * std::cos(2 * M_PI * j / 8));
  return m;
}

TEST_F(Drawing, ContourSectionBlockIsReadAndEchoed) {
  grid(8, 8, 8);
  records::cplt.iplot = 2;
  records::cjbc.jbc = 1;
  // One sheet with one section: every keyword of a contour section block, in the order they are
  // read.
  input(
      "nsh=1\n"
      "ng=1 ismth=3\n"
      "xs=0.5 0 0 0 0 0\n"
      "iax=1 2 3 4 5 6\n"
      "ax=10 bx=10 coscx=0\n"
      "xmin=0 xmax=1 ymin=0 ymax=1 hscl=1 xdiv=0.25 ydiv=0.25\n"
      "hmin=0.5 div=0.5 lf=3\n"
      "amagx=0 amagy=0.5 shftxb=1 shftyb=2 shftxa=3 shftya=4\n"
      "iwtitl=1 wx=1 wy=12 ws=0.5 angl=0\n"
      "wtitle='wave map'\n");
  auto map = wavemap();
  drawing::drwmap(map.data(), 1);
  // amagx = 0 is echoed as 1. The window 0 to 1 in steps of 0.25 gives ixm = iym = 4, so the
  // contour lines cover indices 1 to 5. The levels start at 0.5 in steps of 0.5, and lf = 3 gives
  // three level lines.
  EXPECT_EQ(out.str(),
            " nsh= 1\n"
            "ng=  1 ismth=  3\n"
            "xs= 0.50000 0.00000 0.00000 0.00000 0.00000 0.00000\n"
            " jbc1 in drwmap 1\n"
            " coordinates of origin    0.500000    0.000000    0.000000    0.000000    0.000000    0.000000\n"
            " iwmlp=  1\n"
            " first to sixth axis in map  1  2  3  4  5  6\n"
            " ax,bx,coscx=  10.  10.  0.\n"
            "xmin=    0.00 xmax=    1.00 ymin=    0.00 ymax=    1.00 hscl=    1.00 xdiv=    0.25 ydiv=    0.25\n"
            " xmin=  0. ymin=  0. zmin=  0.\n"
            " xmax=  1. ymax=  1. zmax=  0.\n"
            " xdiv=  0.25 ydiv=  0.25 zdiv=  1.\n"
            " ixm= 4 iym= 4 izm= 0\n"
            " hmin=    0.500000  div=    0.500000  lf=  3\n"
            " jbc2 in drwmap 1\n"
            " amagx=    1.000000  amagy=    0.500000  shftxb=    1.000000  shftyb=    2.000000  shftxa=    3.000000  shftya=    4.000000\n"
            " iwtitl=1  wx=   1.00000  wy=  12.00000  ws=   0.50000  angl=   0.00000\n"
            " jbc in cxtoxy= 1\n"
            " h=    0.5 (   1   5) (   1   5) m=     6 n=    12\n"
            " h=    1.0 (   1   5) (   1   5) m=     6 n=    12\n"
            " h=    1.5 (   1   5) (   1   5) m=     6 n=    12\n"
            " jbc4 in drwmap 1\n");
  EXPECT_EQ(records::csmth.n, 3);
  EXPECT_EQ(records::cabxy.ax, 10);
  // The record holds bx = 5 after the run, although the block gave 10.
  EXPECT_EQ(records::cabxy.bx, 5);
  EXPECT_EQ(records::cplt.shftxb, 1);
  EXPECT_EQ(records::cplt.shftya, 4);
  std::ifstream ps("calcomp1.ps");
  std::stringstream text;
  text << ps.rdbuf();
  // The title's text and the page end must both be in the plot file.
  EXPECT_NE(text.str().find("(wave map) textout"), std::string::npos);
  EXPECT_NE(text.str().find("showpage"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Drawing, TextBlocksReadNoLevelsOrTitleAndKeepTheThirdAxisFastest) {
  grid(8, 8, 8);
  // A negative iplot selects the text form of the block: it reads cx, cosax, cosbx and the z
  // range, and no levels, magnification or title.
  records::cplt.iplot = -2;
  records::cjbc.jbc = 1;
  // The name is padded with blanks to 80 characters. The test then opens it as block.rho, so the
  // trailing blanks are not part of the file's name.
  records::cfilename.flnm[3] = "block.rho" + std::string(71, ' ');
  const std::string section =
      "xs=0 0 0 0 0 0\n"
      "iax=3 2 1 4 5 6\n"
      "ax=1 bx=2 cx=3 cosax=0 cosbx=0.5 coscx=0\n"
      "xmin=0 xmax=0.25 ymin=0 ymax=0.375 zmin=0 zmax=0.5 hscl=2 xdiv=0.125 ydiv=0.125 "
      "zdiv=0.125\n";
  // ng=2 takes two sections, so the same block is read twice.
  input("nsh=1\nng=2 ismth=0\n" + section + section);
  std::vector<float> map(512);
  for (int j = 0; j < 512; ++j) map[j] = float(j);
  drawing::drwmap(map.data(), 1);
  const std::string text = out.str();
  EXPECT_NE(text.find(" ax,bx,cx,cosax,cosbx,coscx=  1.  2.  3.  0.  0.5  0.\n"
                      "xmin=    0.00 xmax=    0.25 ymin=    0.00 ymax=    0.38 zmin=    0.00 zmax=    0.50\n"
                      " hscl=    2.00 xdiv=    0.12 ydiv=    0.12 zdiv=    0.12\n"),
            std::string::npos)
      << text;
  // The windows give 0.25 / 0.125 = 2, 0.375 / 0.125 = 3 and 0.5 / 0.125 = 4 steps, echoed once
  // for each of the two sections.
  EXPECT_EQ(count(" ixm,iym,izm= 2 3 4\n"), 2);
  EXPECT_EQ(count("hmin="), 0);
  EXPECT_EQ(count("amagx="), 0);
  // Drawn axis 1 is map axis 3 (stride 64), axis 2 is map axis 2 (stride 8),
  // axis 3 is map axis 1: the first four values run along map axis 1.
  std::ifstream rho("block.rho");
  std::vector<std::string> lines;
  for (std::string l; std::getline(rho, l);) lines.push_back(l);
  // Five header lines, then 2 * 3 * 4 = 24 values written five to a line: four full lines and one
  // of four.
  ASSERT_EQ(lines.size(), 5u + 5);
  EXPECT_EQ(lines[0], "cell");
  EXPECT_EQ(lines[3], "     2     3     4");
  EXPECT_EQ(lines[5], "     0.00000     2.00000     4.00000     6.00000    16.00000");
  // hscl = 2 doubles the map value j. The last value, 166, is 2 * (3 + 8 * 2 + 64 * 1): map axis 1
  // at 3, axis 2 at 2, axis 3 at 1.
  EXPECT_EQ(lines[9], "   160.00000   162.00000   164.00000   166.00000");
  EXPECT_TRUE(fs::exists("calcomp1.ps"));
}

TEST_F(Drawing, LevelLoopPassesLevelsBelowTheMapAndStopsAboveIt) {
  // 0.2 at the window edges rising to 1.2 in the middle.
  const int n = 11;
  std::vector<float> z(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      z[i + n * j] = float(0.2 + std::sin(M_PI * i / 10) * std::sin(M_PI * j / 10));
  // Window 0 to 1 on both axes at page scale 10, so the outline's far corner lands at (10, 10).
  records::cabtxy = {0, 1, 0, 1, 0, 0};
  pagescale(10);
  struct Case {
    float hmin, div;
    std::int32_t lf;
    std::vector<std::string> levels;  // level lines written
  };
  // The map spans 0.2 to 1.2. Ascending from -0.5, levels below the map are written, and the loop
  // stops after 1.5, the first level above it, even when lf allows nine. Descending from 1.5, it
  // stops after 0.0, the first level below the map. lf = 0 writes none.
  const Case cases[] = {
      {-0.5f, 0.5f, 5, {"-0.5", "0.0", "0.5", "1.0", "1.5"}},
      {-0.5f, 0.5f, 9, {"-0.5", "0.0", "0.5", "1.0", "1.5"}},
      {1.5f, -0.5f, 9, {"1.5", "1.0", "0.5", "0.0"}},
      {0.5f, 0.5f, 0, {}},
  };
  for (const auto& c : cases) {
    out.str("");
    auto lines = drawn([&] { drawing::map01(&c.hmin, &c.div, &c.lf, 1, z.data(), n - 1, n - 1); });
    std::istringstream text(out.str());
    std::vector<std::string> levels;
    for (std::string l; std::getline(text, l);) {
      // The first three characters of each listing line are skipped, so the first word left is the
      // level.
      std::istringstream w(l.substr(3));
      std::string v;
      w >> v;
      levels.push_back(v);
    }
    EXPECT_EQ(levels, c.levels);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].size(), 5u);  // the window outline comes first
    EXPECT_EQ(lines[0][2].x, 10);
    EXPECT_EQ(lines[0][2].y, 10);
  }
}

TEST_F(Drawing, DrawnAxesFromTheLattice) {
  // a = 10, b = 12, c = 5, gamma = 120 degrees; q1 = (0.3, 0, 0).
  float* g = records::mtrtns.m[2];
  const float G[9] = {100, -60, 0, -60, 144, 0, 0, 0, 25};
  std::copy(G, G + 9, g);
  records::kwave.k[0] = 0.3f;
  struct Case {
    int iax1, iax2;
    float ax, bx, coscx;
  };
  // Axis 4 takes length 5 and cosine -0.3 * 5 / 10 = -0.15 against a. When both drawn axes are the
  // same, the preset cosine 0.7 stays. Axes 5 and 6 give zero lengths and also leave 0.7.
  const Case cases[] = {
      {1, 2, 10, 12, -0.5f}, {2, 1, 12, 10, -0.5f}, {1, 4, 10, 5, -0.15f},
      {3, 3, 5, 5, 0.7f},    {5, 6, 0, 0, 0.7f},
  };
  for (const auto& c : cases) {
    records::cjbc.iax[0] = c.iax1;
    records::cjbc.iax[1] = c.iax2;
    records::cabxy.ax = records::cabxy.bx = 0;
    records::cabxy.coscx = 0.7f;
    drawing::setaxbx();
    EXPECT_EQ(records::cabxy.ax, c.ax) << c.iax1 << c.iax2;
    EXPECT_EQ(records::cabxy.bx, c.bx) << c.iax1 << c.iax2;
    EXPECT_FLOAT_EQ(records::cabxy.coscx, c.coscx) << c.iax1 << c.iax2;
  }
  // The cosine is a single-precision quotient of single-precision lengths
  // (here one unit in the last place off the correctly rounded value).
  const float G2[9] = {4.0548f, -1.0124f, 0, -1.0124f, 9.0284f, 0, 0, 0, 25};
  std::copy(G2, G2 + 9, g);
  records::cjbc.iax[0] = 1;
  records::cjbc.iax[1] = 2;
  records::cabxy.ax = records::cabxy.bx = 0;
  drawing::setaxbx();
  // volatile keeps the product in single precision, as the code under test computes it.
  volatile float ab = std::sqrt(G2[0]) * std::sqrt(G2[4]);
  ASSERT_NE(G2[1] / ab, float(double(G2[1]) / (double(std::sqrt(G2[0])) * std::sqrt(G2[4]))));
  EXPECT_EQ(records::cabxy.coscx, G2[1] / ab);
  std::copy(G, G + 9, g);
  // The fallback needs both lengths zero.
  records::cjbc.iax[0] = 1;
  records::cjbc.iax[1] = 2;
  // With bx given, ax = 0 stays 0. rdaxbx also sets zdiv to 1.
  input("ax=0 bx=3 coscx=0\nxmin=0 xmax=1 ymin=0 ymax=1 hscl=1 xdiv=0.1 ydiv=0.1\n");
  drawing::rdaxbx();
  EXPECT_EQ(records::cabxy.ax, 0);
  EXPECT_EQ(records::cabxy.bx, 3);
  EXPECT_EQ(records::cdivxy.zdiv, 1);
  input("ax=0 bx=0 coscx=0\nxmin=0 xmax=1 ymin=0 ymax=1 hscl=1 xdiv=0.1 ydiv=0.1\n");
  drawing::rdaxbx();
  // With both lengths 0, the lattice lengths 10 and 12 are used.
  EXPECT_EQ(records::cabxy.ax, 10);
  EXPECT_EQ(records::cabxy.bx, 12);
}

TEST_F(Drawing, PageTransformIsObliqueAndMayMirror) {
  records::cabxy.amagx = 2;
  records::cabxy.amagy = 1;
  // Each line checks the image of a unit vector. (1, 0) goes to (20, 0). (0, 1) goes to (-6, 12
  // sin 120 degrees), since 12 * -0.5 = -6.
  drawing::setxyt(10, 12, -0.5f, 0);
  float x[2] = {1, 0}, y[2] = {0, 1};
  drawing::abtoxy(x, y, 2);
  EXPECT_EQ(x[0], 20);
  EXPECT_EQ(y[0], 0);
  EXPECT_FLOAT_EQ(x[1], -6);
  EXPECT_FLOAT_EQ(y[1], 12 * std::sqrt(0.75f));
  // The last argument turns on mirroring: (1, 1) lands at (2, -1), with y negated.
  drawing::setxyt(1, 1, 0, 1);
  EXPECT_EQ(drawing::getirl(), 1);
  float u[1] = {1}, v[1] = {1};
  drawing::abtoxy(u, v, 1);
  EXPECT_EQ(u[0], 2);
  EXPECT_EQ(v[0], -1);
}

TEST_F(Drawing, PointCountsAndTheirLimit) {
  // The count is the span over the step, truncated: 1 / 0.05 = 20, 0.5 / 0.05 = 10, and 1 / 0.3 =
  // 3.33 becomes 3.
  EXPECT_EQ(drawing::npoints(0, 1, 0.05f), 20);
  EXPECT_EQ(drawing::npoints(0.2f, 0.7f, 0.05f), 10);
  EXPECT_EQ(drawing::npoints(0, 1, 0.3f), 3);
  struct Case {
    float zmax;
    bool stops;
  };
  // 1001 x 1001 x (izm + 1) points against 2^30.
  for (const Case c : {Case{1070, false}, Case{1071, true}}) {
    out.str("");
    records::cabtxy = {0, 1000, 0, 1000, 0, c.zmax};
    records::cdivxy = {1, 1, 1, 1};
    int ixm = 0, iym = 0, izm = 0;
    bool stopped = false;
    try {
      drawing::ptcount(ixm, iym, izm);
    } catch (const control::Stop& s) {
      stopped = true;
      EXPECT_EQ(s.status(), 2);
    }
    EXPECT_EQ(stopped, c.stops);
    // izm is set before the check, so it holds zmax even when the run stops.
    EXPECT_EQ(izm, int(c.zmax));
    const std::string tail = " jxmax= 1073741824\n (ixm+1)*(iym+1)*(izm+1)>jxmax\n";
    EXPECT_EQ(out.str().find(tail) != std::string::npos, c.stops) << out.str();
  }
}

TEST_F(Drawing, NoSheetsEndsTheRunNormally) {
  input("nsh=0\n");
  try {
    // nsh=0 stops with status 0 before any plot is opened, so no plot file is created.
    drawing::drwmap(nullptr, 1);
    ADD_FAILURE() << "no stop";
  } catch (const control::Stop& s) {
    EXPECT_EQ(s.status(), 0);
  }
  EXPECT_EQ(out.str(), " nsh= 0\n");
  EXPECT_FALSE(fs::exists("calcomp1.ps"));
}

TEST_F(Drawing, BadSectionInputStopsWithAMessage) {
  grid(8, 8, 8);
  records::cplt.iplot = 2;
  const std::string head = "nsh=1\nng=1 ismth=0\nxs=0 0 0 0 0 0\n";
  struct Case {
    int jbc;
    std::string input, message;
  };
  const std::string window = "ax=1 bx=1 coscx=0\nxmin=0 xmax=1 ymin=0 ymax=1 hscl=1 ";
  const std::string rest = "hmin=0 div=1 lf=1\namagx=1 amagy=1 shftxb=0 shftyb=0 shftxa=0 shftya=0\n"
                           "iwtitl=0 wx=0 wy=0 ws=0 angl=0\nwtitle='x'\n";
  // Each case must stop with status 2 and end the listing with its message. xdiv = 2 exceeds the
  // window, leaving no steps. 1 / 0.00004 = 25,000 steps give 25,001 squared = 625,050,001 points,
  // more than the limit in the message.
  const Case cases[] = {
      {1, "", " nsh should be positive\n"},
      {0, "iax=1 2 3 4 5 6\n" + window + "xdiv=0.5 ydiv=0.5\n" + rest,
       " jbc in cxtoxy= 0\n jbc= 0\n jbc should be 1,-1,or -2\n"},
      {1, "iax=0 2 3 4 5 6\n", " iax(1) and iax(2) should be 1 to 6\n"},
      {1, "iax=1 2 3 4 5 6\n" + window + "xdiv=0 ydiv=0.5\n", " xdiv and ydiv should be positive\n"},
      {1, "iax=1 4 3 2 5 6\nax=0 bx=0 coscx=0\nxmin=0 xmax=1 ymin=0 ymax=1 hscl=1 xdiv=0.5 ydiv=0.5\n",
       " coscx should be between -1 and 1\n"},
      {1, "iax=1 2 3 4 5 6\n" + window + "xdiv=2 ydiv=0.5\n", " ixm and iym should be at least 1\n"},
      {1, "iax=1 2 3 4 5 6\n" + window + "xdiv=0.00004 ydiv=0.00004\n",
       " section too large: (ixm+1)*(iym+1)>536870912\n"},
  };
  // With this metric, a is sqrt(4) = 2.
  const float G[9] = {4, 0, 0, 0, 4, 0, 0, 0, 4};
  std::copy(G, G + 9, records::mtrtns.m[2]);
  records::kwave.k[0] = 0.5f;  // the internal axis at cos -1.25 to a
  for (const auto& c : cases) {
    out.str("");
    records::cjbc.jbc = c.jbc;
    input(c.input.empty() ? "nsh=-1\n" : head + c.input);
    std::vector<float> map(512, 1);
    try {
      drawing::drwmap(map.data(), 1);
      ADD_FAILURE() << "no stop";
    } catch (const control::Stop& s) {
      EXPECT_EQ(s.status(), 2);
    }
    const std::string text = out.str();
    ASSERT_GE(text.size(), c.message.size());
    EXPECT_EQ(text.substr(text.size() - c.message.size()), c.message);
    // Closes any plot the case opened; the fixture closes it only once, in TearDown.
    plot::psclose();
  }
}

// ---------------------------------------------------------------- sampling

TEST_F(Drawing, InterpolationIsExactAtNodesAndForLinearMapsAndWraps) {
  grid(8, 8, 8);
  std::vector<float> noisy(512), linear(512);
  for (int j = 0; j < 512; ++j) {
    // Irregular values, so only an exact grid point can reproduce a value exactly.
    noisy[j] = float((j * 7919) % 101) / 7;
    const int x = j % 8, y = (j / 8) % 8;
    linear[j] = float(2 * x + 0.5 * y);  // linear away from the wrap
  }
  float v = 0;
  // 0.375, 0.5 and 0.875 of 8 steps are grid points 3, 4 and 7, so the value must be that grid
  // value exactly.
  const float node[6] = {0.375f, 0.5f, 0.875f, 0, 0, 0};
  drawing::grad(noisy.data(), node, v);
  EXPECT_EQ(v, noisy[3 + 8 * 4 + 64 * 7]);
  const float between[6] = {0.4f, 0.45f, 0.3f, 0, 0, 0};  // 3.2, 3.6 steps
  // Along axis 3, 0.3 is 2.4 steps, but linear does not change with z, so only the 3.2 and 3.6
  // steps matter.
  drawing::grad(linear.data(), between, v);
  EXPECT_FLOAT_EQ(v, 2 * 3.2f + 0.5f * 3.6f);
  float w = 0;
  // -0.25 and -0.5625 wrap to 0.75 and 0.4375, so both calls must return the same value.
  const float neg[6] = {-0.25f, -0.5625f, 0.1f, 0, 0, 0};
  const float pos[6] = {0.75f, 0.4375f, 0.1f, 0, 0, 0};
  drawing::grad(noisy.data(), neg, v);
  drawing::grad(noisy.data(), pos, w);
  EXPECT_EQ(v, w);
  std::int32_t h[6] = {-1, 8, 17, 0, 0, 0}, n[6] = {8, 8, 8, 1, 1, 1};
  // Each index is reduced into 0 to 7 along its axis: -1 becomes 7, 8 becomes 0, and 17 becomes 1.
  for (int g = 1; g <= 3; ++g) drawing::reduceh(h, n, g);
  EXPECT_EQ(h[0], 7);
  EXPECT_EQ(h[1], 0);
  EXPECT_EQ(h[2], 1);
}

TEST_F(Drawing, SectionRepeatsItsFirstColumnAndRow) {
  grid(8, 8, 8);
  records::cjbc.jbc = 1;
  records::cjbc.iax[0] = 1;
  records::cjbc.iax[1] = 2;
  // Window x 0.2 to 0.7 and y 0 to 0.5, with nx = 4 and ny = 2. That gives a 5 x 3 array, stored
  // row by row with x fastest.
  records::cabtxy = {0.2f, 0.7f, 0, 0.5f, 0, 0};
  records::cdivxy.hscl = 2;
  auto map = wavemap();
  float dxy[5 * 3];
  drawing::cxtoxy(map.data(), dxy, 4, 2);
  // The last column and the last row must equal the first, while an interior point may differ.
  for (int j = 0; j <= 2; ++j) EXPECT_EQ(dxy[4 + 5 * j], dxy[5 * j]);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(dxy[i + 5 * 2], dxy[i]);
  EXPECT_NE(dxy[3], dxy[0]);
  // y = 0.25 is a node row: twice the map there.
  EXPECT_FLOAT_EQ(dxy[5 * 1], 2 * 1.0f);
  // Both drawn axes on map axis 1: the second coordinate wins, so every
  // column runs along the same line of the map.
  records::cjbc.iax[1] = 1;
  drawing::cxtoxy(map.data(), dxy, 4, 2);
  for (int i = 1; i < 4; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(dxy[i + 5 * j], dxy[5 * j]);
  EXPECT_FLOAT_EQ(dxy[5 * 1], 2 * float(1 + std::cos(M_PI / 2)));
}

TEST_F(Drawing, AxisSettings) {
  const float x[6] = {1, 2, 3, 4, 5, 6};
  float xd[6];
  // jbc = 1 copies the coordinates unchanged.
  drawing::getxtoxd(x, xd, 1);
  EXPECT_EQ(std::vector<float>(xd, xd + 6), std::vector<float>(x, x + 6));
  // ctr holds the transpose of the matrix read: here a swap of rows 1 and 2
  // and row 3 = 1 0 1.
  std::int32_t* c = records::ctr.ctr;
  std::fill(c, c + 36, 0);
  for (int i = 0; i < 6; ++i) c[i + 6 * i] = 1;
  c[0] = c[7] = 0;
  c[1] = c[6] = 1;
  c[2] = 1;
  drawing::getxtoxd(x, xd, -1);
  // Row 3 = 1 0 1 gives xd[2] = x1 + x3 = 1 + 3 = 4, and the swapped first two rows give 2 and 1.
  EXPECT_EQ(std::vector<float>(xd, xd + 6), (std::vector<float>{2, 1, 4, 4, 5, 6}));
  // jbc = -2: S (matrix 2) swaps axes 1 and 3, matrix 4 defaults to the
  // identity, Q is the identity and a*, b*, c* scale.
  float* S = records::otrfm.m[1];
  std::fill(S, S + 36, 0);
  for (int i = 0; i < 6; ++i) S[i + 6 * i] = 1;
  S[0] = S[14] = 0;
  S[2] = S[12] = 1;
  float* Q = records::cgetq.m[1];
  for (int i = 0; i < 6; ++i) Q[i + 6 * i] = 1;
  // Indices 9 to 11 of ltccnt hold a*, b* and c*.
  records::ltccnt.ltccnt[9] = 0.5f;
  records::ltccnt.ltccnt[10] = 1;
  records::ltccnt.ltccnt[11] = 2;
  drawing::defotrfm();
  drawing::getxtoxd(x, xd, -2);
  // After the swap of axes 1 and 3 the values are 3, 2, 1. Scaled by 0.5, 1 and 2 they become 1.5,
  // 2, 2.
  EXPECT_EQ(std::vector<float>(xd, xd + 6), (std::vector<float>{1.5f, 2, 2, 4, 5, 6}));
}

}  // namespace
