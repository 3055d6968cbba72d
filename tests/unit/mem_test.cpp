// MEM engine: density modification, density update, step control of the
// loop (with a scripted evaluation), phase update, and a MEM run on exact
// data of a small known structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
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
#include "mem/verdict.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"
#include "identitygrid.h"

namespace rec = ssmem::records;
namespace fo = ssmem::fourier;
namespace mem = ssmem::mem;

namespace {

// P1 grid h1 x h2 x h3 with cell volume vol, every run-wide record fresh.
void p1grid(int h1, int h2, int h3, float vol, int iplot) {
  ssmem::testsupport::identitygrid(h1, h2, h3, vol, 0, iplot);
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

// Extremes, plane maxima and histogram over several blocks of the grid (a
// NaN first in a block, zeros of both signs) are those of one scan in
// index order, for any number of threads.
TEST(Denmod, ManyBlocksGiveTheValuesOfOneScan) {
  p1grid(64, 64, 40, 1.0f, 5);
  auto& m = rec::abcdri.re;
  std::uint32_t r = 12345;
  for (float& v : m) {
    r = r * 1664525u + 1013904223u;
    v = float(int(r >> 20) - 2048) / 64.0f;
  }
  m[1024 * 64] = std::numeric_limits<float>::quiet_NaN();
  m[5] = -0.0f;
  m[7] = 0.0f;
  m[2048 * 64 + 3] = 40.0f;   // the largest, in the last block
  m[1500 * 64 + 9] = -40.0f;  // the smallest, in the middle one
  // One scan, as the definition reads.
  float mx = m[0], mn = m[0];
  std::vector<float> cref(64, 0.0f);
  std::vector<int> href(rec::kHistBins, 0);
  for (std::size_t j = 0; j < m.size(); ++j) {
    if (m[j] > mx) mx = m[j];
    if (m[j] < mn) mn = m[j];
    if (m[j] > cref[j % 64]) cref[j % 64] = m[j];
  }
  for (float v : m) {
    const double x = (double(v) - double(mn)) * 1000.0 / double(mx - mn);
    ++href[x >= 1000.0 ? 1000 : x > 0.0 ? int(x) : 0];
  }
  Listing l;
  for (int th : {1, 2, 3}) {
    ssmem::numeric::setthreads(th);
    float rmx = 0, rmn = 0;
    std::vector<float> colmax(64);
    std::vector<int> hist(rec::kHistBins);
    mem::getminmax(m.data(), rmx, rmn, colmax.data());
    mem::gethistg(m.data(), rmn, rmx - rmn, hist.data());
    EXPECT_EQ(rmx, 40.0f);
    EXPECT_EQ(rmn, -40.0f);
    EXPECT_EQ(std::memcmp(colmax.data(), cref.data(), 64 * sizeof(float)), 0) << th;
    EXPECT_EQ(hist, href) << th;
  }
  ssmem::numeric::setthreads(0);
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

// On types built by hand, the records reset around the call: the same
// modified map, listing, histogram, fraction and summary line as the run's
// denmod, and no fort.30 written.
TEST(Denmod, OnTypesIsTheRunsModification) {
  p1grid(6, 4, 4, 1.0f, 5);
  mem::chsdenmodf(2);
  Scratch d;
  ramp(-3.0f, 9.0f);
  for (std::size_t j = 0; j < 96; j += 7) rec::abcdri.re[j] = 20.0f - float(j);
  std::vector<float> map(rec::abcdri.re.begin(), rec::abcdri.re.begin() + 96);
  std::string listed;
  {
    Listing l;
    mem::denmod(rec::abcdri.re.data(), 0.0f);
    listed = l.str();
  }
  mem::closelog30();
  std::filesystem::remove("fort.30");
  const std::vector<float> modified(rec::abcdri.re.begin(), rec::abcdri.re.begin() + 96);
  const std::vector<int> hist(rec::chist.n, rec::chist.n + rec::kHistBins);
  const float pfrac = rec::cpfrac.pfrac;
  const std::int32_t hmax[3] = {6, 4, 4};
  const fo::GridGeometry g = fo::GridGeometry::of(3, hmax, 1.0f);
  rec::reset_fourier();
  rec::reset_crystal();
  rec::reset_control();
  rec::reset_mem();
  std::ostringstream os;
  const mem::DenmodResult r = mem::denmod(g, {2, 0.0f}, map.data(), 0.0f, os);
  EXPECT_EQ(map, modified);
  EXPECT_EQ(os.str(), listed);
  EXPECT_EQ(r.hist, hist);
  EXPECT_EQ(r.pfrac, pfrac);
  EXPECT_GT(r.pfrac, 0.0f);
  EXPECT_TRUE(listed.ends_with(r.line));
  EXPECT_FALSE(std::filesystem::exists("fort.30"));
}

TEST(Denmod, Fort30ThatCannotBeCreatedEndsTheRun) {
  p1grid(4, 4, 4, 1.0f, 5);
  mem::chsdenmodf(2);
  Scratch d;
  std::filesystem::create_directory("fort.30");
  ramp(-1.0f, 9.0f);
  Listing l;
  try {
    mem::denmod(rec::abcdri.re.data(), 0.0f);
    FAIL() << "no stop";
  } catch (const ssmem::control::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  EXPECT_TRUE(l.str().ends_with("\n can't open fort.30\n")) << l.str();
}

// ------------------------------------------------------------ density update

TEST(Update, UniformStartIsFOverV) {
  p1grid(4, 4, 4, 50.0f, 4);
  mem::initcr0(100.0f);
  for (float v : rec::abcdri.re) ASSERT_FLOAT_EQ(v, 2.0f);
  for (float v : rec::abcdri0.xr0) ASSERT_FLOAT_EQ(v, 2.0f);
  EXPECT_FLOAT_EQ(rec::cdmx.dmin, 2.0f);
  EXPECT_FLOAT_EQ(rec::cdmx.dmax, 2.0f);
}

TEST(Update, NonPositiveF000StopsAMemRun) {
  for (float f0 : {0.0f, -5.0f}) {
    p1grid(2, 2, 2, 50.0f, 4);
    Listing l;
    EXPECT_THROW(mem::initcr0(f0), ssmem::control::Stop);
    float c2 = -1, rf = -1, rw = -1;
    EXPECT_THROW(mem::memloop(f0, c2, "map", rf, rw), ssmem::control::Stop);
    EXPECT_EQ(l.str(), " f000 should be positive for MEM\n f000 should be positive for MEM\n");
  }
}

TEST(Update, OnePointInBothModes) {
  p1grid(1, 1, 1, 100.0f, 4);
  rec::tofofc.f000 = 50.0f;
  rec::abcdri.re[0] = 0.01f;
  rec::abcdri0.xr0[0] = 0.5f;
  rec::cimode.imode = 1;
  float f0 = 0.0f;
  // The update also tells the largest exponent it applied.
  EXPECT_NEAR(mem::expand(0.1f, f0), 0.0141351f, 1e-7f);
  EXPECT_EQ(f0, 50.0f);
  EXPECT_NEAR(rec::abcdri0.xr0[0], 0.507118f, 1e-6f);
  rec::abcdri0.xr0[0] = 0.5f;
  rec::cimode.imode = 2;
  rec::cdmx.dmax = 2.0f;
  rec::abcdri.re[0] = -0.01f;
  EXPECT_NEAR(mem::expand(0.1f, f0), 0.1f * 100 * 0.01f / std::sqrt(200.0f), 1e-7f);
  EXPECT_NEAR(rec::abcdri0.xr0[0], 0.5 * std::exp(-0.1 * 100 * 0.01 / std::sqrt(200.0)), 1e-6);
  rec::abcdri.re[0] = 0.01f;
  EXPECT_EQ(rec::abcdri.re[0], 0.01f);  // the difference map is only read
}

TEST(Update, MixedPrecisionOrderIsExact) {
  // The weight's sum and the exponent's quotient are carried in double, the
  // exponential rounded to float once; a float exponent gives other bits.
  // Two blocks of the update and an odd rest, two at a time and one by one.
  const int n = 2 * 4096 + 5;
  const float v = 123.4f, f000 = 37.3f, ex = 2.37f, dmax = 3.7f;
  const mem::Exppath path = mem::getexppath();
  mem::setexppath(mem::Exppath::scalar);  // std::exp below
  for (int mode : {1, 2}) {
    p1grid(n, 1, 1, v, 4);
    rec::tofofc.f000 = f000;
    rec::cdmx.dmax = dmax;
    rec::cimode.imode = mode;
    std::vector<float> want(n), allfloat(n);
    double amax = 0.0;
    for (int k = 0; k < n; ++k) {
      rec::abcdri.re[k] = 0.013f * float(k % 7 - 3) + 0.0011f * float(k);
      rec::abcdri0.xr0[k] = 0.05f + 0.37f * float(k % 11);
      const float x = rec::abcdri0.xr0[k], d = v * rec::abcdri.re[k];
      const float w = mode == 1 ? float(std::sqrt(double(v) * x + double(f000 / 1000.0f)))
                                : std::sqrt(dmax * v);
      want[k] = float(std::exp(double(d) * ex / w)) * x;
      allfloat[k] = float(std::exp(double(d * ex / w))) * x;
      amax = std::max(amax, std::fabs(double(d) * ex / w));
    }
    float f0 = 0;
    EXPECT_EQ(mem::expand2(ex, f0), float(amax)) << mode;
    EXPECT_EQ(rec::abcdri0.xr0, want) << mode;
    EXPECT_NE(want, allfloat) << mode;  // the case tells the two orders apart
  }
  mem::setexppath(path);
}

TEST(Update, VectorExponentialWithinOneStepForAnyThreads) {
  // The machine's vector exponentials (AVX2 and AVX-512, where it has
  // them) against the scalar: each value the same or one float step away,
  // the same for one thread or two, whatever rest the blocks leave.
  const int n = 3 * 4096 + 13;
  const float v = 97.1f, f000 = 41.9f, ex = 3.11f;
  const mem::Exppath path = mem::getexppath();
  std::vector<float> start(n), diff(n);
  for (int k = 0; k < n; ++k) {
    diff[k] = 0.021f * float(k % 13 - 6) + 0.00031f * float(k % 1009);
    start[k] = 0.02f + 0.41f * float(k % 17);
  }
  auto run = [&](mem::Exppath p, int threads) {
    p1grid(n, 1, 1, v, 4);
    rec::tofofc.f000 = f000;
    rec::cimode.imode = 1;
    rec::abcdri.re = diff;
    rec::abcdri0.xr0 = start;
    mem::setexppath(p);
    ssmem::numeric::setthreads(threads);
    float f0 = 0;
    mem::expand2(ex, f0);
    ssmem::numeric::setthreads(0);
    return rec::abcdri0.xr0;
  };
  const std::vector<float> scalar = run(mem::Exppath::scalar, 1);
  for (mem::Exppath p : {mem::Exppath::avx2, mem::Exppath::avx512}) {
    const std::vector<float> vec = run(p, 1);
    EXPECT_EQ(run(p, 2), vec);
    for (int k = 0; k < n; ++k)
      ASSERT_TRUE(vec[k] == scalar[k] || vec[k] == std::nextafter(scalar[k], 0.0f) ||
                  vec[k] == std::nextafter(scalar[k], 1e30f))
          << k << " " << vec[k] << " " << scalar[k];
  }
  mem::setexppath(path);
}

TEST(Update, DirectionAndWeightOfTheChange) {
  p1grid(4, 1, 1, 10.0f, 4);
  rec::tofofc.f000 = 10.0f;
  rec::cdmx.dmax = 4.0f;
  const std::vector<float> d = {0.0f, 0.05f, -0.05f, 0.05f};
  const std::vector<float> x = {1.0f, 1.0f, 1.0f, 4.0f};
  for (int mode : {1, 2}) {
    rec::cimode.imode = mode;
    rec::abcdri.re = d;
    rec::abcdri0.xr0 = x;
    float f0 = 0;
    mem::expand2(0.0f, f0);
    EXPECT_EQ(rec::abcdri0.xr0, x);
    mem::expand2(0.5f, f0);
    const auto& y = rec::abcdri0.xr0;
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_GT(y[1], 1.0f);
    EXPECT_LT(y[2], 1.0f);
    if (mode == 1) EXPECT_GT(y[1] / x[1], y[3] / x[3]);  // low density moves more
    else EXPECT_FLOAT_EQ(y[1] / x[1], y[3] / x[3]);      // one weight for all
  }
}

TEST(Update, ModeFollowsTheCycle) {
  rec::reset_control();
  rec::cnex.nex1 = 3;
  for (auto [ic, m] : {std::pair{1, 1}, {3, 1}, {4, 2}, {9, 2}}) {
    mem::setimode(ic);
    EXPECT_EQ(mem::getimode(), m);
  }
}

// ------------------------------------------------------------ step control

namespace {

using mem::Figures;

// Hands the loop scripted figures instead of transforming a density.
struct Scripted : mem::OnRecords {
  // The start of a uniform density: no structure factor but F(000).
  Figures begin{1.0e6f, 1.0f, 1.0f};
  std::function<Figures(int)> script;  // attempt number (from 1) -> figures
  float expmax = 1.0f;                 // the largest exponent of every update
  int n = 0, ldes = 0;
  std::vector<float> ex;      // the step each attempt used
  std::vector<float> dmaxin;  // dmax as each attempt found it
  Figures start(float&) override { return begin; }
  Figures attempt(int, float step, float&, float& e) override {
    ++n;
    ex.push_back(step);
    dmaxin.push_back(dmax);
    dmax = float(n);  // what the attempt's update would leave
    e = expmax;
    return script(n);
  }
  void lde(float&) override { ++ldes; }
};

struct Loop {
  Listing l;
  float f0 = 10.0f, c2 = -7.0f, rf = -7.0f, rw = -7.0f;
  mem::LoopState st;
  Loop(int nex1, int nex2, float ex1, float ex2, int iplot = 4, float rwmin = 0.0f) {
    p1grid(2, 2, 2, 1.0f, iplot);
    rec::cnex = {nex1, nex2, ex1, ex2};
    rec::crwmin.rwmin = rwmin;
  }
  mem::Verdict run(Scripted& s, std::optional<float> target = std::nullopt) {
    return mem::memloop(s, st, mem::loopsettings(), ssmem::textio::listing(), f0, c2, rf, rw,
                        target);
  }
  // The step shown at the end of each line, and its label.
  std::vector<std::pair<std::string, float>> shown() const {
    std::vector<std::pair<std::string, float>> v;
    for (const auto& line : l.lines()) {
      if (line.size() < 15 || line.compare(0, 3, "ic=") != 0) continue;
      v.emplace_back(line.substr(line.size() - 15, 5), std::stof(line.substr(line.size() - 10)));
    }
    return v;
  }
};

Figures better(int n) { return {100.0f / n, 0.5f / n, 0.5f / n}; }

}  // namespace

TEST(Loop, NoCycleWritesNothing) {
  Loop t(0, 0, 0.1f, 0.1f);
  Scripted s;
  s.script = better;
  EXPECT_EQ(t.run(s).ending, mem::Ending::none);
  EXPECT_EQ(s.n, 0);
  EXPECT_EQ(t.l.str(), "");
  EXPECT_EQ(t.c2, -7.0f);
}

TEST(Loop, ModeTwoOnlyStartsFromEx2) {
  Loop t(0, 5, 0.3f, 0.01f);
  Scripted s;
  s.script = better;
  t.run(s);
  const auto v = t.shown();
  ASSERT_EQ(v.size(), 5u);
  for (const auto& [label, ex] : v) EXPECT_EQ(label, " ex2=");
  EXPECT_EQ(s.ex.front(), 0.01f);
  EXPECT_EQ(t.l.lines()[0],
            "ic=  1 c2= 0.10000E+03 rfact= 0.50000 rwfact= 0.50000 f0=   10. dmin=  0.00000 "
            "dmax=       1.0 ex2= 0.100E-01");
}

TEST(Loop, FourAcceptancesDoubleTheStepAndModeTwoResetsIt) {
  Loop t(3, 6, 0.01f, 0.05f);
  Scripted s;
  s.script = better;
  t.run(s);
  const auto v = t.shown();
  ASSERT_EQ(v.size(), 9u);
  // nacc runs on across the change of mode: cycle 4 completes four
  // acceptances and doubles the fresh ex2 at once.
  const std::vector<float> want = {0.01f, 0.01f, 0.01f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(v[i].first, i < 3 ? " ex1=" : " ex2=") << i;
    EXPECT_FLOAT_EQ(v[i].second, want[i]) << i;
  }
  EXPECT_EQ(s.ex[3], 0.05f);  // cycle 4 ran with ex2 though the step stood at 0.01
  // Mode 1 alone: cycle 4 shows 0.02, cycle 8 0.04.
  Loop u(8, 0, 0.01f, 0.0f);
  Scripted s2;
  s2.script = better;
  u.run(s2);
  const auto w = u.shown();
  EXPECT_FLOAT_EQ(w[2].second, 0.01f);
  EXPECT_FLOAT_EQ(w[3].second, 0.02f);
  EXPECT_FLOAT_EQ(w[7].second, 0.04f);
}

TEST(Loop, AcceptanceRules) {
  struct Case {
    Figures second;
    bool rejected;
  };
  const Figures first{10.0f, 0.3f, 0.3f};
  for (const auto& c : {Case{{1.0f, 1.2f, 0.1f}, true},    // R factor above 1
                        Case{{1.0f, 0.1f, 1.5f}, true},    // weighted R above 1
                        Case{{11.0f, 0.4f, 0.2f}, false},  // not worse in all three
                        Case{{11.0f, 0.4f, 0.4f}, true},
                        Case{{std::nanf(""), 0.1f, 0.1f}, true}}) {
    Loop t(2, 0, 0.2f, 0.0f);
    Scripted s;
    s.script = [&](int n) { return n == 1 ? first : n == 2 ? c.second : Figures{0, 0, 0}; };
    t.run(s);
    EXPECT_EQ(s.n, c.rejected ? 3 : 2);
    EXPECT_EQ(t.l.lines().size(), c.rejected ? 3u : 2u);
    if (c.rejected) {
      EXPECT_EQ(s.ex[2], 0.1f);  // halved
      EXPECT_EQ(s.dmaxin[2], 2.0f);  // dmax of the rejected attempt is what the retry sees
    } else {
      EXPECT_EQ(t.st.rfref, 0.4f);  // the accepted attempt is the new reference
    }
  }
}

TEST(Loop, LdeStepAlternatesWithHalving) {
  struct Case {
    int iplot;
    float rwmin;
    float rw;
    int ldes;
  };
  // Worse after the first attempt for six rejections, then better.
  for (const auto& c : {Case{4, 0.0f, 0.2f, 0}, Case{5, 0.25f, 0.2f, 3}, Case{-5, 0.25f, 0.2f, 3},
                        Case{5, 0.25f, 0.3f, 0}, Case{5, 0.1f, 0.05f, 0}}) {
    Loop t(1, 1, 1.0f, 1.0f, c.iplot, c.rwmin);
    Scripted s;
    s.script = [&](int n) {
      if (n == 1) return Figures{1.0f, 0.15f, c.rw - 0.01f};
      if (n <= 7) return Figures{2.0f, 0.2f, c.rw};
      return Figures{0.5f, 0.1f, 0.01f};
    };
    t.run(s);
    EXPECT_EQ(s.ldes, c.ldes) << c.iplot << " " << c.rwmin;
    const std::vector<float> alt = {1.0f, 1.0f, 0.5f, 0.5f, 0.25f, 0.25f, 0.125f, 0.125f};
    const std::vector<float> halv = {1.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f};
    EXPECT_EQ(std::vector<float>(s.ex.begin(), s.ex.begin() + 8), c.ldes ? alt : halv);
  }
}

TEST(Loop, LdeCountRunsOverSuccessesAndRestartsAtADoubling) {
  // A accepted, R rejected. The second rejection runs the LDE step though an
  // acceptance came between; after the doubling at attempt 8 the count
  // starts again, so attempt 9 halves and attempt 10 runs the LDE step.
  const std::string plan = "ARARAAAARRA";
  Loop t(7, 0, 1.0f, 0.0f, 5, 0.9f);
  Scripted s;
  s.script = [&](int n) {
    return plan[n - 1] == 'A' ? Figures{100.0f / n, 0.5f / n, 0.5f / n}
                              : Figures{1000.0f, 0.8f, 0.8f};
  };
  t.run(s);
  EXPECT_EQ(s.n, 11);
  EXPECT_EQ(s.ldes, 2);
  EXPECT_EQ(s.ex, (std::vector<float>{1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f}));
}

TEST(Loop, TheFirstAttemptIsJudgedAgainstTheStart) {
  struct Case {
    Figures start, first;
    bool rejected;
  };
  for (const auto& c : {
           Case{{1e4f, 1.0f, 1.0f}, {2e6f, 4.0f, 15.0f}, true},  // R factors above 1
           Case{{20.0f, 0.2f, 0.2f}, {25.0f, 0.3f, 0.21f}, true},  // a continuation made worse
           Case{{20.0f, 0.2f, 0.2f}, {25.0f, 0.3f, 0.19f}, false},  // better in one figure
       }) {
    Loop t(1, 0, 0.2f, 0.0f);
    Scripted s;
    s.begin = c.start;
    s.script = [&](int n) { return n == 1 ? c.first : Figures{1.0f, 0.1f, 0.1f}; };
    const mem::Verdict v = t.run(s);
    EXPECT_EQ(s.n, c.rejected ? 2 : 1);
    EXPECT_EQ(v.start.c2, c.start.c2);
    EXPECT_EQ(v.end.c2, c.rejected ? 1.0f : c.first.c2);
  }
}

TEST(Loop, TheChiSquareTargetEndsTheLoopAtTheFirstCycleAtOrBelowIt) {
  struct Case {
    std::optional<float> target;
    int cycles;
    mem::Ending ending;
  };
  // c2 = 100/n: 20 at cycle 5.
  for (const auto& c : {Case{std::nullopt, 10, mem::Ending::cycles},
                        Case{20.0f, 5, mem::Ending::target}, Case{19.9f, 6, mem::Ending::target},
                        Case{0.5f, 10, mem::Ending::cycles}}) {
    Loop t(5, 5, 0.01f, 0.01f);
    Scripted s;
    s.script = better;
    const mem::Verdict v = t.run(s, c.target);
    EXPECT_EQ(v.cycles, c.cycles);
    EXPECT_EQ(t.shown().size(), std::size_t(c.cycles));
    EXPECT_EQ(v.ending, c.ending);
    EXPECT_EQ(t.c2, 100.0f / float(c.cycles));
  }
}

TEST(Loop, StepAdviceExactlyWhenTheFirstUpdateExceedsTheBound) {
  struct Case {
    float expmax;
    std::string advice;
  };
  for (const auto& c : {
           Case{0.0f, ""}, Case{20.0f, ""}, Case{std::numeric_limits<float>::infinity(), ""},
           Case{329.0f,
                "ssmem: warning: the step ex1= 5.000E-03 applies exponents up to 3.290E+02 in "
                "the first update (bound 20); ex1= 1.520E-05 keeps the largest at 1\n"},
       }) {
    Loop t(3, 0, 0.005f, 0.0f);
    Scripted s;
    s.script = better;
    s.expmax = c.expmax;  // every update: advice is given once, on the first
    testing::internal::CaptureStderr();
    t.run(s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, err.find("ssmem: note:")), c.advice);
    EXPECT_EQ(err.substr(err.find("ssmem: note:")),
              "ssmem: note: MEM ended: cycle limit reached; 3 cycles, 3 attempts; c2 1e+06 -> "
              "33.333, rfact 1 -> 0.16667, rwfact 1 -> 0.16667; step 5.000E-03\n");
  }
}

TEST(Loop, AnInfiniteStepStillFalls) {
  Loop t(2, 0, std::numeric_limits<float>::infinity(), 0.0f);
  Scripted s;
  s.script = [](int n) {
    return n == 1 ? Figures{1.0f, 0.1f, 0.1f} : Figures{std::nanf(""), 0.5f, 0.5f};
  };
  // The step falls to the end of its range; the non-finite attempt is then
  // undone and cycle 2 ends on the density of cycle 1, the R factors
  // unchanged: the step is exhausted.
  EXPECT_EQ(t.run(s).ending, mem::Ending::exhausted);
  EXPECT_LE(t.st.ex, 1e-10f);
  EXPECT_EQ(t.st.ic, 2);
  EXPECT_EQ(t.rf, 0.1f);
  EXPECT_EQ(t.c2, 1.0f);
}

TEST(Loop, AnOverflowedFirstAttemptIsRetriedWithASmallerStep) {
  // A step so large that the first update overflows must not make the
  // overflowed density the reference of the whole run.
  Loop t(2, 0, 0.5f, 0.0f);
  Scripted s;
  s.script = [](int n) {
    if (n <= 2) return Figures{std::nanf(""), std::nanf(""), std::nanf("")};
    return Figures{10.0f / n, 0.3f / n, 0.3f / n};
  };
  t.run(s);
  EXPECT_EQ(s.n, 4);
  EXPECT_EQ(std::vector<float>(s.ex.begin(), s.ex.begin() + 3),
            (std::vector<float>{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ(t.st.nret, 0);
  EXPECT_FLOAT_EQ(t.rf, 0.075f);  // cycle 2 accepted against the finite reference
}

TEST(Loop, ExhaustedStepUndoesTheWorseAttemptAndConverges) {
  Loop t(1, 20, 1e-9f, 1e-9f);
  Scripted s;
  s.script = [](int n) {
    return n == 1 ? Figures{1.0f, 0.1f, 0.1f} : Figures{1.5f, 0.1000001f, 0.1000002f};
  };
  EXPECT_EQ(t.run(s).ending, mem::Ending::exhausted);
  // cycle 1: accepted; cycle 2 (mode 2, 1e-9 again): four halvings, then
  // the fifth worse attempt is undone (nret 5); cycle 3: nret 6, converged
  // on the density of cycle 1.
  EXPECT_EQ(s.n, 7);
  const auto v = t.l.lines();
  ASSERT_EQ(v.size(), 1u + 5u + 1u + 2u);
  // The rejected attempt's line, then the cycle's on the kept figures.
  EXPECT_NE(v[5].find("c2= 0.15000E+01 rfact= 0.10000"), std::string::npos) << v[5];
  EXPECT_NE(v[6].find("c2= 0.10000E+01 rfact= 0.10000"), std::string::npos) << v[6];
  EXPECT_EQ(v[6].substr(0, 6), "ic=  2");
  EXPECT_EQ(v[8].substr(0, 6), "ic=  3");
  EXPECT_EQ(t.rf, 0.1f);
  EXPECT_EQ(t.c2, 1.0f);
  EXPECT_EQ(t.st.ic, 3);
}

// A density of its own, judged without the records: the loop reads and
// keeps only what its evaluator gives.
struct Own : mem::Evaluator {
  std::vector<float> rho{1.0f, 2.0f}, kept;
  int n = 0;
  Figures start(float&) override { return {1.0e6f, 1.0f, 1.0f}; }
  Figures attempt(int, float step, float&, float& e) override {
    ++n;
    rho[0] += step;
    e = 1.0f;
    return {100.0f / n, 0.5f / n, 0.5f / n};
  }
  void lde(float&) override {}
  void keep() override { kept = rho; }
  void restore() override { rho = kept; }
  void extremes(float& a, float& b) const override { a = rho[0], b = rho[1]; }
  std::size_t nonfinite() const override { return 0; }
};

TEST(Loop, RunsOnItsSettingsStateAndStreamAlone) {
  rec::reset_mem();
  rec::reset_fourier();
  rec::cnex = {7, 7, -1.0f, -1.0f};  // none of the loop's own
  rec::cdmx = {-5.0f, -5.0f};
  Listing sink;  // the process's listing: nothing goes there
  std::ostringstream out;
  Own ev;
  mem::LoopState st;
  const mem::LoopSettings s{2, 1, 0.25f, 0.5f, false, 0.0f};
  float f0 = 10.0f, c2 = 0.0f, rf = 0.0f, rw = 0.0f;
  const mem::Verdict v = mem::memloop(ev, st, s, out, f0, c2, rf, rw);
  EXPECT_EQ(v.cycles, 3);
  EXPECT_EQ(st.ic, 4);  // the cycle after the last
  EXPECT_EQ(st.ex, 0.5f);
  EXPECT_EQ(ev.rho[0], 1.0f + 0.25f + 0.25f + 0.5f);
  EXPECT_EQ(ev.kept, ev.rho);
  EXPECT_FLOAT_EQ(c2, 100.0f / 3);
  std::istringstream is(out.str());
  std::vector<std::string> lines;
  for (std::string l; std::getline(is, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 6), "ic=  1");
  EXPECT_NE(lines[0].find(" dmin=  1.25000 dmax=       2.0 ex1= 0.250E+00"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(" ex2= 0.500E+00"), std::string::npos) << lines[2];
  EXPECT_EQ(sink.str(), "");
  EXPECT_EQ(rec::cnex.nex1, 7);
  EXPECT_EQ(rec::cdmx.dmin, -5.0f);
  EXPECT_TRUE(rec::abcdri0.xr0.empty());
}

// ------------------------------------------------------------ a real MEM run

namespace {

struct Atom {
  float z;
  int x, y, w;  // grid point on the 12^3 grid
};
const Atom kAtoms[] = {{10.0f, 3, 3, 3}, {6.0f, 6, 6, 9}};

// Exact structure factors of two Gaussian atoms in a cubic cell of 10 A on
// a 12^3 grid, P1; every reflection with |h(k)| <= hlim, sigma 3 % of |F|
// plus a little (or sigfrac of |F|, the atoms weighing scale times more).
// Returns F(000).
float model(int hlim, int iplot, float scale = 1.0f, float sigfrac = 0.03f) {
  p1grid(12, 12, 12, 1000.0f, iplot);
  float f000 = 0.0f;
  for (const auto& a : kAtoms) f000 += scale * a.z;
  auto& cf = rec::cfobs;
  auto& fh = rec::fhkl;
  for (int h = -hlim; h <= hlim; ++h)
    for (int k = -hlim; k <= hlim; ++k)
      for (int l = -hlim; l <= hlim; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        double a = 0, b = 0;
        for (const auto& at : kAtoms) {
          const double f = scale * at.z * std::exp(-0.0493 * (h * h + k * k + l * l));
          const double p = -2.0 * M_PI * (h * at.x + k * at.y + l * at.w) / 12.0;
          a += f * std::cos(p);
          b += f * std::sin(p);
        }
        const std::int32_t hkl[6] = {h, k, l, 0, 0, 0};
        cf.j.push_back(fo::gethkltoj(hkl));
        cf.br.push_back(float(a));
        cf.bi.push_back(float(b));
        const float m = float(std::hypot(a, b));
        cf.sig.push_back(sigfrac * m + 0.02f);
        fh.hkl.push_back({h, k, l, 0, 0, 0});
        fh.fo.push_back(m);
        fh.fc.push_back(0.0f);
        fh.sig.push_back(cf.sig.back());
        fh.nref++;
        rec::fphs.cphi.push_back(float(a / m));
        rec::fphs.sphi.push_back(float(b / m));
      }
  rec::cnind.nind = std::int32_t(cf.j.size());
  rec::abcdri0.br.assign(cf.j.size(), 0.0f);
  rec::abcdri0.bi.assign(cf.j.size(), 0.0f);
  rec::tofofc.f000 = f000;
  return f000;
}

int gridindex(const Atom& a) { return a.x + 12 * a.y + 144 * a.w; }

// Local maxima of the full map (26 neighbours, periodic), highest first.
std::vector<std::pair<float, int>> peaks(const std::vector<float>& m) {
  std::vector<std::pair<float, int>> p;
  for (int j = 0; j < 1728; ++j) {
    const int x = j % 12, y = j / 12 % 12, z = j / 144;
    bool top = true;
    for (int dx = -1; dx <= 1 && top; ++dx)
      for (int dy = -1; dy <= 1 && top; ++dy)
        for (int dz = -1; dz <= 1 && top; ++dz) {
          if (!dx && !dy && !dz) continue;
          const int n = (x + dx + 12) % 12 + 12 * ((y + dy + 12) % 12) + 144 * ((z + dz + 12) % 12);
          if (m[n] > m[j]) top = false;
        }
    if (top) p.emplace_back(m[j], j);
  }
  std::sort(p.rbegin(), p.rend());
  return p;
}

struct Cycle {
  float c2, rf, rw, dmin;
};
std::vector<Cycle> cycles(const std::string& listing) {
  std::vector<Cycle> v;
  std::istringstream is(listing);
  for (std::string l; std::getline(is, l);) {
    if (l.compare(0, 3, "ic=") != 0) continue;
    v.push_back({std::stof(l.substr(10, 12)), std::stof(l.substr(29, 8)),
                 std::stof(l.substr(45, 8)), std::stof(l.substr(69, 9))});
  }
  return v;
}

}  // namespace

TEST(Mem, RecoversAKnownStructureFromExactData) {
  float f0 = model(5, 4);
  rec::cnex = {100, 50, 1e-4f, 1e-4f};
  mem::initcr0(f0);
  float c2 = 0, rf = 0, rw = 0;
  Listing l;
  mem::memloop(f0, c2, "map", rf, rw);
  const auto c = cycles(l.str());
  ASSERT_GE(c.size(), 150u);  // cycle lines and those of rejected attempts
  EXPECT_GT(c.front().c2, 500.0f);
  EXPECT_LT(c2, 1.5f);  // the data are fitted to within their uncertainties
  EXPECT_NEAR(c.back().c2, c2, 1e-4f);
  EXPECT_LT(rf, c.front().rf);
  EXPECT_LT(rw, c.front().rw);
  for (const auto& x : c) EXPECT_GE(x.dmin, 0.0f);
  fo::getbrfromxr0();
  const auto p = peaks(rec::abcdri.re);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].second, gridindex(kAtoms[0]));
  EXPECT_EQ(p[1].second, gridindex(kAtoms[1]));
}

TEST(Mem, DoesBetterThanTheFourierMapOfTruncatedData) {
  const float f0 = model(2, 4);  // |h(k)| <= 2 only
  fo::setffromf0(f0);
  fo::mapxyz();
  const std::vector<float> fourier = rec::abcdri.re;
  rec::cnex = {0, 70, 0.0f, 1e-4f};
  float g0 = f0, c2 = 0, rf = 0, rw = 0;
  mem::initcr0(f0);
  {
    Listing l;
    mem::memloop(g0, c2, "map", rf, rw);
    EXPECT_GT(cycles(l.str()).front().c2, 500.0f);
  }
  EXPECT_LT(c2, 2.0f);
  fo::getbrfromxr0();
  const std::vector<float> memmap = rec::abcdri.re;
  // Series termination: the Fourier map dips below zero and shows ripple
  // peaks of a sixth of the top; the MEM map is positive and clean.
  EXPECT_LT(*std::min_element(fourier.begin(), fourier.end()), -0.1f);
  EXPECT_GE(*std::min_element(memmap.begin(), memmap.end()), 0.0f);
  const auto pf = peaks(fourier), pm = peaks(memmap);
  ASSERT_GE(pf.size(), 3u);
  ASSERT_GE(pm.size(), 3u);
  for (const auto* p : {&pf, &pm}) {
    EXPECT_EQ((*p)[0].second, gridindex(kAtoms[0]));
    EXPECT_EQ((*p)[1].second, gridindex(kAtoms[1]));
  }
  EXPECT_GT(pf[2].first / pf[0].first, 0.1f);
  EXPECT_LT(pm[2].first / pm[0].first, 0.01f);
  // Sharper: higher peaks from the same F(000).
  EXPECT_GT(pm[0].first, 2.0f * pf[0].first);
  EXPECT_GT(pm[1].first, 2.0f * pf[1].first);
}

TEST(Mem, ExtremesOfAnAttemptPrecedeTheRenormalisation) {
  for (int iplot : {4, 6}) {
    float f0 = model(5, iplot);
    rec::cnex = {1, 0, 1e-3f, 0.0f};
    mem::initcr0(f0);
    fo::maphkl();
    mem::setf0();
    mem::setimode(1);
    Listing l;
    mem::denmodmem(1e-3f, f0);
    const auto& x = rec::abcdri0.xr0;
    const float mx = *std::max_element(x.begin(), x.end());
    if (iplot == 6) {
      EXPECT_EQ(l.str(), "");
      EXPECT_EQ(rec::cdmx.dmax, mx);
      // found during the update: the same bits as a scan of the new values
      const auto d = rec::cdmx;
      fo::getdmx();
      EXPECT_EQ(std::memcmp(&d.dmin, &rec::cdmx.dmin, sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&d.dmax, &rec::cdmx.dmax, sizeof(float)), 0);
    } else {
      const float s = std::stof(l.str().substr(std::string(" normalization factor=").size()));
      EXPECT_NE(s, 1.0f);
      EXPECT_FLOAT_EQ(rec::cdmx.dmax * s, mx);
    }
    // the calculated structure factors are those of the new density
    float fa = 0, fb = 0;
    fo::getsf(rec::cfobs.j[0], fa, fb);
    EXPECT_EQ(rec::abcdri0.br[0], fa);
  }
}

// ------------------------------------------------------------ phase update

TEST(Lde, PhaseChangeIsNotReducedModulo360) {
  p1grid(8, 8, 8, 1.0f, 5);
  auto& fh = rec::fhkl;
  auto& ph = rec::fphs;
  fh.hkl = {{1, 0, 0, 0, 0, 0}, {0, -2, 1, 0, 0, 0}};
  fh.nref = 2;
  const float old[2] = {10.0f, 179.0f}, nw[2] = {20.0f, -179.0f};
  for (int a = 0; a < 2; ++a) {
    const double o = old[a] * M_PI / 180, n = nw[a] * M_PI / 180;
    ph.cphi.push_back(float(std::cos(o)));
    ph.sphi.push_back(float(std::sin(o)));
    const int g = fo::gethkltoj(fh.hkl[a].data());
    fo::putsf(g, float(3 * std::cos(n)), float(3 * std::sin(n)));
  }
  float avg = 0;
  mem::setnewphs(avg);
  EXPECT_EQ(avg, 184.0f);
  EXPECT_NEAR(ph.cphi[1], std::cos(-179.0 * M_PI / 180), 1e-6);
  EXPECT_EQ(ssmem::textio::fmt("(a,f10.3)", {ssmem::textio::item("avrphsd="),
                                             ssmem::textio::item(avg)}),
            "avrphsd=   184.000\n");
  fh.nref = 0;
  Listing l;
  EXPECT_THROW(mem::setnewphs(avg), ssmem::control::Stop);
  EXPECT_EQ(l.str(), " number of reflections is zero\n");
}

// The phase step on types built by hand, the records reset around the call,
// gives what the record path gives: the same phases to the bit, the same
// mean change and the same listing, with and without the centre and the
// normalisation (iplot 6 leaves the structure factors unscaled).
TEST(Lde, PhasesOnTypesAreThoseOfTheRecords) {
  const std::vector<std::array<std::int32_t, 6>> hkl = {
      {1, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0}, {-2, 1, 0, 0, 0, 0}, {1, -2, 1, 0, 0, 0},
      {3, 2, -1, 0, 0, 0}, {0, 0, 2, 0, 0, 0}};
  const float f0 = 37.0f;
  for (int icent : {0, 1})
    for (int iplot : {5, 6}) {
      SCOPED_TRACE(testing::Message() << "icent " << icent << " iplot " << iplot);
      ssmem::testsupport::identitygrid(8, 6, 4, 50.0f, icent, iplot);
      const std::int32_t nt = fo::getnt();
      // Negative in part, as the truncated map is.
      std::vector<float> map(std::size_t(nt), 0.0f);
      for (std::int32_t j = 0; j < nt; ++j)
        map[std::size_t(j)] = std::sin(0.7f * float(j)) + 0.3f * std::cos(1.3f * float(j)) - 0.2f;
      mem::Phases ph;
      ph.hkl = hkl;
      for (std::size_t a = 0; a < hkl.size(); ++a) {
        ph.cphi.push_back(std::cos(0.9f * float(a) + 0.2f));
        ph.sphi.push_back(std::sin(0.9f * float(a) + 0.2f));
      }
      // The record path.
      rec::fhkl.hkl = hkl;
      rec::fhkl.nref = std::int32_t(hkl.size());
      rec::fphs.cphi = ph.cphi;
      rec::fphs.sphi = ph.sphi;
      rec::abcdri.re = map;
      rec::abcdri0.xr0.assign(std::size_t(rec::abcdri0.ntx0), 1.0f);
      float avg = 0.0f;
      std::string listed;
      {
        Listing l;
        fo::sfofmap();
        fo::rescalef0(f0, true);
        mem::setnewphs(avg);
        listed = l.str();
      }
      const std::vector<float> cphi = rec::fphs.cphi, sphi = rec::fphs.sphi;
      // The same on types, the records reset.
      const fo::MapData d = ssmem::testsupport::identitydata(8, 6, 4, 50.0f, icent);
      rec::reset_fourier();
      rec::reset_crystal();
      rec::reset_control();
      fo::Workspace w;
      w.map = map;
      std::ostringstream os;
      const mem::LdeStep r = mem::ldephases(d.grid, d.sym, f0, iplot == 5, ph, w, os);
      EXPECT_EQ(rec::fphs.cphi, std::vector<float>{});
      EXPECT_EQ(r.avg, avg);
      EXPECT_GT(r.avg, 0.0f);
      EXPECT_EQ(os.str(), listed);
      EXPECT_EQ(listed.find("normalization factor=") != std::string::npos, iplot == 5);
      EXPECT_EQ(ph.cphi, cphi);
      EXPECT_EQ(ph.sphi, sphi);
      EXPECT_EQ(r.scales.size(), iplot == 5 ? 2u : 1u);
    }
}

TEST(Lde, StepCompletesInsideAMemRunAndLeavesTheDensity) {
  float f0 = model(5, 5);
  mem::chsdenmodf(2);
  rec::crwmin.rwmin = 0.9f;
  rec::cnex = {0, 60, 0.0f, 1e-4f};
  mem::initcr0(f0);
  Scratch d;
  float c2 = 0, rf = 0, rw = 0;
  Listing l;
  mem::memloop(f0, c2, "map", rf, rw);
  const std::string s = l.str();
  const auto at = s.find("avrphsd=");
  ASSERT_NE(at, std::string::npos) << s;
  // the step lists the histogram analysis first, then the phase change
  EXPECT_LT(s.find("fraction of positive area in map ="), at);
  EXPECT_GE(cycles(s).size(), 60u);
  for (float v : rec::abcdri0.xr0) ASSERT_GE(v, 0.0f);
  EXPECT_LT(c2, cycles(s).front().c2);
  std::ifstream f30("fort.30");
  std::string line;
  EXPECT_TRUE(std::getline(f30, line) && line.compare(0, 6, "rhomax") == 0);
}

// ------------------------------------------------------------ MEM on types

namespace {

// The grid, the identity group and the observations of model() as values.
fo::MapData modeldata(int icent) {
  fo::MapData d = ssmem::testsupport::identitydata(12, 12, 12, 1000.0f, icent);
  const auto& c = rec::cfobs;
  d.obs = {c.j, c.br, c.bi, c.sig, rec::tofofc.f000};
  return d;
}

// Every record the typed path could reach back to its state at start;
// untouched() afterwards: none was written.
void poison() {
  rec::reset_control();
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_mem();
}
bool untouched() {
  return rec::abcdri.re.empty() && rec::abcdri.hc.empty() && rec::abcdri.scales.empty() &&
         rec::abcdri0.xr0.empty() && rec::abcdri0.br.empty() && rec::cdmx.dmin == 0.0f &&
         rec::cdmx.dmax == 0.0f && rec::cycles.empty() && !rec::cverdict.set;
}

std::vector<float> head(const std::vector<float>& v, std::size_t n) {
  return {v.begin(), v.begin() + std::ptrdiff_t(std::min(n, v.size()))};
}

}  // namespace

// The start and two attempts (mode 1, then mode 2 weighed with the first's
// dmax) on types built by hand, the records reset around the calls, give
// what the record functions give, to the bit: figures, density, structure
// factors, extremes, largest exponent and listing; with and without the
// centre (the orbit map, or the transform of xr0 itself) and the
// normalisation.
TEST(Mem, AttemptOnTypesGivesWhatTheRecordsGive) {
  const float ex = 1e-4f;
  for (int icent : {0, 1})
    for (int iplot : {4, 6}) {
      SCOPED_TRACE(testing::Message() << "icent " << icent << " iplot " << iplot);
      const float f0 = model(3, iplot);
      if (icent == 1) {
        rec::sym.icent = 1;
        fo::setindfindx();
        fo::setindxindx();
      }
      mem::initcr0(f0);
      const std::size_t ntx0 = std::size_t(rec::abcdri0.ntx0), nind = rec::cfobs.j.size();
      const std::vector<float> start = head(rec::abcdri0.xr0, ntx0);
      const float dmax0 = rec::cdmx.dmax;
      const fo::MapData d = modeldata(icent);
      ASSERT_EQ(std::size_t(d.points.ntx0()), ntx0);
      // The record path.
      mem::Figures s0, s1, s2;
      float e1 = 0, e2 = 0, dmx1 = 0, dmn2 = 0, dmx2 = 0;
      std::vector<float> x1, x2, br2, bi2;
      std::string listed;
      {
        Listing l;
        float g0 = f0;
        fo::maphkl();
        mem::setf0();
        fo::rfct(s0.c2, s0.rfact, s0.rwfact, 0);
        rec::cimode.imode = 1;
        e1 = mem::denmodmem(ex, g0);
        fo::rfct(s1.c2, s1.rfact, s1.rwfact, 0);
        x1 = head(rec::abcdri0.xr0, ntx0);
        dmx1 = rec::cdmx.dmax;
        rec::cimode.imode = 2;
        e2 = mem::denmodmem(ex, g0);
        fo::rfct(s2.c2, s2.rfact, s2.rwfact, 0);
        x2 = head(rec::abcdri0.xr0, ntx0);
        br2 = head(rec::abcdri0.br, nind);
        bi2 = head(rec::abcdri0.bi, nind);
        dmn2 = rec::cdmx.dmin;
        dmx2 = rec::cdmx.dmax;
        listed = l.str();
      }
      EXPECT_EQ(listed.find("normalization factor=") != std::string::npos, iplot == 4);
      // On types.
      poison();
      Listing sink;
      fo::Workspace w;
      std::ostringstream os;
      mem::Density rho{start, {}, {}}, a, b;
      const mem::Figures t0 = mem::startfigures(d, rho, w, os);
      const mem::Attempt r1 = mem::memattempt(d, rho, a, {1, ex, dmax0, iplot == 4}, w, os);
      const mem::Attempt r2 = mem::memattempt(d, a, b, {2, ex, r1.dmax, iplot == 4}, w, os);
      EXPECT_TRUE(untouched());
      EXPECT_EQ(sink.str(), "");
      EXPECT_EQ(os.str(), listed);
      EXPECT_EQ(rho.xr0, start);
      for (const auto& [t, r] : {std::pair{t0, s0}, {r1.figures, s1}, {r2.figures, s2}}) {
        EXPECT_EQ(t.c2, r.c2);
        EXPECT_EQ(t.rfact, r.rfact);
        EXPECT_EQ(t.rwfact, r.rwfact);
      }
      EXPECT_LT(r2.figures.c2, t0.c2);
      EXPECT_EQ(r1.expmax, e1);
      EXPECT_EQ(r2.expmax, e2);
      EXPECT_EQ(r1.f0, f0);
      EXPECT_EQ(r1.dmax, dmx1);
      EXPECT_EQ(r2.dmin, dmn2);
      EXPECT_EQ(r2.dmax, dmx2);
      EXPECT_EQ(head(a.xr0, ntx0), x1);
      EXPECT_EQ(head(b.xr0, ntx0), x2);
      EXPECT_EQ(head(b.br, nind), br2);
      EXPECT_EQ(head(b.bi, nind), bi2);
    }
}

// A short classic loop on types, told to an observer of its own, runs as
// the run's loop on the records, rejections and restores included: the
// same listing, verdict, rows and final density, with no record read or
// written.
TEST(Mem, ClassicLoopOnTypesRunsAsOnTheRecords) {
  const float f0 = model(3, 4);
  rec::cnex = {4, 3, 3e-2f, 3e-2f};
  mem::initcr0(f0);
  const std::size_t ntx0 = std::size_t(rec::abcdri0.ntx0);
  const std::vector<float> start = head(rec::abcdri0.xr0, ntx0);
  const float dmin0 = rec::cdmx.dmin, dmax0 = rec::cdmx.dmax;
  const fo::MapData d = modeldata(0);
  float g0 = f0, c2 = 0, rf = 0, rw = 0;
  mem::Verdict v;
  std::string listed;
  {
    Listing l;
    v = mem::memloop(g0, c2, "map", rf, rw);
    listed = l.str();
  }
  const std::size_t rows = rec::cycles.size();
  const std::vector<float> end = head(rec::abcdri0.xr0, ntx0);
  poison();
  struct Told : mem::LoopObserver {
    std::size_t rows = 0;
    int ends = 0;
    void row(std::int64_t, double, const mem::Figures&, bool) override { ++rows; }
    void end(const mem::Verdict&) override { ++ends; }
  } told;
  Listing sink;
  fo::Workspace w;
  std::ostringstream os;
  mem::OnTypes ev(d, {start, {}, {}}, w, os, true, dmin0, dmax0);
  mem::LoopState st;
  const mem::LoopSettings s{4, 3, 3e-2f, 3e-2f, false, 0.0f, &told};
  float h0 = f0, c2t = 0, rft = 0, rwt = 0;
  const mem::Verdict vt = mem::memloop(ev, st, s, os, h0, c2t, rft, rwt);
  EXPECT_TRUE(untouched());
  EXPECT_EQ(sink.str(), "");
  EXPECT_EQ(os.str(), listed);
  EXPECT_EQ(vt.cycles, v.cycles);
  EXPECT_EQ(vt.attempts, v.attempts);
  EXPECT_EQ(vt.ending, v.ending);
  EXPECT_EQ(c2t, c2);
  EXPECT_EQ(rft, rf);
  EXPECT_EQ(rwt, rw);
  EXPECT_EQ(told.rows, rows);
  EXPECT_EQ(told.ends, 1);
  EXPECT_EQ(head(ev.density().xr0, ntx0), end);
  EXPECT_EQ(v.cycles, 7);
  EXPECT_GT(v.attempts, v.cycles);  // rejected attempts restored
}

namespace {

// The figures of every kept cycle: the last line of each cycle number.
std::vector<Cycle> kept(const std::string& listing) {
  std::vector<Cycle> v;
  std::istringstream is(listing);
  std::string last;
  int lastic = 0;
  for (std::string l; std::getline(is, l);) {
    if (l.compare(0, 3, "ic=") != 0) continue;
    const int ic = std::stoi(l.substr(3, 3));
    if (ic != lastic && !last.empty()) v.push_back(cycles(last)[0]);
    last = l;
    lastic = ic;
  }
  if (!last.empty()) v.push_back(cycles(last)[0]);
  return v;
}

}  // namespace

TEST(Mem, AStepTooLargeForTheDataIsJudgedAgainstTheStart) {
  struct Case {
    const char* what;
    float scale, sigfrac, ex1;
    bool advice;  // the first update exceeds the exponent bound
  };
  for (const auto& c : {
           // |F| ~ 400, sigma 1 %: the first attempt has R factors of 4 and 15
           // against 1 at the start; kept, it made every later attempt worse.
           Case{"strong data", 25.0f, 0.01f, 0.005f, true},
           // The first updates overflow float32.
           Case{"overflowing step", 1.0f, 0.03f, 5.0f, true},
           Case{"ordinary step", 1.0f, 0.03f, 1e-4f, false},
       }) {
    float f0 = model(5, 4, c.scale, c.sigfrac);
    rec::cnex = {20, 0, c.ex1, 0.0f};
    mem::initcr0(f0);
    float c2 = 0, rf = 0, rw = 0;
    Listing l;
    testing::internal::CaptureStderr();
    const mem::Verdict v = mem::memloop(f0, c2, "map", rf, rw);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(contains(err, "in the first update (bound 20)"), c.advice) << c.what << err;
    EXPECT_TRUE(contains(err, "ssmem: note: MEM ended: cycle limit reached; 20 cycles")) << err;
    const auto k = kept(l.str());
    ASSERT_EQ(k.size(), 20u) << c.what;  // every cycle ran
    for (const auto& x : k) {
      ASSERT_TRUE(std::isfinite(x.c2) && x.rf <= 1.0f && x.rw <= 1.0f) << c.what << l.str();
    }
    EXPECT_LT(c2, 0.1f * v.start.c2) << c.what;
    EXPECT_EQ(v.end.c2, c2);
    for (float x : rec::abcdri0.xr0) ASSERT_TRUE(std::isfinite(x));
    // Not collapsed: the two highest peaks are the atoms.
    fo::getbrfromxr0();
    const auto p = peaks(rec::abcdri.re);
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0].second, gridindex(kAtoms[0])) << c.what;
    EXPECT_EQ(p[1].second, gridindex(kAtoms[1])) << c.what;
  }
}

TEST(Mem, ANonFiniteStartStopsTheRunAndANonFiniteUpdateIsNeverKept) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* message;  // empty: the run ends, its step exhausted
  };
  for (const auto& c : {
           Case{"tiny f000", [] { rec::tofofc.f000 = 1e-37f; }, ""},
           Case{"huge f000", [] { rec::tofofc.f000 = 1e37f; },
                " MEM cannot start: f000 is above 1e32"},
           Case{"a sigma of 1e-12", [] { rec::cfobs.sig[7] = 1e-12f; }, ""},
           Case{"a sigma of 1e-30", [] { rec::cfobs.sig[7] = 1e-30f; },
                " MEM cannot start: the chi-square of the starting density is not finite"},
       }) {
    float f0 = model(5, 4);
    rec::cnex = {5, 0, 1e-3f, 0.0f};
    c.spoil();
    f0 = rec::tofofc.f000;
    if (f0 < 1e30f) mem::initcr0(f0);
    float c2 = 0, rf = 0, rw = 0;
    Listing l;
    testing::internal::CaptureStderr();
    bool stopped = false;
    try {
      const mem::Verdict v = mem::memloop(f0, c2, "map", rf, rw);
      EXPECT_EQ(v.ending, mem::Ending::exhausted) << c.what;
      EXPECT_TRUE(mem::isfinite(v.end)) << c.what;
    } catch (const ssmem::control::Stop& s) {
      stopped = true;
      EXPECT_EQ(s.exit, ssmem::control::Exit::unreadable) << c.what;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stopped, *c.message != '\0') << c.what;
    const auto lines = l.lines();
    ASSERT_FALSE(lines.empty());
    if (stopped) {
      EXPECT_EQ(lines.back(), c.message) << c.what;
    }
    for (float x : rec::abcdri0.xr0) ASSERT_TRUE(std::isfinite(x)) << c.what;
    // No attempt whose figures are not finite was kept: its line would
    // stand twice, as rejected and as the cycle's line.
    for (const auto& line : lines) {
      if (contains(line, "NaN")) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << c.what;
      }
    }
  }
}

