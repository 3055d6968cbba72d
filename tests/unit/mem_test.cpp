// MEM engine: density modification, density update, step control of the
// loop (with a scripted evaluation), phase update, and a MEM run on exact
// data of a small known structure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/reader.h"
#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/rfactor.h"
#include "mem/denmod.h"
#include "mem/lde.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace rec = ssmem::records;
namespace fo = ssmem::fourier;
namespace mem = ssmem::mem;

namespace {

// P1 grid h1 x h2 x h3 with cell volume vol, every run-wide record fresh.
void p1grid(int h1, int h2, int h3, float vol, int iplot) {
  rec::reset_control();
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_mem();
  rec::cdim.idm = 3;
  rec::sym.nsymo = 1;
  for (int i = 1; i <= 6; ++i) rec::sym.irot[rec::irotidx(i, i, 1, 1)] = 1;
  std::int32_t hmax[6] = {h1, h2, h3, 1, 1, 1};
  fo::calmm(hmax, 3);
  fo::setitt(hmax);
  fo::setindfindx();
  fo::setindxindx();
  rec::cvol.vol = vol;
  rec::cplt.iplot = iplot;
}

// Captures the listing for the lifetime of the object.
struct Listing {
  std::ostringstream os;
  Listing() { ssmem::textio::setlisting(&os); }
  ~Listing() { ssmem::textio::setlisting(nullptr); }
  std::string str() const { return os.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream is(os.str());
    for (std::string l; std::getline(is, l);) v.push_back(l);
    return v;
  }
};

// Runs the test in a directory of its own (denmod writes fort.30 in the
// working directory; test processes may run side by side).
struct Scratch {
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::path dir;
  Scratch() {
    char t[] = "/tmp/mem_testXXXXXX";
    dir = mkdtemp(t);
    std::filesystem::current_path(dir);
  }
  ~Scratch() {
    mem::closelog30();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// Fills the grid with values running linearly from lo to hi over j.
void ramp(float lo, float hi) {
  const int nt = fo::getnt();
  for (int j = 0; j < nt; ++j) rec::abcdri.re[j] = lo + (hi - lo) * float(j) / float(nt - 1);
}

}  // namespace

// ------------------------------------------------------------ density modification

TEST(Denmod, HistogramRowsAreBuiltWithTheirOwnWidth) {
  std::string f;
  mem::getfrmt(f, 5);
  EXPECT_EQ(f, "(i4,a,i4,a,i5)");
  p1grid(4, 4, 4, 1.0f, 5);
  int hist[1001] = {};
  hist[1000] = 12345;
  hist[0] = 3;
  hist[50] = 4;
  Listing l;
  mem::showhstg(hist);
  const auto v = l.lines();
  ASSERT_EQ(v.size(), 20u);
  EXPECT_EQ(v[0], " 951--1000| 12345");
  EXPECT_EQ(v[1], " 901-- 950| 0");
  EXPECT_EQ(v[19], "   0--  50| 7");
}

struct DenmodCase {
  float lo, hi;          // the map ramps from lo to hi
  const char* zero;      // the last "zero is" line
  bool negated;          // the map is left negated
};

class DenmodRange : public ::testing::TestWithParam<DenmodCase> {};

TEST_P(DenmodRange, AnalysesNegatesWhenNeededAndTruncates) {
  const auto c = GetParam();
  p1grid(10, 10, 10, 1.0f, 5);
  mem::chsdenmodf(2);
  ramp(c.lo, c.hi);
  const std::vector<float> before = rec::abcdri.re;
  Scratch d;
  Listing l;
  mem::denmod(rec::abcdri.re.data(), 0.0f);
  const std::string s = l.str();
  const auto zl = s.rfind("zero is");
  ASSERT_NE(zl, std::string::npos);
  EXPECT_EQ(s.substr(zl, s.find('\n', zl) - zl), c.zero);
  // Everything stays finite and ordered the way the analysed map was.
  const auto& a = rec::abcdri.re;
  for (float v : a) ASSERT_TRUE(std::isfinite(v));
  const float top = c.negated ? -before.front() : before.back();
  const int jtop = c.negated ? 0 : int(a.size()) - 1;
  EXPECT_GT(a[jtop], 0.0f);
  EXPECT_NEAR(a[jtop], top - (0.15f * (c.hi - c.lo) + (c.negated ? -c.hi : c.lo)), 1e-3f);
  EXPECT_TRUE(contains(s, "rhomax"));
}

INSTANTIATE_TEST_SUITE_P(
    Maps, DenmodRange,
    ::testing::Values(DenmodCase{-1.0f, 9.0f, "zero is  100 at histgram", false},
                      DenmodCase{-9.0f, 1.0f, "zero is  100 at histgram", true},
                      DenmodCase{0.01f, 100.0f, "zero is  0 at histgram", false},
                      // wholly positive, far from zero: kept the right way up
                      DenmodCase{6.0f, 10.0f, "zero is  1499 at histgram", false},
                      // wholly negative: one negation, then it stops
                      DenmodCase{-10.0f, -6.0f, "zero is  1499 at histgram", true}));

TEST(Denmod, MinusOneToNineFigures) {
  p1grid(10, 10, 10, 1.0f, 5);
  mem::chsdenmodf(2);
  ramp(-1.0f, 9.0f);
  Scratch d;
  Listing l;
  mem::denmod(rec::abcdri.re.data(), 0.0f);
  const std::string s = l.str();
  EXPECT_TRUE(contains(s, " rspan =   10.\n rdiv  =   0.00999999978\n zero is  100 at histgram\n"))
      << s;
  // 100 of the 1000 points lie below zero
  EXPECT_TRUE(contains(s, " fraction of positive area in map =   0.899999976\n")) << s;
  EXPECT_TRUE(contains(s, " p,frc,j=  1.  0. 1000\n")) << s;
  EXPECT_TRUE(contains(s, " f000,f001:  0.  0.\n")) << s;
  EXPECT_TRUE(contains(s, "  51-- 100| 50\n   0--  50| 51\n")) << s;
  // r0 = rmx with p = 0; r1 = 0.15 * 10 - 1 = 0.5
  EXPECT_TRUE(contains(s, " rc,r0,r1,rmn,rmx  8.9549551  9.  0.5 -1.  9.\n")) << s;
}

TEST(Denmod, FlatMapAndZeroWidthAreDefined) {
  p1grid(4, 4, 4, 1.0f, 5);
  mem::chsdenmodf(2);
  for (float& v : rec::abcdri.re) v = 3.0f;
  Scratch d;
  Listing l;
  mem::denmod(rec::abcdri.re.data(), 0.0f);
  // rspan = 0 and sresh = 0: the map is shifted by r1 = rmn, no NaN.
  for (float v : rec::abcdri.re) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(contains(l.str(), "zero is  0 at histgram"));
  std::vector<float> m = {1.0f, 2.0f, -4.0f};
  mem::denmod01(m.data(), 3, 1.0f, 0.0f);
  EXPECT_EQ(m, (std::vector<float>{0.0f, 1.0f, -5.0f}));
}

TEST(Denmod, PlaneMaximaCountAllNegativePlanesAsZero) {
  p1grid(2, 2, 2, 1.0f, 5);
  // plane x(1) = 0 negative everywhere, plane 1 peaks at 4
  rec::abcdri.re = {-1, 1, -2, 4, -3, 2, -1, 3};
  float rmx, rmn, colmax[2];
  Listing l;
  mem::getminmax(rec::abcdri.re.data(), rmx, rmn, colmax);
  EXPECT_EQ(l.str(), " ng= 2 2 2 1 1 1\n");
  EXPECT_EQ(rmx, 4.0f);
  EXPECT_EQ(rmn, -3.0f);
  EXPECT_EQ(colmax[0], 0.0f);
  EXPECT_EQ(colmax[1], 4.0f);
  int hmax[6] = {2, 2, 2, 1, 1, 1};
  EXPECT_EQ(mem::getrc(colmax, hmax), 2.0f);
}

TEST(Denmod, Fort30GetsOneLinePerCallForTheRun) {
  p1grid(4, 4, 4, 1.0f, 5);
  mem::chsdenmodf(2);
  Scratch d;
  Listing l;
  for (int k = 0; k < 2; ++k) {
    ramp(-1.0f, 9.0f);
    mem::denmod(rec::abcdri.re.data(), 0.0f);
  }
  std::ifstream f("fort.30");
  std::string a, b, c;
  std::getline(f, a);
  std::getline(f, b);
  EXPECT_FALSE(std::getline(f, c));
  EXPECT_EQ(a, "rhomax       9.0 rhomin      -1.0 rho sresh       0.0 rav       8.8");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(contains(l.str(), a + "\n"));
}
