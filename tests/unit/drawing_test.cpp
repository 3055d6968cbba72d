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

struct Pt {
  double x, y;
};
using Poly = std::vector<Pt>;

// The polylines of a plot file, batches of one polyline joined again. The
// file is read as a token stream: a long batch may share its line with the
// next operator.
std::vector<Poly> polylines(const std::string& file) {
  std::ifstream in(file);
  std::vector<Poly> out;
  std::vector<double> nums;
  bool joinNext = false;
  for (std::string t; in >> t && t != "%*****begin";) {
  }
  for (std::string t; in >> t;) {
    if (t != "line" || nums.size() < 3) {
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      if (end != t.c_str() && *end == 0)
        nums.push_back(v);
      else
        nums.clear();
      continue;
    }
    const int count = int(nums[nums.size() - 3]);
    const std::size_t first = nums.size() - 3 - 2 * count;
    Poly p;
    for (int i = 0; i < count; ++i) p.push_back({nums[first + 2 * i], nums[first + 2 * i + 1]});
    nums.clear();
    if (joinNext && !out.empty())
      out.back().insert(out.back().end(), p.begin() + 1, p.end());
    else
      out.push_back(p);
    joinNext = (count == 50 && !joinNext) || (count == 51 && joinNext);
  }
  return out;
}

class Drawing : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::istringstream in;
  fs::path home;
  fs::path scratch;

  void SetUp() override {
    records::reset_drawing();
    records::reset_control();
    records::reset_crystal();
    home = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch = fs::path(SSMEM_BINARY_DIR) / "drawing_scratch" /
              (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::current_path(scratch);
    setenv("CLCMPPATH", SSMEM_SOURCE_DIR "/share/ssmem", 1);
    textio::setlisting(&out);
    plot::setnfil(1);
  }
  void TearDown() override {
    plot::resetstream();
    textio::setlisting(nullptr);
    control::setcontrolinput(nullptr);
    fs::current_path(home);
  }
  void input(const std::string& text) {
    in.clear();
    in.str(text);
    control::setcontrolinput(&in);
  }
  // Runs f on an open sheet and returns the polylines it drew.
  std::vector<Poly> drawn(const std::function<void()>& f) {
    plot::plots(0, 0, 1);
    f();
    plot::plote("end of plot");
    return polylines("calcomp1.ps");
  }
  // Unit page transform scaled by s.
  static void pagescale(float s) {
    records::cabxy.ax = s;
    records::cabxy.bx = s;
    records::cabxy.coscx = 0;
    records::cirl = 0;
  }
  // A grid of hmax points per axis, idm = 3.
  static void grid(int h1, int h2, int h3) {
    records::cdim.idm = 3;
    std::int32_t hmax[6] = {h1, h2, h3, 1, 1, 1};
    fourier::setng(hmax);
    fourier::calmm(hmax, 3);
  }
  int count(const std::string& what) const {
    int n = 0;
    const std::string s = out.str();
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
};

// ---------------------------------------------------------------- spline

TEST(Spline, ShortAndCollinearPaths) {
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
  float x[5] = {0, 1, 2, -7, -7}, y[5] = {0, 1, 0, -7, -7};
  auto lines = drawn([&] { drawing::clin(x, y, 3, 1, 0.1f); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(x[3], 0);
  EXPECT_EQ(x[4], 1);
  EXPECT_EQ(y[3], 0);
  EXPECT_EQ(y[4], 1);
}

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
      {{0, 0.4f}, 2, {}},
      {{0, 2}, 3, {{1, 2}}},
  };
  for (const auto& c : cases) {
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
  std::vector<float> x(n + 2), y(n + 2, 0);
  x[0] = -1;
  for (int i = 1; i < n; ++i) x[i] = 0.9f * float(i) / (n - 1);
  std::vector<Poly> lines;
  ASSERT_NO_THROW(lines = drawn([&] { drawing::clin(x.data(), y.data(), n, 3, 1); }));
  ASSERT_FALSE(lines.empty());
  EXPECT_NEAR(lines.front().front().x, 0, 1e-3);
  EXPECT_NEAR(lines.back().back().x, 0.9, 1e-3);
  std::size_t total = 0;
  for (const auto& l : lines) total += l.size();
  EXPECT_GE(total, std::size_t(n));
}

// ---------------------------------------------------------------- crossings

TEST_F(Drawing, LevelAboveTheSectionCrossesNothing) {
  const float z[4] = {0, 0.5f, 0.2f, 0.9f};
  int iflag = 0;
  drawn([&] { drawing::contpl(z, 2, 2, 1.0f, 1, 2, 1, 2, 0, 0, 1, 1, iflag); });
  EXPECT_EQ(iflag, 1);
  EXPECT_EQ(out.str(), " h=    1.0 (   1   2) (   1   2) m=     0 n=     0\n");
}

TEST_F(Drawing, ValueOnTheLevelCountsAsAboveAndCrossingsKeepOffCorners) {
  const float z[3] = {1, 0, 1};
  drawing::contpn(z, 1.0f, 1, 3, 1, 1, 3, 1);
  ASSERT_EQ(records::cont.ncross, 2);
  EXPECT_EQ(records::cont.ad[0], 1.01f);
  EXPECT_EQ(records::cont.ad[1], 2.99f);
}

// Samples f on an n x n section over the unit square and traces level c
// with the page transform scaled by 10.
std::vector<Poly> trace(Drawing& t, const std::function<double(double, double)>& f, int n, float c,
                        const std::function<std::vector<Poly>(const std::function<void()>&)>& run) {
  (void)t;
  std::vector<float> z(n * n);
  const float d = 1.0f / float(n - 1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) z[i + n * j] = float(f(i * d, j * d));
  int iflag = 0;
  auto lines = run([&] { drawing::contpl(z.data(), n, n, c, 1, n, 1, n, 0, 0, d, d, iflag); });
  for (auto& l : lines)
    for (auto& p : l) p = {p.x / 10, p.y / 10};
  return lines;
}

bool closes(const Poly& p) {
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
      for (const auto& p : l) EXPECT_NEAR(c.f(p.x, p.y), c.level, 0.02) << c.what;
    }
    EXPECT_EQ(closed, c.closed) << c.what;
  }
}