TEST(Mem, AStepThatIsNotPositiveIsRefusedBeforeTheLoop) {
  struct Case {
    int nex1, nex2;
    float ex1, ex2;
    const char* message;  // empty: accepted
  };
  for (const auto& c : {
           Case{5, 0, -0.5f, 0.0f, " ex1= -0.5 is not a step: the cycles of nex1= need a positive one"},
           Case{3, 2, 1e-3f, 0.0f, " ex2= 0 is not a step: the cycles of nex2= need a positive one"},
           Case{0, 2, std::nanf(""), 1e-3f, ""},  // mode 1 runs no cycle
           Case{-3, 5, 1e-3f, -1.0f, " ex2= -1 is not a step: the cycles of nex2= need a positive one"},
           Case{0, 0, -1.0f, -1.0f, ""},
       }) {
    float f0 = model(3, 4);
    rec::cnex = {c.nex1, c.nex2, c.ex1, c.ex2};
    mem::initcr0(f0);
    float c2 = 0, rf = 0, rw = 0;
    Listing l;
    testing::internal::CaptureStderr();
    bool stopped = false;
    try {
      mem::memloop(f0, c2, "map", rf, rw);
    } catch (const ssmem::control::Stop& s) {
      stopped = true;
      EXPECT_EQ(s.exit, ssmem::control::Exit::refused);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.str(), stopped ? std::string(c.message) + "\n" : l.str()) << c.message;
    EXPECT_EQ(stopped, *c.message != '\0') << c.nex1 << " " << c.nex2;
  }
}