TEST_F(Drawing, ClosedLoopRepeatsItsFirstCrossing) {
  // Four grid values above the level in the middle of a 4 x 4 section: eight
  // crossings, nine points before smoothing.
  float z[16] = {};
  z[5] = z[6] = z[9] = z[10] = 1;
  pagescale(1);
  int iflag = 0;
  auto lines = drawn([&] { drawing::contpl(z, 4, 4, 0.5f, 1, 4, 1, 4, 0, 0, 1, 1, iflag); });
  EXPECT_EQ(out.str(), " h=    0.5 (   1   4) (   1   4) m=     4 n=     8\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4u * 8 + 1);
  EXPECT_TRUE(closes(lines[0]));
}

TEST_F(Drawing, OpenPathStartsAtTheTopAndEndsAtTheLeftEdge) {
  float z[9] = {};
  z[6] = 1;  // (1, 3), the upper left corner
  pagescale(1);
  int iflag = 0;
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
  EXPECT_EQ(ends(lines[0]), (std::vector<double>{0.5, 0, 1, 0.5}));
  EXPECT_EQ(ends(lines[1]), (std::vector<double>{0.5, 1, 0, 0.5}));
}

TEST_F(Drawing, TooManyCrossingsStopTheRun) {
  struct Case {
    int n;
    std::string tail;
  };
  const Case cases[] = {
      {150, " n > ndata\n"},
      {320, " h=    0.5 (   1 320)  (   1 320) overflow\n n > ndata\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    std::vector<float> z(c.n * c.n);
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.n; ++i) z[i + c.n * j] = float((i + j) % 2);
    int iflag = 0;
    try {
      drawing::contpl(z.data(), c.n, c.n, 0.5f, 1, c.n, 1, c.n, 0, 0, 1, 1, iflag);
      ADD_FAILURE() << "no stop";
    } catch (const control::Stop& s) {
      EXPECT_EQ(s.status, 0);
    }
    const std::string text = out.str();
    ASSERT_GE(text.size(), c.tail.size());
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
  }
}

TEST_F(Drawing, ClosedPathThroughAllAllowedCrossingsKeepsItsClosingPoint) {
  // Values 1 on a 9,998 x 2 block inside a 10,000 x 4 section: 20,000
  // crossings on one loop, 20,001 points with the closing one.
  const int nx = 10000, ny = 4;
  std::vector<float> z(nx * ny, 0);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= nx - 2; ++i) z[i + nx * j] = 1;
  pagescale(0.001f);
  int iflag = 0;
  auto lines = drawn([&] {
    drawing::contpl(z.data(), nx, ny, 0.5f, 1, nx, 1, ny, 0, 0, 1, 1, iflag);
  });
  EXPECT_EQ(out.str(), " h=    0.5 (   1****) (   1   4) m=     4 n= 20000\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4u * 20000 + 1);
  EXPECT_TRUE(closes(lines[0]));
}

}  // namespace