TEST(Verdict, AStartingMapMustBeFinitePositiveSomewhereAndTransformable) {
  struct Case {
    std::vector<float> rho;
    const char* message;  // empty: accepted
  };
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  for (const auto& c : {
           Case{{0.0f, 2.0f, 1.0f, 0.5f}, ""},
           Case{{1.0f, nan, 1.0f, 1.0f}, " map file m.map holds a value that is not finite"},
           Case{{1.0f, 1.0f, inf, 1.0f}, " map file m.map holds a value that is not finite"},
           Case{{0.0f, 0.0f, 0.0f, 0.0f},
                " map file m.map holds no positive value: MEM cannot start from it"},
           Case{{3e38f, 3e38f, 3e38f, 3e38f},
                " map file m.map holds values too large: 3e+38 at point 0, an F(000) of 3e+41 "
                "above 4.612e+18, the largest modulus the R factors take"},
           Case{{1.0f, 1.0f, 1e30f, 1.0f},
                " map file m.map holds values too large: 1e+30 at point 2, an F(000) of 2.5e+32 "
                "above 4.612e+18, the largest modulus the R factors take"},
       }) {
    Listing l;
    bool stopped = false;
    try {
      mem::checkstartmap(c.rho.data(), c.rho.size(), 1000.0f, "map file m.map");
    } catch (const ssmem::control::Stop& s) {
      stopped = true;
      EXPECT_EQ(s.exit, ssmem::control::Exit::unreadable);
    }
    EXPECT_EQ(stopped, *c.message != '\0');
    EXPECT_EQ(l.str(), stopped ? std::string(c.message) + "\n" : "");
  }
}

TEST(Verdict, ANonFiniteFinalDensityIsNeverHandedOn) {
  const float ok[3] = {1.0f, 0.0f, 2.0f}, bad[3] = {1.0f, std::nanf(""), -INFINITY};
  mem::Verdict v;
  v.cycles = 3;
  v.attempts = 4;
  v.ending = mem::Ending::cycles;
  Listing l;
  testing::internal::CaptureStderr();
  mem::refusenonfinite(ok, 3, v);
  EXPECT_THROW(mem::refusenonfinite(bad, 3, v), ssmem::control::Stop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ssmem: warning: MEM ended: the density update is not finite; 3 cycles, 4 attempts; "
            "c2 0 -> 0, rfact 0 -> 0, rwfact 0 -> 0; step 0.000E+00\n"
            "ssmem: warning: the final MEM density holds 2 values that are not finite; the map "
            "file is left as it was\n"
            "ssmem: error: MEM density is not finite: the map file is left as it was\n");
  EXPECT_EQ(l.str(), " MEM density is not finite: the map file is left as it was\n");
}
