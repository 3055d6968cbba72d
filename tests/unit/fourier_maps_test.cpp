// FFT, syntheses, map files, R factors and peak search.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <atomic>
#include <complex>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "control/reader.h"
#include "crystal/symmetry.h"
#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/mapdata.h"
#include "identitygrid.h"
#include "fourier/mapfile.h"
#include "fourier/maps.h"
#include "fourier/peaks.h"
#include "fourier/rfactor.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/driver.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace fs = std::filesystem;
namespace rec = ssmem::records;
using namespace ssmem::fourier;
using ssmem::control::Stop;

namespace {

struct Op {
  std::vector<int> rows;  // idm x idm, row by row
  std::vector<float> t;   // idm
};

class Maps : public ::testing::Test {
 protected:
  std::ostringstream out;
  void SetUp() override {
    rec::reset_fourier();
    rec::reset_crystal();
    rec::reset_control();
    ssmem::textio::setlisting(&out);
  }
  void TearDown() override { ssmem::textio::setlisting(nullptr); }

  // Operators of subsystem 1 (operator 1 first, the identity), the centre,
  // centring translations; then the grid.
  void group(int idm, const std::vector<Op>& ops, int icent, std::vector<int> hmax,
             const std::vector<std::vector<float>>& ctr = {}) {
    rec::cdim.idm = idm;
    rec::cdim.ndm = idm - 3;
    rec::sym.nsymo = static_cast<int>(ops.size());
    rec::sym.icent = icent;
    for (std::size_t k = 0; k < ops.size(); ++k) {
      for (int i = 0; i < idm; ++i) {
        for (int j = 0; j < idm; ++j)
          rec::sym.irot[rec::irotidx(i + 1, j + 1, int(k) + 1, 1)] = ops[k].rows[i * idm + j];
        rec::sym.trn[rec::trnidx(i + 1, int(k) + 1, 1)] = ops[k].t.empty() ? 0.0f : ops[k].t[i];
      }
    }
    rec::cctr.nctr = static_cast<int>(ctr.size());
    for (std::size_t v = 0; v < ctr.size(); ++v)
      for (int i = 0; i < idm; ++i) rec::cctr.vctr[i + 6 * (v + 1)] = ctr[v][i];
    hmax.resize(6, 1);
    setng(hmax.data());
    calmm(hmax.data(), idm);
    setitt(hmax.data());
    rec::cvol.vol = 1000.0f;
  }
  static Op identity(int idm) {
    Op o;
    o.rows.assign(idm * idm, 0);
    for (int i = 0; i < idm; ++i) o.rows[i * idm + i] = 1;
    return o;
  }
  static Op diag(std::vector<int> d, std::vector<float> t = {}) {
    const int idm = static_cast<int>(d.size());
    Op o;
    o.rows.assign(idm * idm, 0);
    for (int i = 0; i < idm; ++i) o.rows[i * idm + i] = d[i];
    o.t = t;
    return o;
  }
  // A group and its grid: the cases of the expansion tests.
  struct Set {
    int idm;
    std::vector<Op> ops;
    std::vector<int> hmax;
  };
  // x1 and x2 swapped, x3 reversed, a superspace translation.
  const Op swap4{{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {0.5f, 0, 0.25f, 0.5f}};
  // The independent points of a MEM run on the group set, and a density of
  // varied positive values at them (returned, and set as xr0).
  std::vector<float> memdensity() {
    rec::cvol.vol = 300.0f;
    rec::cplt.iplot = 4;
    setindxindx();
    auto& a = rec::abcdri0;
    std::vector<float> x(a.ntx0);
    for (int k = 0; k < a.ntx0; ++k) x[k] = 0.5f + 0.37f * float((k * 7) % 13);
    a.xr0 = x;
    return x;
  }
  float* re() { return rec::abcdri.re.data(); }
  float* im() { return imgrid().data(); }  // made on first use
  int nt() { return getnt(); }
  std::string listing() { return out.str(); }
};

// Direct DFT in double along all axes (axis 1 fastest).
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x,
                                      const std::vector<int>& n, int isn) {
  int ntot = 1;
  for (int v : n) ntot *= v;
  std::vector<std::complex<double>> y(ntot);
  const int nd = static_cast<int>(n.size());
  std::vector<int> a(nd), b(nd);
  for (int k = 0; k < ntot; ++k) {
    for (int d = 0, r = k; d < nd; ++d) b[d] = r % n[d], r /= n[d];
    std::complex<double> s = 0;
    for (int j = 0; j < ntot; ++j) {
      double ph = 0;
      for (int d = 0, r = j; d < nd; ++d) a[d] = r % n[d], r /= n[d], ph += double(a[d]) * b[d] / n[d];
      s += x[j] * std::polar(1.0, isn * 2 * M_PI * ph);
    }
    y[k] = s;
  }
  return y;
}

// ------------------------------------------------------------------ FFT

TEST(Fft, AxisLengthLimits) {
  for (int n : {47, 1001, 2310, 29, 31 * 2, 7 * 11 * 13 * 2, 2147483647, 2147483646, 46337 * 46337})
    EXPECT_FALSE(fftlenok(n)) << n;
  for (int n : {1, 2, 3, 4, 5, 7, 23, 46, 8, 12, 16, 24, 32, 36, 48, 64, 72, 96, 128, 144, 210,
                2 * 3 * 5 * 7, 11 * 13, 2985984, 2 * 3 * 5 * 32 * 27 * 25})
    EXPECT_TRUE(fftlenok(n)) << n;
  // Every product of 2, 3 and 5 up to 10^6.
  for (long a = 1; a <= 1000000; a *= 2)
    for (long b = a; b <= 1000000; b *= 3)
      for (long c = b; c <= 1000000; c *= 5) EXPECT_TRUE(fftlenok(int(c))) << c;
}

TEST(Fft, RefusedLengthStopsBeforeTransforming) {
  std::ostringstream out;
  ssmem::textio::setlisting(&out);
  for (int n : {47, 1001}) {
    out.str("");
    std::vector<float> r(2 * n, 1.0f), i(2 * n, 0.0f);
    int isn = 1;
    try {
      fft(r.data(), i.data(), 2 * n, n, n, isn);
      ADD_FAILURE() << "no stop for " << n;
    } catch (const Stop& s) {
      EXPECT_EQ(s.status(), 2);
    }
    EXPECT_EQ(isn, 0);
    EXPECT_EQ(out.str(), " array bounds exceeded within subroutine fft\n");
    EXPECT_EQ(r[0], 1.0f);
    out.str("");
    const int dims[3] = {4, n, 2};
    int ierr = -1;
    EXPECT_THROW(cft1(r.data(), i.data(), dims, 2, -1, ierr), Stop);
    EXPECT_EQ(out.str(), " array bounds exceeded within subroutine fft\n");
  }
  ssmem::textio::setlisting(nullptr);
}

TEST(Fft, NoAxesAndAxisOfLengthOne) {
  std::vector<float> r = {1, 2, 3, 4}, i = {0, 1, 0, 1};
  int ierr = 0;
  cft1(r.data(), i.data(), nullptr, 0, 1, ierr);
  EXPECT_EQ(ierr, 30000);
  int isn = -1;
  fft(r.data(), i.data(), 4, 1, 1, isn);  // axis of length 1
  EXPECT_EQ(r, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(i, (std::vector<float>{0, 1, 0, 1}));
  const int dims[3] = {1, 4, 1};
  cft1(r.data(), i.data(), dims, 3, 1, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FLOAT_EQ(r[0], 10.0f);
  EXPECT_FLOAT_EQ(i[0], 2.0f);
}

TEST(Fft, UnitImpulseEitherSign) {
  const int dims[3] = {8, 8, 8};
  for (int isn : {1, -1}) {
    std::vector<float> r(512, 0.0f), i(512, 0.0f);
    r[0] = 1.0f;
    int ierr = 0;
    cft1(r.data(), i.data(), dims, 3, isn, ierr);
    for (int k = 0; k < 512; ++k) {
      ASSERT_EQ(r[k], 1.0f) << k;
      ASSERT_EQ(i[k], 0.0f) << k;
    }
  }
}

TEST(Fft, SameGridInOtherArrays) {
  // Plans are reused across calls; arrays placed differently (another
  // distance between the real and imaginary parts) must still transform.
  const int dims[3] = {48, 48, 48};
  const int nt = 48 * 48 * 48;
  std::vector<float> buf(3 * std::size_t(nt));
  for (int sep : {1, 2, 1}) {
    float* r = buf.data();
    float* i = buf.data() + std::size_t(sep) * nt;
    std::fill_n(r, nt, 0.0f);
    std::fill_n(i, nt, 0.0f);
    r[0] = 1.0f;
    int ierr = 0;
    cft1(r, i, dims, 3, -1, ierr);
    for (int k = 0; k < nt; k += 997) {
      ASSERT_EQ(r[k], 1.0f) << sep << " " << k;
      ASSERT_EQ(i[k], 0.0f) << sep << " " << k;
    }
  }
}

TEST(Fft, RoundTripMultipliesByNt) {
  const int dims[4] = {6, 4, 5, 3};
  const int ntot = 360;
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> r(ntot), i(ntot);
  for (int k = 0; k < ntot; ++k) r[k] = u(g), i[k] = u(g);
  auto r0 = r, i0 = i;
  int ierr = 0;
  cft1(r.data(), i.data(), dims, 4, -1, ierr);
  cft1(r.data(), i.data(), dims, 4, +1, ierr);
  for (int k = 0; k < ntot; ++k) {
    ASSERT_NEAR(r[k], ntot * r0[k], 2e-4f * ntot);
    ASSERT_NEAR(i[k], ntot * i0[k], 2e-4f * ntot);
  }
}

TEST(Fft, AgreesWithDirectTransformIn4D) {
  const std::vector<int> n = {3, 4, 2, 5};
  const int ntot = 120;
  std::mt19937 g(3);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> r(ntot), i(ntot);
  std::vector<std::complex<double>> x(ntot);
  for (int k = 0; k < ntot; ++k) r[k] = u(g), i[k] = u(g), x[k] = {r[k], i[k]};
  for (int isn : {1, -1}) {
    auto rr = r, ii = i;
    int ierr = 0;
    cft1(rr.data(), ii.data(), n.data(), 4, isn, ierr);
    const auto y = dft(x, n, isn);
    for (int k = 0; k < ntot; ++k) {
      ASSERT_NEAR(rr[k], y[k].real(), 1e-4) << k;
      ASSERT_NEAR(ii[k], y[k].imag(), 1e-4) << k;
    }
  }
  // One axis alone: the third (nspan = 3*4*2), against a direct sum.
  auto rr = r, ii = i;
  int isn = 1;
  fft(rr.data(), ii.data(), ntot, 2, 24, isn);
  for (int k = 0; k < ntot; ++k) {
    const int base = k % 12 + (k / 24) * 24, a = (k / 12) % 2;
    std::complex<double> s = 0;
    for (int j = 0; j < 2; ++j) s += x[base + 12 * j] * std::polar(1.0, 2 * M_PI * j * a / 2);
    ASSERT_NEAR(rr[k], s.real(), 1e-5);
    ASSERT_NEAR(ii[k], s.imag(), 1e-5);
  }
}

// The same sum axis by axis: a direct sum in double precision for grids
// too large for the sum over all points at once.
std::vector<std::complex<double>> dftaxes(std::vector<std::complex<double>> x,
                                          const std::vector<int>& n, int isn) {
  int span = 1;
  for (int v : n) {
    std::vector<std::complex<double>> y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
      const int b = int(k) / span % v, base = int(k) - b * span;
      std::complex<double> s = 0;
      for (int a = 0; a < v; ++a) s += x[base + a * span] * std::polar(1.0, isn * 2 * M_PI * a * b / v);
      y[k] = s;
    }
    x.swap(y);
    span *= v;
  }
  return x;
}

// r2c of random values against the direct sum (to within fwd), and c2r back
// to the values times the number of points (to within back).
void checkrealpair(const std::vector<int>& n, unsigned start, double fwd, double back) {
  int ntot = 1;
  for (int v : n) ntot *= v;
  const int nd = int(n.size());
  std::mt19937 g(start);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> r(ntot);
  std::vector<std::complex<double>> x(ntot);
  for (int k = 0; k < ntot; ++k) r[k] = u(g), x[k] = r[k];
  std::vector<float> hc(2 * halfsize(n.data(), nd));
  rfftf(r.data(), hc.data(), n.data(), nd);
  const auto y = ntot > 2000 ? dftaxes(x, n, -1) : dft(x, n, -1);
  const int n1h = n[0] / 2 + 1;
  for (int k = 0; k < ntot; ++k) {
    if (k % n[0] >= n1h) continue;
    const int i = k % n[0] + n1h * (k / n[0]);
    ASSERT_NEAR(hc[2 * i], y[k].real(), fwd) << n[0] << " " << k;
    ASSERT_NEAR(hc[2 * i + 1], y[k].imag(), fwd) << n[0] << " " << k;
  }
  std::vector<float> out(ntot);
  rfftb(hc.data(), out.data(), n.data(), nd);
  for (int k = 0; k < ntot; ++k) ASSERT_NEAR(out[k], ntot * r[k], back) << k;
}

int points(const std::vector<int>& n) {
  int ntot = 1;
  for (int v : n) ntot *= v;
  return ntot;
}

TEST(Fft, RealTransformsAgreeWithDirectSums) {
  // Odd and even first axes, a 4-d grid, and axes of length 1; estimated
  // and measured plans (measuring must leave the data alone).
  for (const bool measure : {false, true})
  for (const std::vector<int>& n : std::vector<std::vector<int>>{
           {5, 4, 3}, {6, 3, 1, 4}, {9, 1, 2}, {1, 4, 3}, {45, 2, 2}, {16, 10, 6}}) {
    setmeasured(measure);
    checkrealpair(n, 11, 1e-4, 1e-4 * points(n));
  }
  setmeasured(false);
}

TEST(Fft, TransformInPassesAgreesWithDirectSums) {
  // Small grids forced into passes, the first pass on rows (rule 1) and on
  // slabs of the leading axes where a large grid takes them (rule 2: the
  // 4-d grids): tiles of 16 columns and a shorter last one, axes of length
  // 1, odd first axes; {8, 64, 80} has several blocks of rows and of tiles,
  // {6, 27, 27, 48} several blocks of 8 slabs of 4374 reals (a slab alone
  // would start a block 8 bytes off the arrays' alignment).
  for (const int rule : {1, 2})
  for (const std::vector<int>& n : std::vector<std::vector<int>>{
           {5, 4, 3}, {16, 10, 6}, {45, 2, 2}, {6, 3, 1, 4}, {9, 1, 2}, {20, 6, 5, 3}, {8, 64, 80},
           {6, 27, 27, 48}}) {
    setpassrule(rule);
    checkrealpair(n, 7, 1e-6 * points(n), 1e-6 * points(n));
  }
  setpassrule(0);
}

TEST(Fft, TransformInPlaceHasTheValuesOfTheTransformToAGrid) {
  // The plan of the whole grid (rule -1), passes on rows and on slabs
  // (rules 1 and 2), an axis 1 of length 1; several blocks of rows and of
  // slabs, the last one shorter: each row of the map, bit for bit, where
  // its row of the half spectrum began.
  for (const int rule : {-1, 1, 2})
  for (const std::vector<int>& n : std::vector<std::vector<int>>{
           {5, 4, 3}, {16, 10, 6}, {1, 4, 3}, {9, 1, 2}, {6, 3, 1, 4}, {8, 64, 80},
           {6, 27, 27, 48}}) {
    setpassrule(rule);
    const int ntot = points(n), nd = int(n.size());
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> r(ntot), hc(2 * halfsize(n.data(), nd)), map(ntot);
    for (float& v : r) v = u(g);
    rfftf(r.data(), hc.data(), n.data(), nd);
    std::vector<float> inplace = hc;
    rfftb(hc.data(), map.data(), n.data(), nd);
    rfftbinplace(inplace.data(), n.data(), nd);
    const int w = 2 * (n[0] / 2 + 1);
    for (int row = 0; row < ntot / n[0]; ++row)
      ASSERT_EQ(0, std::memcmp(&map[std::size_t(row) * n[0]], &inplace[std::size_t(row) * w],
                               std::size_t(n[0]) * sizeof(float)))
          << rule << " " << n[0] << " row " << row;
  }
  setpassrule(0);
}

TEST(Fft, WisdomRepeatsTheMeasuredPlans) {
  const std::string file = ::testing::TempDir() + "ssmem_fft_wisdom";
  std::remove(file.c_str());
  std::string message;
  ASSERT_TRUE(importwisdom(file, message));  // none yet
  setmeasured(true);
  const std::vector<int> n = {48, 36, 20};
  const int ntot = 48 * 36 * 20;
  std::vector<float> r(ntot);
  for (int k = 0; k < ntot; ++k) r[k] = std::sin(0.37f * k) + 0.1f * (k % 7);
  auto run = [&] {
    std::vector<float> hc(2 * halfsize(n.data(), 3)), back(ntot);
    rfftf(r.data(), hc.data(), n.data(), 3);
    rfftb(hc.data(), back.data(), n.data(), 3);
    hc.insert(hc.end(), back.begin(), back.end());
    return hc;
  };
  const std::vector<float> first = run();
  bool written = false;
  ASSERT_TRUE(exportwisdom(file, written));
  EXPECT_TRUE(written);
  // A later run: nothing in memory, the plans from the file.
  resetplans();
  fftwf_forget_wisdom();
  ASSERT_TRUE(importwisdom(file, message)) << message;
  const std::vector<float> again = run();
  EXPECT_EQ(0, std::memcmp(first.data(), again.data(), first.size() * sizeof(float)));
  ASSERT_TRUE(exportwisdom(file, written));
  EXPECT_FALSE(written);  // nothing new to keep
  setmeasured(false);
  // Not wisdom: refused, left as it is.
  {
    std::ofstream(file) << "h k l F sigma\n";
  }
  EXPECT_FALSE(importwisdom(file, message));
  EXPECT_NE(message.find("is not FFTW wisdom"), std::string::npos);
  std::remove(file.c_str());
}

TEST(Fft, PlansRebuiltAfterAReset) {
  // The same transform before and after the plan cache is emptied.
  const int n[3] = {12, 10, 6};
  std::vector<float> r(720), hc(2 * halfsize(n, 3)), hc2(hc.size());
  for (int k = 0; k < 720; ++k) r[k] = std::cos(0.1f * k);
  rfftf(r.data(), hc.data(), n, 3);
  resetplans();
  rfftf(r.data(), hc2.data(), n, 3);
  EXPECT_EQ(0, std::memcmp(hc.data(), hc2.data(), hc.size() * sizeof(float)));
}

TEST(Fft, TwoCallersPlanAndTransformAtOnce) {
  // Plans made by two threads at the same time (FFTW's planner is not
  // thread-safe) give the transforms of one thread at a time.
  resetplans();
  auto transform = [](int a) {
    const int n[3] = {a, a + 2, 6};
    std::vector<float> r(std::size_t(n[0]) * n[1] * n[2]), hc(2 * halfsize(n, 3));
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = std::cos(0.01f * float(k) * float(a));
    rfftf(r.data(), hc.data(), n, 3);
    return hc;
  };
  std::vector<std::vector<float>> alone, together(8);
  for (int t = 0; t < 8; ++t) alone.push_back(transform(10 + 2 * t));
  resetplans();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { together[t] = transform(10 + 2 * t); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(alone[t], together[t]) << t;
}

TEST(Fft, GridGivenByRowsTransformsAsTheGridItself) {
  // rfftfrows: every row asked for once, and the half spectrum of rfftf on
  // the grid filled, bit for bit, on rows and on slabs of three axes, on
  // one and two threads (the grids forced into passes: several blocks, a
  // shorter last one, blocks of several slabs); a grid not in passes is
  // left to the caller.
  for (const int rule : {1, 2})
  for (const int threads : {1, 2})
  for (const std::vector<int>& n :
       std::vector<std::vector<int>>{{8, 64, 80}, {20, 6, 5, 30}, {6, 27, 27, 48}, {45, 2, 2}}) {
    setpassrule(rule);
    ssmem::numeric::setthreads(threads);
    const int nd = int(n.size());
    const int ntot = points(n);
    std::vector<float> grid(ntot);
    for (int k = 0; k < ntot; ++k) grid[k] = std::sin(0.37f * k) + 0.1f * float(k % 7);
    std::vector<float> want(2 * halfsize(n.data(), nd)), got(want.size(), -1.0f);
    rfftf(grid.data(), want.data(), n.data(), nd);
    const int rows = ntot / n[0];
    std::vector<std::atomic<int>> asked(rows);
    const bool done = rfftfrows(
        [&](std::int64_t r0, std::int64_t r1, float* x) {
          for (std::int64_t r = r0; r < r1; ++r) ++asked[r];
          std::memcpy(x, grid.data() + r0 * n[0], std::size_t(r1 - r0) * n[0] * sizeof(float));
        },
        got.data(), n.data(), nd);
    ASSERT_TRUE(done);
    for (int r = 0; r < rows; ++r) ASSERT_EQ(asked[r].load(), 1) << r;
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
        << rule << " " << threads << " " << n[0];
  }
  setpassrule(-1);
  const int n[3] = {8, 6, 4};
  std::vector<float> hc(2 * halfsize(n, 3), 5.0f);
  EXPECT_FALSE(rfftfrows([](std::int64_t, std::int64_t, float*) { FAIL(); }, hc.data(), n, 3));
  EXPECT_EQ(hc, std::vector<float>(hc.size(), 5.0f));
  setpassrule(0);
  ssmem::numeric::setthreads(0);
}

TEST(Fft, RealTransformsDoNotDependOnTheThreadCount) {
  // The plan of the whole grid, and the passes of large grids (forced), on
  // rows and on slabs of three axes.
  for (const int rule : {-1, 1, 2}) {
    setpassrule(rule);
    const std::vector<int> n = {36, 30, 20, 6};
    int ntot = 1;
    for (int v : n) ntot *= v;
    std::vector<float> r(ntot);
    for (int k = 0; k < ntot; ++k) r[k] = std::sin(0.37f * k) + 0.1f * (k % 7);
    std::vector<std::vector<float>> hcs, backs;
    for (int th : {1, 2, 3}) {
      ssmem::numeric::setthreads(th);
      std::vector<float> hc(2 * halfsize(n.data(), 4)), back(ntot);
      rfftf(r.data(), hc.data(), n.data(), 4);
      hcs.push_back(hc);
      rfftb(hc.data(), back.data(), n.data(), 4);
      backs.push_back(back);
    }
    ssmem::numeric::setthreads(0);
    for (std::size_t t = 1; t < hcs.size(); ++t) {
      EXPECT_EQ(0, std::memcmp(hcs[0].data(), hcs[t].data(), hcs[0].size() * sizeof(float)));
      EXPECT_EQ(0, std::memcmp(backs[0].data(), backs[t].data(), ntot * sizeof(float)));
    }
  }
  setpassrule(0);
}

// ------------------------------------------------------------ syntheses

TEST_F(Maps, SynthesisIsTheRealPartOfTheComplexTransform) {
  // Coefficients without their Friedel mates: the map is the real part of
  // the full complex transform, as a direct sum gives it.
  group(3, {identity(3)}, 0, {6, 5, 4});
  rec::cvol.vol = 2.0f;
  const std::vector<int> n = {6, 5, 4};
  std::vector<std::complex<double>> c(nt());
  std::mt19937 g(5);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int j = 0; j < nt(); ++j) {
    re()[j] = im()[j] = 0.0f;
    if (j % 3 == 0) re()[j] = u(g), im()[j] = u(g);
    c[j] = {re()[j], im()[j]};
  }
  mapxyz();
  const auto y = dft(c, n, +1);
  for (int j = 0; j < nt(); ++j) ASSERT_NEAR(re()[j], y[j].real() / 2.0, 1e-5) << j;
}

TEST_F(Maps, StructureFactorsOutsideTheHalfAreFriedelMates) {
  group(3, {identity(3)}, 0, {6, 5, 4});
  rec::cvol.vol = float(nt());
  setindxindx();
  auto& a = rec::abcdri0;
  for (int k = 0; k < a.ntx0; ++k) a.xr0[k] = float(k % 5) + 0.25f * float(k % 3);
  maphkl();
  std::vector<std::complex<double>> x(nt());
  for (int k = 0; k < nt(); ++k) x[a.indx[k]] = a.xr0[k];
  const auto y = dft(x, {6, 5, 4}, -1);
  for (int j = 0; j < nt(); ++j) {
    float fa = 0, fb = 0;
    getsf(j, fa, fb);
    ASSERT_NEAR(fa, y[j].real(), 1e-4) << j;
    ASSERT_NEAR(fb, y[j].imag(), 1e-4) << j;
  }
}

TEST_F(Maps, StructureFactorsOfAListAreThoseOneByOne) {
  // The same list on grids of the same size (the places kept for the first
  // must not serve the second), with and without the centre, a negative
  // scale pending.
  std::vector<std::int32_t> j(120);
  for (int i = 0; i < 120; ++i) j[i] = (i * 37 + 11) % 120;
  for (const auto& [hm, icent] : {std::pair{std::vector<int>{6, 5, 4}, 0},
                                  std::pair{std::vector<int>{5, 4, 6}, 0},
                                  std::pair{std::vector<int>{5, 4, 6}, 1}}) {
    group(3, {identity(3)}, icent, hm);
    rec::cplt.iplot = 4;
    setindxindx();
    auto& a = rec::abcdri0;
    for (int k = 0; k < a.ntx0; ++k) a.xr0[k] = float(k % 7) + 0.3f * float(k % 4);
    maphkl();
    normalb(-0.7f);
    std::vector<float> fa(120), fb(120), ga(120), gb(120);
    for (int i = 0; i < 120; ++i) getsf(j[i], ga[i], gb[i]);
    getsfs(j.data(), 120, fa.data(), fb.data());
    EXPECT_EQ(std::memcmp(fa.data(), ga.data(), 480), 0) << hm[0] << icent;
    EXPECT_EQ(std::memcmp(fb.data(), gb.data(), 480), 0) << hm[0] << icent;
  }
}


TEST_F(Maps, F000OnlyGivesConstantDensity) {
  group(3, {identity(3)}, 0, {8, 6, 4});
  rec::cplt.iplot = 2;
  std::fill(rec::abcdri.re.begin(), rec::abcdri.re.end(), 0.0f);
  re()[0] = 250.0f;
  mapxyz();
  for (int k = 0; k < nt(); ++k) ASSERT_FLOAT_EQ(re()[k], 0.25f);
}

TEST_F(Maps, ExpansionAndExtractionAreInverse) {
  // P2/m: 2-fold along b, centre.
  group(3, {identity(3), diag({-1, 1, -1})}, 1, {8, 8, 6});
  rec::cplt.iplot = 4;
  setindxindx();
  auto& a = rec::abcdri0;
  a.xr0.resize(a.ntx0);
  for (int k = 0; k < a.ntx0; ++k) a.xr0[k] = 1.0f + 0.5f * k;
  const auto x0 = a.xr0;
  getbrfromxr0();
  // Every point carries the value of its orbit's representative.
  int x[6], xr[6];
  for (int j = 0; j < nt(); ++j) {
    getitoxyz(j, x);
    for (int n = 1; n <= 2; ++n)
      for (int q = 0; q <= 1; ++q) {
        getrxi(x, xr, n, q);
        ASSERT_EQ(re()[getxyztoj(xr)], re()[j]);
      }
    ASSERT_EQ(im()[j], 0.0f);
  }
  setxr0();
  EXPECT_EQ(a.xr0, x0);
  getdmx();
  EXPECT_EQ(getdmin(), 1.0f);
  EXPECT_EQ(getdmax(), 1.0f + 0.5f * (a.ntx0 - 1));
}

TEST_F(Maps, ExpansionWithoutTheOrbitMapIsTheSame) {
  // A Fourier run scatters the values directly, a MEM run gathers them
  // through its orbit map: the same map, bit for bit, even where images of
  // different independent points meet (a translation by 3/8 without its
  // powers) and the later store decides, and where no image falls (0).
  // Operators of one coordinate per row go through their tables, a
  // superspace row mixing two coordinates through the general images.
  const Op mix4{{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 1, 0, 0, -1}, {0, 0.5f, 0, 0.25f}};
  const Set sets[] = {{3, {identity(3), diag({1, 1, 1}, {0.375f, 0, 0})}, {8, 2, 3}},
                      {3, {identity(3)}, {8, 2, 3}},  // P1: every point its own
                      {4, {identity(4), swap4}, {6, 6, 4, 5}},
                      {4, {identity(4), mix4}, {7, 4, 3, 4}},
                      // long rows: kept as runs of points
                      {3, {identity(3), diag({-1, -1, 1})}, {32, 4, 3}},
                      {3, {identity(3), diag({1, 1, 1}, {0.375f, 0, 0})}, {32, 2, 3}},
                      {4, {identity(4), diag({-1, 1, -1, -1}, {0.5f, 0, 0, 0.25f})}, {24, 3, 2, 4}}};
  for (const Set& g : sets) {
    for (int icent = 0; icent <= 1; ++icent) {
      group(g.idm, g.ops, icent, g.hmax);
      rec::cplt.iplot = 4;
      setindxindx();
      auto& a = rec::abcdri0;
      for (int k = 0; k < a.ntx0; ++k) a.xr0[k] = 1.0f + 0.25f * k;
      std::fill(re(), re() + nt(), -7.0f);
      getbrfromxr0();
      const std::vector<float> mem(re(), re() + nt());
      // The operators one by one, later stores replacing earlier ones.
      std::vector<float> literal(nt(), 0.0f);
      for (int k = 0; k < a.ntx0; ++k) {
        int x[6], xr[6];
        getitoxyz(a.indx[k], x);
        for (int n = 1; n <= int(g.ops.size()); ++n)
          for (int q = 0; q <= icent; ++q) {
            getrxi(x, xr, n, q);
            literal[getxyztoj(xr)] = a.xr0[k];
          }
      }
      EXPECT_EQ(mem, literal) << g.idm << " " << icent;
      rec::cplt.iplot = 2;
      std::fill(re(), re() + nt(), -7.0f);
      getbrfromxr0();
      EXPECT_EQ(std::vector<float>(re(), re() + nt()), mem) << g.idm << " " << icent;
      // Without the centre, x(1) = 1 is independent point 1 and the image of
      // the later one, 3 (x(1) = 6, 6 + 3 = 9 = 1), which wins.
      int x[6] = {1, 0, 0, 0, 0, 0};
      if (&g == &sets[0] && icent == 0) {
        EXPECT_EQ(re()[getxyztoj(x)], a.xr0[3]);
      }
    }
  }
}

TEST_F(Maps, NegativeDensityStopsMemExpansion) {
  group(3, {identity(3)}, 0, {4, 4, 4});
  rec::cplt.iplot = 4;
  setindxindx();
  auto& a = rec::abcdri0;
  a.xr0.assign(a.ntx0, 1.0f);
  a.xr0[27] = -0.1f;
  try {
    getbrfromxr0();
    FAIL();
  } catch (const Stop& s) {
    EXPECT_EQ(s.status(), 2);
  }
  EXPECT_EQ(listing(), " x0= -0.100000001\n xyz= 3 2 1 0 0 0\n electron density is negative\n");
  // Not MEM: a negative value is just a value.
  rec::cplt.iplot = 3;
  out.str("");
  getbrfromxr0();
  EXPECT_EQ(re()[27], -0.1f);
  EXPECT_EQ(listing(), "");
}

TEST_F(Maps, OrbitMapFollowsTheIndependentPoints) {
  // Same grid and operators, the independent points listed in another
  // order: the map kept from the first gather must not serve the second.
  group(3, {identity(3)}, 0, {4, 3, 2});
  rec::cplt.iplot = 4;
  setindxindx();
  auto& a = rec::abcdri0;
  for (int k = 0; k < a.ntx0; ++k) a.xr0[k] = float(k);
  getbrfromxr0();
  std::reverse(a.indx.begin(), a.indx.begin() + a.ntx0);
  getbrfromxr0();
  for (int k = 0; k < a.ntx0; ++k) ASSERT_EQ(re()[a.indx[k]], float(k)) << k;
}

TEST_F(Maps, NegativeDensityFoundWhereverTheGatherLooks) {
  // The stop names the first negative independent point, whether the map
  // is gathered whole (P1), by half rows (the centre), or where images of
  // different points meet (a translation by 3/8 without its powers); -0
  // and a NaN are not negative.
  struct Case {
    int icent;
    std::vector<Op> ops;
    std::vector<int> marks;  // -0, NaN, then the negative values
  };
  const Case cases[] = {{0, {identity(3)}, {5, 9, 40, 17}},
                        {1, {identity(3)}, {2, 3, 30, 7}},
                        {0, {identity(3), diag({1, 1, 1}, {0.375f, 0, 0})}, {0, 2, 1, 4}}};
  for (const Case& c : cases) {
    group(3, c.ops, c.icent, {8, 4, 3});
    rec::cplt.iplot = 4;
    setindxindx();
    auto& a = rec::abcdri0;
    a.xr0.assign(a.ntx0, 2.0f);
    a.xr0[c.marks[0]] = -0.0f;
    a.xr0[c.marks[1]] = std::nanf("");
    getbrfromxr0();  // no stop
    a.xr0[c.marks[2]] = -0.5f;
    a.xr0[c.marks[3]] = -0.25f;
    const int first = std::min(c.marks[2], c.marks[3]);
    int x[6];
    getitoxyz(a.indx[first], x);
    out.str("");
    try {
      getbrfromxr0();
      ADD_FAILURE() << c.marks[2];
    } catch (const Stop& s) {
      EXPECT_EQ(s.status(), 2);
    }
    EXPECT_EQ(listing(), std::string(" x0= ") + (first == c.marks[2] ? "-0.5" : "-0.25") +
                             "\n xyz= " + std::to_string(x[0]) + " " + std::to_string(x[1]) +
                             " " + std::to_string(x[2]) +
                             " 0 0 0\n electron density is negative\n")
        << c.marks[2];
  }
}

TEST_F(Maps, MaphklThenCalcbrbiScalesToF000) {
  group(3, {identity(3)}, 1, {8, 8, 8});
  rec::cvol.vol = 512.0f;
  setindxindx();
  auto& a = rec::abcdri0;
  a.xr0.assign(a.ntx0, 2.0f);
  rec::cplt.iplot = 6;
  calcbrbi(100.0f);
  EXPECT_EQ(listing(), "");  // |iplot| = 6: no rescaling
  float fa = 0, fb = 0;
  getsf(0, fa, fb);
  EXPECT_FLOAT_EQ(fa, 1024.0f);  // V/nt * sum of 2 over 512 points
  getsf(1, fa, fb);
  EXPECT_FLOAT_EQ(fa, 0.0f);
  rec::cplt.iplot = 4;
  calcbrbi(100.0f);
  EXPECT_EQ(listing(), " normalization factor=  0.09765625\n");
  getsf(0, fa, fb);
  EXPECT_FLOAT_EQ(fa, 100.0f);
  EXPECT_FLOAT_EQ(a.xr0[5], 2.0f * 0.09765625f);
}

TEST_F(Maps, CalcbrbiOfAnUpdatedDensityInP1) {
  // In P1 the density is transformed where it stands, without the grid:
  // the same structure factors and scale as calcbrbi, and a negative value
  // still stops the run. Under the centre it is calcbrbi itself.
  for (int icent : {0, 1}) {
    group(3, {identity(3)}, icent, {8, 6, 4});
    auto& a = rec::abcdri0;
    const std::vector<float> x = memdensity();
    calcbrbi(90.0f);
    std::vector<float> want(2 * 5 * 6 * 4);
    for (int j = 0; j < 5 * 6 * 4; ++j) getsf(j, want[2 * j], want[2 * j + 1]);
    const std::vector<float> xwant = a.xr0;
    a.xr0 = x;
    getdmx();
    rec::abcdri.re.assign(rec::abcdri.re.size(), -7.0f);
    out.str("");
    calcbrbiupdated(90.0f);
    EXPECT_EQ(listing().substr(0, 22), " normalization factor=");
    for (int j = 0; j < 5 * 6 * 4; ++j) {
      float fa = 0, fb = 0;
      getsf(j, fa, fb);
      ASSERT_EQ(fa, want[2 * j]) << icent << " " << j;
      ASSERT_EQ(fb, want[2 * j + 1]) << icent << " " << j;
    }
    EXPECT_EQ(a.xr0, xwant) << icent;
    // In P1 the grid was not needed (a vector's storage is 16-byte aligned).
    if (icent == 0) {
      EXPECT_EQ(rec::abcdri.re[5], -7.0f);
    }
    a.xr0 = x;
    a.xr0[11] = -0.25f;
    getdmx();
    out.str("");
    EXPECT_THROW(calcbrbiupdated(90.0f), Stop) << icent;
    EXPECT_NE(listing().find("electron density is negative"), std::string::npos) << icent;
  }
}

TEST_F(Maps, UpdatedDensityOfAGridInPassesSpreadWhereTransformed) {
  // A grid in passes (forced here: on rows, and on slabs of three axes in
  // 4-d) is spread block by block into the transform: the structure
  // factors and scale of calcbrbi, which spreads the whole grid first,
  // bit for bit, with gathers through the orbit map, the centre's half
  // rows and runs of points; a negative value stops the run naming the
  // same first point.
  const Set sets[] = {{3, {identity(3), diag({1, 1, 1}, {0.375f, 0, 0})}, {8, 2, 3}},
                      {3, {identity(3)}, {8, 6, 4}},
                      {4, {identity(4), swap4}, {6, 6, 4, 5}},
                      {3, {identity(3), diag({-1, -1, 1})}, {32, 4, 3}},
                      {4, {identity(4), diag({-1, 1, -1, -1}, {0.5f, 0, 0, 0.25f})}, {24, 3, 2, 4}}};
  for (const int rule : {1, 2})
  for (const Set& g : sets)
  for (int icent = 0; icent <= 1; ++icent) {
    setpassrule(rule);
    group(g.idm, g.ops, icent, g.hmax);
    auto& a = rec::abcdri0;
    const std::vector<float> x = memdensity();
    calcbrbi(90.0f);
    const std::int64_t nh = halfsize(rec::chmax.hmax.data(), g.idm);
    std::vector<float> want(2 * nh);
    for (std::int64_t j = 0; j < nh; ++j) want[2 * j] = rec::abcdri.hc[2 * j];
    const std::vector<float> wantscales = rec::abcdri.scales, xwant = a.xr0;
    a.xr0 = x;
    getdmx();
    std::fill(rec::abcdri.hc.begin(), rec::abcdri.hc.end(), -7.0f);
    out.str("");
    calcbrbiupdated(90.0f);
    EXPECT_EQ(listing().substr(0, 22), " normalization factor=");
    for (std::int64_t j = 0; j < nh; ++j)
      ASSERT_EQ(rec::abcdri.hc[2 * j], want[2 * j]) << rule << " " << g.idm << " " << icent << " " << j;
    EXPECT_EQ(rec::abcdri.scales, wantscales);
    EXPECT_EQ(a.xr0, xwant);
    // The first negative point, as the spread of the whole grid names it.
    a.xr0 = x;
    a.xr0[a.ntx0 / 2] = -0.25f;
    a.xr0[a.ntx0 - 1] = -0.5f;
    out.str("");
    EXPECT_THROW(getbrfromxr0(), Stop);
    const std::string stop = listing();
    EXPECT_NE(stop.find("electron density is negative"), std::string::npos);
    getdmx();
    out.str("");
    EXPECT_THROW(calcbrbiupdated(90.0f), Stop);
    EXPECT_EQ(listing(), stop) << rule << " " << g.idm << " " << icent;
  }
  setpassrule(0);
}

// The modified map of the phase update may sum to zero or less: only the
// size of the factor is applied, and a zero sum leaves the scale alone.
TEST_F(Maps, RescaleBySizeOnly) {
  group(3, {identity(3)}, 1, {8, 8, 8});
  rec::cvol.vol = 512.0f;
  setindxindx();
  rec::abcdri0.xr0.assign(rec::abcdri0.ntx0, 1.0f);
  rec::cplt.iplot = 5;
  float fa = 0, fb = 0;
  std::fill(rec::abcdri.re.begin(), rec::abcdri.re.end(), -2.0f);
  sfofmap();
  rescalef0(100.0f, true);
  EXPECT_EQ(listing(), " normalization factor=  0.09765625\n");
  getsf(0, fa, fb);
  EXPECT_FLOAT_EQ(fa, -100.0f);  // the sign of the sum is kept
  EXPECT_FLOAT_EQ(rec::abcdri0.xr0[5], 0.09765625f);
  out.str("");
  std::fill(rec::abcdri.re.begin(), rec::abcdri.re.end(), 0.0f);
  sfofmap();
  rescalef0(100.0f, true);
  EXPECT_EQ(listing(), " normalization factor=  1.\n");
}

TEST_F(Maps, PattersonCoefficientsAtEveryEquivalentPosition) {
  group(3, {identity(3), diag({-1, 1, -1}, {0, 0.5f, 0})}, 0, {8, 8, 8});
  rec::cplt.iplot = 1;
  rec::cnind.nind = 0;
  int h[6] = {1, 2, 3, 0, 0, 0};
  setari0(3.0f, 4.0f, 1.0f, rec::cnind.nind, gethkltoj(h));
  setpatterson(7.0f);
  EXPECT_EQ(re()[0], 7.0f);
  EXPECT_EQ(re()[gethkltoj(h)], 25.0f);
  int hr[6] = {-1, 2, -3, 0, 0, 0};
  EXPECT_EQ(re()[gethkltoj(hr)], 25.0f);
  float sum = 0;
  for (int k = 0; k < nt(); ++k) {
    sum += re()[k];
    ASSERT_EQ(im()[k], 0.0f);
  }
  EXPECT_EQ(sum, 57.0f);
}

TEST_F(Maps, LatticeConstantLine) {
  // a = 10, b = 12, c = 14, gamma = 120 degrees.
  float* g = rec::mtrtns.m[2];
  g[0] = 100, g[4] = 144, g[8] = 196;
  g[1] = g[3] = 10 * 12 * -0.5f;
  wtlatticec();
  EXPECT_EQ(listing(), " a,b,c,alpha,beta,gamma=  10.  12.  14.  90.0000229  90.0000229  120.000023\n");
}

// ------------------------------------------------------------ map files

TEST_F(Maps, MapFileLayoutAndRoundTrip) {
  group(3, {identity(3)}, 0, {48, 48, 48});
  for (int k = 0; k < nt(); ++k) re()[k] = 0.001f * k - 7.0f;
  const auto map = rec::abcdri.re;
  const fs::path p = fs::temp_directory_path() / "fourier_maps_test.map";
  wtmap(p.string() + "    ");
  ASSERT_EQ(fs::file_size(p), 442376u);
  std::ifstream in(p, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  const auto word = [&](std::size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24; };
  EXPECT_EQ(word(0), 442368);
  EXPECT_EQ(word(442372), 442368);
  float f1;
  std::memcpy(&f1, &b[8], 4);
  EXPECT_EQ(f1, map[1]);
  std::fill(rec::abcdri.re.begin(), rec::abcdri.re.end(), 0.0f);
  rdmap(p.string());
  EXPECT_EQ(rec::abcdri.re, map);

  // A map of a smaller grid is refused, never read past its record.
  wtmapfile(p.string(), map.data(), 1000);
  out.str("");
  try {
    rdmap(p.string());
    FAIL();
  } catch (const Stop& s) {
    EXPECT_NE(s.status(), 0);
  }
  EXPECT_NE(listing().find("1000 values, the grid has 110592"), std::string::npos) << listing();
  // So is a longer one: a map of another grid, never its first nt values.
  std::vector<float> part(10, 0.0f);
  out.str("");
  try {
    rdmapfile(p.string(), part.data(), 10);
    FAIL();
  } catch (const Stop& s) {
    EXPECT_EQ(s.status(), 2);
  }
  EXPECT_NE(listing().find("1000 values, the grid has 10: it was written for another grid"),
            std::string::npos)
      << listing();
  EXPECT_EQ(part, std::vector<float>(10, 0.0f));
  // A truncated record.
  fs::resize_file(p, 3000);
  EXPECT_THROW(rdmapfile(p.string(), re(), 10), Stop);
  fs::remove(p);
  out.str("");
  try {
    rdmap(p.string());
    FAIL();
  } catch (const Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  EXPECT_EQ(listing(), " can't open " + p.string() + "\n");
}

TEST_F(Maps, TextGridLayouts) {
  const fs::path p = fs::temp_directory_path() / "fourier_maps_test.rho";
  std::vector<float> v(12);
  for (int k = 0; k < 12; ++k) v[k] = 0.5f * k - 1.0f;
  const float cell[6] = {10, 12.5f, 7, 90, 95.5f, 120};
  const int n1[3] = {2, 2, 3};
  dxyzascout(v.data(), n1, cell, p.string() + "   ");
  EXPECT_EQ(listing(), "filename: \n" + p.string() + "\n");
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "cell\n"
            " 0.10000E+02 0.12500E+02 0.70000E+01\n"
            " 0.90000E+02 0.95500E+02 0.12000E+03\n"
            "     2     2     3\n"
            "    10.00000    12.50000     7.00000\n"
            "    -1.00000    -0.50000     0.00000     0.50000     1.00000\n"
            "     1.50000     2.00000     2.50000     3.00000     3.50000\n"
            "     4.00000     4.50000\n");
  const int n2[3] = {5, 1, 1};
  dxyzascout(v.data(), n2, cell, p.string());
  std::ifstream in2(p);
  std::string t2((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(t2.substr(t2.find("10.00000    12.50000     7.00000\n") + 33),
            "    -1.00000    -0.50000     0.00000     0.50000     1.00000\n");
  fs::remove(p);
}

// ------------------------------------------------------------ R factors

TEST_F(Maps, RFactors) {
  group(3, {identity(3)}, 0, {8, 8, 8});
  rec::fhkl.nref = 2;
  struct Case {
    std::vector<float> obs, calc;  // (A, B) pairs
    float r1, r2, r3;
  };
  const Case cases[] = {
      {{3, 4, -2, 0}, {3, 4, -2, 0}, 0, 0, 0},
      {{3, 4, -2, 0}, {0, 0, 0, 0}, (25 + 4) / 2.0f, 1, 1},
      {{10, 0}, {0, 10}, 200, 0, std::sqrt(2.0f)},
  };
  for (const auto& c : cases) {
    auto& o = rec::cfobs;
    o = {};
    rec::cnind.nind = 0;
    const int n = int(c.obs.size()) / 2;
    for (int i = 0; i < n; ++i) {
      int h[6] = {i + 1, 0, -1, 0, 0, 0};
      setari0(c.obs[2 * i], c.obs[2 * i + 1], 1.0f, rec::cnind.nind, gethkltoj(h));
    }
    rec::abcdri0.br.assign(c.calc.begin(), c.calc.end());
    rec::abcdri0.bi.resize(n);
    for (int i = 0; i < n; ++i)
      rec::abcdri0.br[i] = c.calc[2 * i], rec::abcdri0.bi[i] = c.calc[2 * i + 1];
    float r1, r2, r3;
    rfct(r1, r2, r3, 0);
    EXPECT_FLOAT_EQ(r1, c.r1);
    EXPECT_FLOAT_EQ(r2, c.r2);
    EXPECT_FLOAT_EQ(r3, c.r3);
  }
  EXPECT_EQ(listing(), "");
  // The list: indices padded to six, the phase of the observed value.
  rec::cfobs = {};
  rec::cnind.nind = 0;
  int h[6] = {1, -2, 3, 0, 0, 0};
  setari0(0.0f, 5.0f, 0.5f, rec::cnind.nind, gethkltoj(h));
  rec::abcdri0.br = {1.0f};
  rec::abcdri0.bi = {4.0f};
  float r1, r2, r3;
  rfct(r1, r2, r3, 1);
  EXPECT_EQ(listing(), "   1  -2   3   0   0   0     5.00     4.12    90.00     0.50\n");
  out.str("");
  EXPECT_THROW(rfct(r1, r2, r3, -1), Stop);
  EXPECT_EQ(listing(), " ip=-1 does not work in this version\n");
}

TEST_F(Maps, RFactorStops) {
  group(3, {identity(3)}, 0, {8, 8, 8});
  float r1, r2, r3;
  EXPECT_THROW(rfct(r1, r2, r3, 0), Stop);
  EXPECT_EQ(listing(), " is=0\n");
  out.str("");
  rec::fhkl.nref = 1;
  EXPECT_THROW(rfct(r1, r2, r3, 0), Stop);
  EXPECT_EQ(listing(), " nind in rfct= 0\n nind should be positive\n");
  out.str("");
  int h[6] = {1, 0, 0, 0, 0, 0};
  setari0(1e33f, 0.0f, 1.0f, rec::cnind.nind, gethkltoj(h));
  rec::abcdri0.br = {1.0f};
  rec::abcdri0.bi = {0.0f};
  // |Fo| squared overflows single precision: the listing as it was, the
  // value named on the standard error.
  testing::internal::CaptureStderr();
  EXPECT_THROW(rfct(r1, r2, r3, 0), Stop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ssmem: error: observed modulus 1e+33 of reflection 1 0 0 is above 4.612e+18, the "
            "largest the R factors take: scale the data down with fmag=\n");
  EXPECT_EQ(listing(), " hd,ao,ac= 1 0 0 0 0 0  Infinity  1.\n  \n");
  // Just above the bound, where the squares still fit, and just below.
  rec::cfobs.br[0] = 5e18f;
  testing::internal::CaptureStderr();
  EXPECT_THROW(rfct(r1, r2, r3, 0), Stop);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("observed modulus 5e+18 of reflection"),
            std::string::npos);
  rec::cfobs.br[0] = 4e18f;
  rfct(r1, r2, r3, 0);
  EXPECT_TRUE(std::isfinite(r1) && std::isfinite(r3));
}

// Several blocks of reflections, terms taken four at a time: the figures of
// the terms one by one summed in double in list order, bit for bit; a part
// of a modulus beyond half the bound alone does not stop the run, the first
// modulus beyond it does, wherever it falls.
TEST_F(Maps, RFactorsOverBlocks) {
  group(3, {identity(3)}, 0, {32, 32, 32});
  rec::fhkl.nref = 1;
  const int n = 9003;
  for (int i = 0; i < n; ++i)
    setari0(std::cos(0.37f * i) * 40.0f, std::sin(0.11f * i) * 25.0f, 0.5f + (i % 7) * 0.25f,
            rec::cnind.nind, i + 1);
  rec::abcdri0.br.resize(n);
  rec::abcdri0.bi.resize(n);
  for (int i = 0; i < n; ++i) {
    rec::abcdri0.br[i] = std::cos(0.41f * i) * 38.0f;
    rec::abcdri0.bi[i] = std::sin(0.13f * i) * 24.0f - 1.0f;
  }
  rec::cfobs.br[100] = 3e18f;  // within the bound, beyond half of it
  auto reference = [&](float& r1, float& r2, float& r3) {
    const auto& o = rec::cfobs;
    const auto& c = rec::abcdri0;
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (int i = 0; i < n; ++i) {
      const float fo = std::sqrt(o.br[i] * o.br[i] + o.bi[i] * o.bi[i]);
      const float fc = std::sqrt(c.br[i] * c.br[i] + c.bi[i] * c.bi[i]);
      const float da = o.br[i] - c.br[i], db = o.bi[i] - c.bi[i], sig2 = o.sig[i] * o.sig[i];
      s1 += fo;
      s2 += std::fabs(fo - fc);
      s3 += (da * da + db * db) / sig2;
      s4 += (o.br[i] * o.br[i] + o.bi[i] * o.bi[i]) / sig2;
    }
    r1 = static_cast<float>(s3 / n);
    r2 = static_cast<float>(s2 / s1);
    r3 = static_cast<float>(std::sqrt(s3 / s4));
  };
  float w1, w2, w3;
  reference(w1, w2, w3);
  for (int th : {1, 3}) {
    ssmem::numeric::setthreads(th);
    float r1, r2, r3;
    rfct(r1, r2, r3, 0);
    EXPECT_EQ(r1, w1) << th;
    EXPECT_EQ(r2, w2) << th;
    EXPECT_EQ(r3, w3) << th;
  }
  ssmem::numeric::setthreads(0);
  rec::abcdri0.br[6001] = 2e32f;
  rec::abcdri0.br[5001] = 1.5e32f;
  float r1, r2, r3;
  testing::internal::CaptureStderr();
  EXPECT_THROW(rfct(r1, r2, r3, 0), Stop);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("calculated modulus 1.5e+32 of reflection"),
            std::string::npos);
}

// ------------------------------------------------------------ peak search

TEST_F(Maps, CoordinateReductionAndEquality) {
  group(3, {identity(3)}, 0, {4, 4, 4}, {{0.5f, 0.5f, 0.5f}});
  float x[6] = {0.7f, -0.5f, 0.5f, 0, 0, 0};
  reduc(x);
  EXPECT_FLOAT_EQ(x[0], -0.3f);
  EXPECT_EQ(x[1], 0.5f);
  EXPECT_EQ(x[2], 0.5f);
  float a[6] = {0.1f, 0.2f, 0.3f}, b[6] = {1.1f, -0.8f, 0.3f}, c[6] = {-0.4f, -0.3f, -0.2f},
        d[6] = {0.1f, 0.2f, 0.31f};
  EXPECT_TRUE(rcpmp1(a, b));
  EXPECT_TRUE(rcpmp1(a, c));  // by the centring translation
  EXPECT_FALSE(rcpmp1(a, d));
}

TEST_F(Maps, NoPeaksAboveTheMaximumOrInAnAllNegativeMemMap) {
  group(3, {identity(3)}, 0, {4, 4, 4});
  rec::cplt.iplot = 4;
  for (int k = 0; k < nt(); ++k) re()[k] = std::sin(0.3f * k);
  pksearchnd(re(), 1.0f);
  EXPECT_EQ(listing(),
            " nt in pksearchnd 64\n"
            "hmax in pksearchnd   4   4   4   1   1   1\n"
            " idm in pksearchnd 3\n"
            " num= 0\n");
  out.str("");
  for (int k = 0; k < nt(); ++k) re()[k] = -1.0f - 0.1f * k;
  pksearchnd(re(), 0.1f);
  EXPECT_NE(listing().find(" num= 0\n"), std::string::npos);
  out.str("");
  pksearchnd(re(), 0.0f);
  EXPECT_EQ(listing(), "");
}

TEST_F(Maps, DifferenceMapHoleAndFlatTop) {
  group(3, {identity(3)}, 0, {8, 8, 8});
  rec::cplt.iplot = 3;
  std::fill_n(re(), nt(), 0.0f);
  int p[6] = {2, 2, 2}, q[6] = {6, 5, 4};
  re()[getxyztoj(q)] = -5.0f;
  re()[getxyztoj(p)] = 2.0f;
  p[0] = 3;
  re()[getxyztoj(p)] = 2.0f;  // flat top: both points are peaks
  pksearchnd(re(), 0.5f);
  EXPECT_EQ(rec::peaks.npk, 3);
  EXPECT_EQ(rec::peaks.na, 3);
  const std::string l = listing();
  EXPECT_NE(l.find(" num= 3\n number of peaks  3\n number of independent peaks  3\n"),
            std::string::npos) << l;
  // Equal heights keep the order the quicksort leaves them in.
  EXPECT_NE(l.find("   1    1       2.00   0.37500   0.25000   0.25000\n"
                   "   2    1       2.00   0.25000   0.25000   0.25000\n"
                   "   3    1      -5.00  -0.25000  -0.37500   0.50000\n"),
            std::string::npos) << l;
  EXPECT_NE(l.find("multiplicity\natom   1     1.00000\n"), std::string::npos) << l;
  // A Fourier map does not take the hole.
  rec::cplt.iplot = 2;
  out.str("");
  pksearchnd(re(), 0.5f);
  EXPECT_EQ(rec::peaks.npk, 2);
}

TEST_F(Maps, PeakOnAMirrorPlane) {
  // P2/m: 1, 2-fold along b; with the centre: -1 (code 3) and m (code 4).
  group(3, {identity(3), diag({-1, 1, -1})}, 1, {8, 8, 8});
  rec::cplt.iplot = 2;
  std::fill_n(re(), nt(), 0.0f);
  // One atom on the mirror (y = 0) at x = 1/8, z = 2/8, and its image.
  int a[6] = {1, 0, 2}, b[6] = {-1, 0, -2};
  re()[getxyztoj(a)] = 3.0f;
  re()[getxyztoj(b)] = 3.0f;
  pksearchnd(re(), 0.5f);
  EXPECT_EQ(rec::peaks.npk, 2);
  EXPECT_EQ(rec::peaks.na, 1);
  EXPECT_NE(listing().find("site symmetry group\n"
                           "atom   1    1  4\n"
                           " equivalent position\n"
                           "atom   1    1  2\n"
                           " multiplicity\n"
                           "atom   1     1.00000\n"
                           "   no  multpl. peak     coordinates\n"
                           "   1    2       3.00   0.12500   0.00000   0.25000\n"),
            std::string::npos)
      << listing();
}

TEST_F(Maps, LongSiteSymmetryListWrapsAfterThirtyCodes) {
  // (3+1)-dimensional: the 16 sign changes of the axes and the centre, 32
  // codes that all leave the origin in place.
  std::vector<Op> ops;
  for (int m = 0; m < 16; ++m)
    ops.push_back(diag({m & 1 ? -1 : 1, m & 2 ? -1 : 1, m & 4 ? -1 : 1, m & 8 ? -1 : 1}));
  group(4, ops, 1, {4, 4, 4, 4});
  rec::cplt.iplot = 2;
  std::fill_n(re(), nt(), 0.0f);
  re()[0] = 1.0f;
  pksearchnd(re(), 0.5f);
  std::string codes;
  for (int c = 1; c <= 30; ++c) codes += (c < 10 ? "  " : " ") + std::to_string(c);
  EXPECT_NE(listing().find(" site symmetry group\natom   1  " + codes + "\n 31 32\n"
                           " equivalent position\natom   1    1\n"),
            std::string::npos)
      << listing();
}

TEST_F(Maps, PeakListsHoldEveryPeak) {
  // A chequerboard: every point of even coordinate sum is a peak (equal
  // diagonal neighbours do not reject).
  const auto chequerboard = [&](std::vector<int> hmax) {
    group(3, {identity(3)}, 0, hmax);
    rec::cplt.iplot = 2;
    int x[6];
    for (int j = 0; j < nt(); ++j) {
      getitoxyz(j, x);
      re()[j] = (x[0] + x[1] + x[2]) % 2 == 0 ? 1.0f : 0.0f;
    }
    out.str("");
  };
  // 131,072 peaks, beyond the 100,000 the list once held.
  chequerboard({64, 64, 64});
  pksearchnd(re(), 0.5f);
  EXPECT_EQ(rec::peaks.npk, 131072);
  EXPECT_EQ(rec::peaks.na, 131072);
  EXPECT_NE(listing().find(" number of peaks  131072\n number of independent peaks  131072\n"),
            std::string::npos);
  // More than 500 independent peaks: every one is listed.
  chequerboard({12, 12, 8});
  testing::internal::CaptureStderr();
  pksearchnd(re(), 0.5f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string l = listing();
  EXPECT_NE(l.find(" number of peaks  576\n number of independent peaks  576\n"),
            std::string::npos);
  EXPECT_NE(l.find("\n 576    1       1.00"), std::string::npos);
  EXPECT_EQ(rec::peaks.na, 576);
  // Peak lists beyond the memory available are refused before they grow.
  chequerboard({64, 64, 64});
  rec::options.maxmemory = 1 << 20;
  testing::internal::CaptureStderr();
  EXPECT_THROW(pksearchnd(re(), 0.5f), Stop);
  rec::options.maxmemory = 0;
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "than the 1.0 MiB available (--max-memory): 65536 peaks above pkmin="),
            std::string::npos);
  EXPECT_NE(listing().find(" the run needs about"), std::string::npos);
}

// The grouping of the peaks against the plain one of comparing each
// representative with every later peak, and the search against a scan of
// every point's whole neighbourhood.
struct Found {
  std::vector<float> x, h;  // coordinates (six each) and heights
};

Found plainsearch(const float* map, float pkmin, bool absolute) {
  const int idm = rec::cdim.idm, nt = getnt();
  const auto& hm = rec::chmax.hmax;
  float pkmax = 0.0f;
  for (int j = 0; j < nt; ++j) pkmax = std::max(pkmax, map[j]);
  Found f;
  int nnb = 1;
  for (int k = 0; k < idm; ++k) nnb *= 3;
  for (int j = 0; j < nt; ++j) {
    const float v = map[j];
    if (!((absolute ? std::fabs(v) : v) > pkmax * pkmin)) continue;
    int m[6], n[6];
    getitoxyz(j, m);
    bool peak = true;
    for (int c = 0; c < nnb && peak; ++c) {
      std::copy(m, m + 6, n);
      for (int k = 0, r = c; k < idm; ++k, r /= 3) n[k] = ((m[k] + r % 3 - 1) % hm[k] + hm[k]) % hm[k];
      const float w = map[getxyztoj(n)];
      peak = v > 0 ? !(w > v) : v < 0 ? !(w < v) : true;
    }
    if (!peak) continue;
    float x[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < idm; ++k) x[k] = float(m[k]) / float(hm[k]);
    reduc(x);
    f.x.insert(f.x.end(), x, x + 6);
    f.h.push_back(v);
  }
  return f;
}

Found plaingroup(const Found& p) {
  const int npk = static_cast<int>(p.h.size());
  std::vector<char> taken(npk, 0);
  Found r;
  for (int i = 0; i < npk; ++i) {
    if (taken[i]) continue;
    r.x.insert(r.x.end(), &p.x[6 * i], &p.x[6 * i] + 6);
    r.h.push_back(p.h[i]);
    for (int k = i + 1; k < npk; ++k)
      if (!taken[k] && iequiv0(&p.x[6 * k], &p.x[6 * i]) == 1) taken[k] = 1;
  }
  return r;
}

TEST_F(Maps, PeakGroupingAgreesWithThePlainComparison) {
  auto rot = [](std::vector<int> rows, std::vector<float> t = {}) { return Op{rows, t}; };
  std::vector<Op> cube;  // the 24 proper rotations of the cube
  for (int p = 0; p < 6; ++p) {
    const int perm[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
    for (int sg = 0; sg < 8; ++sg) {
      const int s[3] = {sg & 1 ? -1 : 1, sg & 2 ? -1 : 1, sg & 4 ? -1 : 1};
      if (s[0] * s[1] * s[2] * (p < 3 ? 1 : -1) != 1) continue;
      Op o;
      o.rows.assign(9, 0);
      for (int i = 0; i < 3; ++i) o.rows[3 * i + perm[p][i]] = s[i];
      cube.push_back(o);
    }
  }
  struct Case {
    const char* what;
    int idm;
    std::vector<Op> ops;
    int icent;
    std::vector<int> hmax;
    std::vector<std::vector<float>> ctr;
    int iplot;
    int map;  // 0 flat, 1 sparse integer heights summed over the orbit
    float pkmin;
  };
  const Case cases[] = {
      {"flat, m-3m", 3, cube, 1, {8, 8, 8}, {}, 4, 0, 0.5f},
      {"flat, P-1", 3, {identity(3)}, 1, {6, 6, 6}, {}, 4, 0, 0.5f},
      {"plateaus, m-3m", 3, cube, 1, {12, 12, 12}, {}, 4, 1, 0.1f},
      {"plateaus, P21/c with I centring", 3,
       {identity(3), diag({-1, 1, -1}, {0, 0.5f, 0.5f})}, 1, {8, 6, 8},
       {{0.5f, 0.5f, 0.5f}}, 2, 1, 0.05f},
      {"holes, difference map, P2/m", 3, {identity(3), diag({-1, 1, -1})}, 1, {10, 6, 8}, {},
       3, 1, 0.05f},
      {"(3+1)-dimensional, internal row mixed", 4,
       {identity(4), rot({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 1, 0, -1})}, 1,
       {8, 6, 6, 6}, {}, 4, 1, 0.05f},
      {"images off the grid", 3, {identity(3), rot({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 1.0f / 3})},
       0, {6, 6, 8}, {}, 4, 1, 0.05f},
      {"an operator that is not unimodular", 3, {identity(3), diag({2, 1, 1})}, 0, {6, 4, 4},
       {}, 4, 1, 0.05f},
  };
  std::mt19937 g(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    group(c.idm, c.ops, c.icent, c.hmax, c.ctr);
    rec::cplt.iplot = c.iplot;
    const bool diff = c.iplot == 3;
    // Small integer heights constant on blocks of two points along each
    // axis (plateaus), summed over the images that fall on grid points:
    // equal on equivalent points wherever the grid admits the group.
    std::uniform_int_distribution<int> u(0, 5), w(diff ? -3 : 1, 3);
    std::vector<float> block(nt()), base(nt());
    for (auto& b : block) b = u(g) == 0 ? float(w(g)) : 0.0f;
    const auto& hm = rec::chmax.hmax;
    for (int j = 0; j < nt(); ++j) {
      int m[6];
      getitoxyz(j, m);
      for (int k = 0; k < c.idm; ++k) m[k] /= 2;
      base[j] = block[getxyztoj(m)];
    }
    for (int j = 0; j < nt(); ++j) {
      float s = 0.0f;
      int m[6];
      getitoxyz(j, m);
      for (int q = 0; q <= c.icent; ++q)
        for (const auto& o : c.ops) {
          int n[6] = {0, 0, 0, 0, 0, 0};
          bool ongrid = true;
          for (int i = 0; i < c.idm; ++i) {
            const float t = o.t.empty() ? 0.0f : o.t[i] * hm[i];
            ongrid = ongrid && t == std::round(t);
            int a = int(t);
            for (int k = 0; k < c.idm; ++k) a += o.rows[i * c.idm + k] * m[k];
            if (q) a = -a;
            n[i] = (a % hm[i] + hm[i]) % hm[i];
          }
          if (ongrid) s += base[getxyztoj(n)];
        }
      re()[j] = c.map == 0 ? 1.0f : s;
    }
    const Found want = plainsearch(re(), c.pkmin, diff);
    const Found reps = plaingroup(want);
    ASSERT_LE(reps.h.size(), 500u);
    ASSERT_GT(reps.h.size(), 3u);
    out.str("");
    pksearchnd(re(), c.pkmin);
    EXPECT_EQ(rec::peaks.npk, int(want.h.size()));
    EXPECT_EQ(rec::peaks.x, want.x);
    EXPECT_EQ(rec::peaks.h, want.h);
    EXPECT_EQ(rec::peaks.na, int(reps.h.size()));
    EXPECT_EQ(rec::peaks.xa, reps.x);
    EXPECT_EQ(rec::peaks.ha, reps.h);
  }
}

TEST_F(Maps, PeakGroupingAtTheComparisonTolerance) {
  // Positions and their images moved by about the tolerance of the position
  // comparison either way: the grouping must take exactly the
  // pairs the comparison takes.
  group(4, {identity(4), Op{{0, 1, 0, 0, -1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, -1}, {0, 0, 0.5f, 0}}},
        1, {6, 6, 6, 6}, {{0.5f, 0.5f, 0, 0.5f}});
  std::mt19937 g(9);
  // Midway between multiples of 1/1024 (and on multiples of 1/64), so that
  // the moves cross the borders of the cells a coarse index of positions
  // is likely to use.
  std::uniform_int_distribution<int> v(-31, 31);
  auto u = [&v](std::mt19937& e) { return float(v(e)) / 64.0f + 1.0f / 2048.0f; };
  const float moves[] = {0, 2e-6f, -4e-6f, 4.9e-6f, -5.1e-6f, 6e-6f, 1e-5f, -3e-5f, 1e-4f};
  std::vector<float> x, h;
  for (int a = 0; a < 40; ++a) {
    float p[6] = {u(g), u(g), u(g), u(g), 0, 0};
    reduc(p);
    x.insert(x.end(), p, p + 6);
    h.push_back(float(a % 7));
    for (float d : moves) {
      float y[6] = {0, 0, 0, 0, 0, 0};
      ssmem::crystal::getrx(p, y, 1 + a % 2, (a / 2) % 2);
      const int k = a % 4;
      y[k] += d;
      if (a % 3 == 0) y[(k + 1) % 4] += 0.5f;  // by the centring
      reduc(y);
      x.insert(x.end(), y, y + 6);
      h.push_back(float(a % 5));
    }
  }
  Found all{x, h};
  const Found want = plaingroup(all);
  ASSERT_LT(want.h.size(), all.h.size());
  ASSERT_GT(want.h.size(), 40u);
  indatm(int(h.size()), x.data(), h.data());
  EXPECT_EQ(rec::peaks.na, int(want.h.size()));
  EXPECT_EQ(rec::peaks.xa, want.x);
  EXPECT_EQ(rec::peaks.ha, want.h);
}

TEST_F(Maps, ExtremePositions) {
  group(3, {identity(3)}, 0, {4, 4, 4});
  std::fill_n(re(), nt(), 1.0f);
  re()[5] = 3.0f, re()[60] = 3.0f, re()[63] = -2.0f;
  float xmn[6], xmx[6];
  getpeakcrd(re(), xmn, xmx);
  EXPECT_EQ(std::vector<float>(xmx, xmx + 6), (std::vector<float>{0.25f, 0.25f, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<float>(xmn, xmn + 6), (std::vector<float>{-0.25f, -0.25f, -0.25f, 0, 0, 0}));
  // Maps with many equal extremes, against a plain scan for the first
  // index of each; the grid length is not a multiple of eight.
  group(3, {identity(3)}, 0, {5, 3, 7});
  std::mt19937 g(11);
  std::uniform_int_distribution<int> u(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    for (int k = 0; k < nt(); ++k) re()[k] = 0.5f * u(g);
    if (trial == 1) re()[0] = 1.5f;  // the maximum at the first point
    if (trial == 2) re()[nt() - 1] = -9.0f;  // the minimum at the last
    int jmn = 0, jmx = 0;
    for (int k = 1; k < nt(); ++k) {
      if (re()[k] < re()[jmn]) jmn = k;
      if (re()[k] > re()[jmx]) jmx = k;
    }
    float want[2][6] = {};
    int m[6];
    for (int e = 0; e < 2; ++e) {
      getitoxyz(e == 0 ? jmn : jmx, m);
      for (int i = 0; i < 3; ++i) want[e][i] = float(m[i]) / float(rec::chmax.hmax[i]);
      reduc(want[e]);
    }
    getpeakcrd(re(), xmn, xmx);
    ASSERT_EQ(std::vector<float>(xmn, xmn + 6), std::vector<float>(want[0], want[0] + 6)) << trial;
    ASSERT_EQ(std::vector<float>(xmx, xmx + 6), std::vector<float>(want[1], want[1] + 6)) << trial;
  }
}

}  // namespace

// ------------------------------------------- syntheses of known structures

namespace {

// Reflection list of a model (one of each Friedel pair, 000 left to the
// header): F(h) = sum over atoms of w g(h) exp(-2 pi i h.x).
void setreflections(const std::vector<std::array<int, 6>>& hkl,
                    const std::vector<std::complex<double>>& f, float f000) {
  auto& r = rec::fhkl;
  auto& p = rec::fphs;
  const int n = static_cast<int>(hkl.size());
  r.nref = n;
  r.hkl.assign(hkl.begin(), hkl.end());
  r.fo.resize(n), r.fc.assign(n, 0.0f), r.sig.assign(n, 1.0f);
  p.cphi.resize(n), p.sphi.resize(n), p.iphs.assign(n, 0), p.spare.assign(n, 0.0f);
  for (int i = 0; i < n; ++i) {
    const double a = std::abs(f[i]);
    r.fo[i] = static_cast<float>(a);
    p.cphi[i] = a > 0 ? static_cast<float>(f[i].real() / a) : 1.0f;
    p.sphi[i] = a > 0 ? static_cast<float>(f[i].imag() / a) : 0.0f;
  }
  rec::tofofc.f000 = f000;
  rec::tofofc.fmag = 1.0f;
}

void synthesis() {
  symstf();
  setindfindx();
  setindxindx();
  initcr1();
  getbrfromxr0();
}

}  // namespace

TEST_F(Maps, FourierSynthesisPutsPeaksOnTheAtoms) {
  // P-1 on a 24^3 grid: a general atom of weight 2, another of weight 3 and
  // one of weight 1 on the centre at the origin.
  group(3, {identity(3)}, 1, {24, 24, 24});
  rec::cplt.iplot = 2;
  struct Atom {
    int x[3];
    double w;
  };
  const Atom atoms[] = {{{3, 6, 9}, 2}, {{-5, 8, 2}, 3}, {{0, 0, 0}, 1}};
  const double b = 0.05;
  std::vector<std::array<int, 6>> hkl;
  std::vector<std::complex<double>> f;
  for (int h = -11; h <= 11; ++h)
    for (int k = -11; k <= 11; ++k)
      for (int l = -11; l <= 11; ++l) {
        if (std::make_tuple(h, k, l) <= std::make_tuple(0, 0, 0)) continue;
        std::complex<double> s = 0;
        for (const auto& a : atoms) {
          const double ph = 2 * M_PI * (h * a.x[0] + k * a.x[1] + l * a.x[2]) / 24.0;
          const double m = a.x[0] == 0 && a.x[1] == 0 && a.x[2] == 0 ? 1 : 2;  // with -x
          s += m * a.w * std::exp(-b * (h * h + k * k + l * l)) * std::cos(ph);
        }
        hkl.push_back({h, k, l, 0, 0, 0});
        f.push_back(s);
      }
  setreflections(hkl, f, 2 * 2 + 2 * 3 + 1);
  synthesis();
  out.str("");
  pksearchnd(re(), 0.2f);
  ASSERT_EQ(rec::peaks.na, 3) << listing();
  EXPECT_EQ(rec::peaks.npk, 5);
  const std::string l = listing();
  // Ranked by height; multiplicities 2, 2, 1; the origin (first in grid
  // order) has site symmetry -1 (codes 1 and 2).
  EXPECT_NE(l.find("   1    2       1.49  -0.20833   0.33333   0.08333\n"
                   "   2    2       1.00   0.12500   0.25000   0.37500\n"
                   "   3    1       0.50   0.00000   0.00000   0.00000\n"),
            std::string::npos) << l;
  EXPECT_NE(l.find("site symmetry group\natom   1    1  2\natom   2    1\natom   3    1\n"),
            std::string::npos) << l;
  // Heights in the ratio of the weights.
  auto height = [](float x, float y, float z) {
    for (int a = 0; a < rec::peaks.na; ++a) {
      const float* c = &rec::peaks.xa[6 * a];
      if (rcpmp1(c, std::array<float, 6>{x, y, z, 0, 0, 0}.data()) ||
          rcpmp1(c, std::array<float, 6>{-x, -y, -z, 0, 0, 0}.data()))
        return rec::peaks.ha[a];
    }
    return 0.0f;
  };
  const float h1 = height(0, 0, 0);
  EXPECT_NEAR(height(3 / 24.0f, 6 / 24.0f, 9 / 24.0f) / h1, 2.0, 0.01);
  EXPECT_NEAR(height(-5 / 24.0f, 8 / 24.0f, 2 / 24.0f) / h1, 3.0, 0.015);
}

// ------------------------------------------------ syntheses on typed data

namespace {

// Records a typed call must not read: a grid, group and reflections that
// are none of its own.
void poisonrecords() {
  rec::reset_fourier();
  rec::reset_crystal();
  rec::reset_control();
  rec::cdim.idm = 5;
  rec::sym.nsymo = 7;
  rec::sym.icent = 1;
  rec::chmax.hmax = {3, 5, 7, 2, 2, 2};
  rec::cmm.mm = {1, 3, 15, 105, 210, 420, 840};
  rec::cnind.nind = 99;
  rec::cvol.vol = -1.0f;
  rec::tofofc.f000 = 1e9f;
  rec::cplt.iplot = 5;
}

// Three reflections and F(000), at their grid indices on g.
Observations someobservations(const GridGeometry& g) {
  Observations o;
  const std::int32_t hkl[3][6] = {{1, 0, 0}, {1, 2, -1}, {0, -1, 2}};
  const float a[3] = {6.0f, -2.5f, 1.25f}, b[3] = {1.0f, 3.0f, -0.5f};
  for (int i = 0; i < 3; ++i) {
    o.j.push_back(g.hkltoj(hkl[i]));
    o.a.push_back(a[i]);
    o.b.push_back(b[i]);
    o.sig.push_back(1.0f);
  }
  o.f000 = 20.0f;
  return o;
}

}  // namespace

TEST(TypedSynthesis, P1IsTheDirectSumAndReadsNoRecord) {
  MapData d = ssmem::testsupport::identitydata(8, 6, 4, 500.0f, 0);
  d.obs = someobservations(d.grid);
  poisonrecords();
  Workspace w;
  const Synthesis s = synthesis(d, false, w);
  ASSERT_EQ(s.xr0.size(), std::size_t(192));
  // rho(x) = (F(000) + sum 2 Re F(h) exp(+2 pi i h.x)) / V, each reflection
  // with its Friedel mate.
  float lo = 1e30f, hi = -1e30f;
  for (std::int32_t j = 0; j < 192; ++j) {
    std::int32_t x[6];
    d.grid.itoxyz(j, x);
    double r = d.obs.f000;
    for (int i = 0; i < 3; ++i) {
      std::int32_t h[6];
      d.grid.itohkl(d.obs.j[i], h);
      const double ph = 2 * M_PI * (double(h[0]) * x[0] / 8 + double(h[1]) * x[1] / 6 +
                                    double(h[2]) * x[2] / 4);
      r += 2 * (d.obs.a[i] * std::cos(ph) - d.obs.b[i] * std::sin(ph));
    }
    EXPECT_NEAR(s.xr0[j], r / 500.0, 1e-6) << j;
    lo = std::min(lo, s.xr0[j]);
    hi = std::max(hi, s.xr0[j]);
  }
  EXPECT_EQ(s.dmin, lo);
  EXPECT_EQ(s.dmax, hi);
  // Nothing was written to the records either.
  EXPECT_TRUE(rec::abcdri.re.empty());
  EXPECT_TRUE(rec::abcdri.hc.empty());
  EXPECT_TRUE(rec::abcdri0.xr0.empty());
  EXPECT_EQ(rec::cnind.nind, 99);
}

TEST_F(Maps, IdentityPointsAreTheOrbitLists) {
  // The independent points built without the records are those of the
  // run's orbit lists, with and without the centre, odd and even axes.
  for (int icent : {0, 1})
    for (std::vector<int> hm : {std::vector<int>{6, 5, 4}, std::vector<int>{7, 3, 2}}) {
      group(3, {identity(3)}, icent, hm);
      setindfindx();
      setindxindx();
      const MapData d = ssmem::testsupport::identitydata(hm[0], hm[1], hm[2], 1000.0f, icent);
      EXPECT_EQ(d.points.indx, rec::abcdri0.indx) << icent;
      EXPECT_EQ(d.points.ntf0, rec::abcdri0.ntf0) << icent;
      EXPECT_EQ(d.grid.mm, rec::cmm.mm);
    }
}

TEST_F(Maps, TypedSynthesisIsTheRunsMapInAGroup) {
  // P2_1/c-like: a screw along b with the centre; the run's synthesis from
  // the records against the typed one on types built by hand.
  group(3, {identity(3), diag({-1, 1, -1}, {0.0f, 0.5f, 0.5f})}, 1, {8, 6, 4});
  MapData d;
  const std::int32_t hm[3] = {8, 6, 4};
  d.grid = GridGeometry::of(3, hm, 1000.0f);
  d.sym = GridSymmetry::identity(1);
  std::array<std::int32_t, 36> r{};
  r[0] = -1, r[7] = 1, r[14] = -1;
  for (int i = 3; i < 6; ++i) r[std::size_t(i * 7)] = 1;
  d.sym.rot.push_back(r);
  d.sym.trn.push_back({0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f});
  d.sym.itt.push_back({0, 3, 2, 0, 0, 0});
  d.obs = someobservations(d.grid);
  auto& c = rec::cfobs;
  c.j = d.obs.j, c.br = d.obs.a, c.bi = d.obs.b, c.sig = d.obs.sig;
  rec::cnind.nind = 3;
  rec::tofofc.f000 = d.obs.f000;
  setindfindx();
  setindxindx();
  d.points.indx = rec::abcdri0.indx;
  d.points.ntf0 = rec::abcdri0.ntf0;
  for (int iplot : {2, 1}) {
    rec::cplt.iplot = iplot;
    initcr1();
    const std::vector<float> want = rec::abcdri0.xr0;
    const float wmin = getdmin(), wmax = getdmax();
    const auto saved = std::tuple(rec::abcdri, rec::abcdri0, rec::sym, rec::chmax, rec::cmm,
                                  rec::cdim, rec::cfobs, rec::cnind, rec::tofofc, rec::cvol, rec::cdmx);
    poisonrecords();
    Workspace w;
    const Synthesis s = synthesis(d, iplot == 1, w);
    EXPECT_EQ(s.xr0, want) << iplot;
    EXPECT_EQ(s.dmin, wmin);
    EXPECT_EQ(s.dmax, wmax);
    std::tie(rec::abcdri, rec::abcdri0, rec::sym, rec::chmax, rec::cmm, rec::cdim, rec::cfobs,
             rec::cnind, rec::tofofc, rec::cvol, rec::cdmx) = saved;
  }
}


TEST_F(Maps, ModulatedAtomFollowsItsModulation) {
  // (3+1)-dimensional P-1: one atom at the origin displaced along a by
  // u(x4) = A sin(2 pi x4).
  group(4, {identity(4)}, 1, {16, 16, 16, 16});
  rec::cplt.iplot = 2;
  const double amp = 0.125, b = 0.1;
  const int nsample = 64;
  std::vector<std::array<int, 6>> hkl;
  std::vector<std::complex<double>> f;
  for (int h = -7; h <= 7; ++h)
    for (int k = -7; k <= 7; ++k)
      for (int l = -7; l <= 7; ++l)
        for (int m = -7; m <= 7; ++m) {
          if (std::make_tuple(h, k, l, m) <= std::make_tuple(0, 0, 0, 0)) continue;
          std::complex<double> s = 0;
          for (int t = 0; t < nsample; ++t) {
            const double x4 = double(t) / nsample;
            s += std::polar(1.0, -2 * M_PI * (h * amp * std::sin(2 * M_PI * x4) + m * x4));
          }
          s *= std::exp(-b * (h * h + k * k + l * l)) / nsample;
          if (std::abs(s) < 1e-6) continue;
          hkl.push_back({h, k, l, m, 0, 0});
          f.push_back(s);
        }
  ASSERT_LE(hkl.size(), 45000u);
  setreflections(hkl, f, 1.0f);
  synthesis();
  // Along the fourth axis, the highest point of each section x4 lies on
  // the grid point of x1 nearest to the displaced atom.
  for (int t = 0; t < 16; ++t) {
    int best = 0;
    float top = -1e30f;
    for (int i = 0; i < 16; ++i) {
      int x[6] = {i, 0, 0, t, 0, 0};
      const float v = re()[getxyztoj(x)];
      if (v > top) top = v, best = i;
    }
    const double want = 16 * amp * std::sin(2 * M_PI * t / 16.0);
    const int near = static_cast<int>(std::lround(want));
    EXPECT_EQ((best - near + 16) % 16, 0) << "x4 = " << t << "/16";
  }
}

// ------------------------------------- syntheses against a direct synthesis
//
// Exact structure factors of Gaussian atoms spread by a group, and the map
// summed directly in double precision over every reflection on the grid: the
// reference for the Fourier, difference-Fourier and Patterson syntheses of
// the program, whatever the translations of the group.

namespace {

struct Model {
  const char* name;
  int idm;
  std::vector<Op> ops;  // the group, the identity first
  int icent;
  std::vector<int> hmax;
};

using H = std::array<int, 6>;

// x' = R x + t, negated under the inversion.
std::vector<double> image(const Model& g, const Op& op, int q, const std::vector<double>& x) {
  std::vector<double> y(g.idm);
  for (int i = 0; i < g.idm; ++i) {
    double v = op.t.empty() ? 0.0 : op.t[i];
    for (int j = 0; j < g.idm; ++j) v += op.rows[i * g.idm + j] * x[j];
    y[i] = q == 1 ? -v : v;
  }
  return y;
}

// h' = h R, negated under the inversion (q = 1) or for a Friedel mate.
H rot(const Model& g, const Op& op, bool neg, const H& h) {
  H r{};
  for (int j = 0; j < g.idm; ++j) {
    int v = 0;
    for (int i = 0; i < g.idm; ++i) v += h[i] * op.rows[i * g.idm + j];
    r[j] = neg ? -v : v;
  }
  return r;
}

bool fits(const Model& g, const H& h) {
  for (int k = 0; k < g.idm; ++k)
    if (std::abs(h[k]) > (g.hmax[k] - 1) / 2) return false;
  return true;
}

// Point scatterers with a Gaussian factor that the group leaves unchanged:
// F(h) = sum over atoms and their images of w exp(-b <|hR|^2>) exp(-2 pi i h.x').
std::complex<double> exactf(const Model& g, const std::vector<std::vector<double>>& atoms,
                            const H& h) {
  double q2 = 0;
  for (const Op& op : g.ops) {
    const H r = rot(g, op, false, h);
    for (int k = 0; k < g.idm; ++k) q2 += double(r[k]) * r[k];
  }
  q2 /= double(g.ops.size());
  std::complex<double> s = 0;
  for (const auto& a : atoms) {
    const std::vector<double> x(a.begin(), a.begin() + g.idm);
    for (const Op& op : g.ops)
      for (int q = 0; q <= g.icent; ++q) {
        const auto y = image(g, op, q, x);
        double p = 0;
        for (int k = 0; k < g.idm; ++k) p += h[k] * y[k];
        s += a[g.idm] * std::polar(1.0, -2 * M_PI * p);
      }
  }
  return s * std::exp(-0.03 * q2);
}

// Every h other than 0 whose images under the group and the inversion all
// fit on the grid: a set closed under both.
std::vector<H> reciprocalset(const Model& g) {
  std::vector<H> s;
  const int n = getnt();
  for (int j = 1; j < n; ++j) {
    H h{};
    getitohkl(j, h.data());
    bool ok = fits(g, h);
    for (const Op& op : g.ops) ok = ok && fits(g, rot(g, op, false, h));
    if (ok) s.push_back(h);
  }
  return s;
}

// One reflection of each orbit of the group; with mates, also -h for each
// orbit that the group does not already reach from h.
std::vector<H> uniqueset(const Model& g, const std::vector<H>& s, bool mates) {
  std::set<H> met;
  std::vector<H> u;
  auto mark = [&](const H& h) {
    for (const Op& op : g.ops)
      for (int q = 0; q <= g.icent; ++q) met.insert(rot(g, op, q == 1, h));
  };
  for (const H& h : s) {
    if (met.count(h)) continue;
    u.push_back(h);
    mark(h);
    H m{};
    for (int k = 0; k < g.idm; ++k) m[k] = -h[k];
    if (met.count(m)) continue;
    if (mates) u.push_back(m);
    mark(m);
  }
  return u;
}

// rho(x) = (1/V) (c000 + Re sum over s of c(h) exp(+2 pi i h.x)) on every grid point.
std::vector<double> direct(const Model& g, const std::vector<H>& s,
                           const std::vector<std::complex<double>>& c, double c000, double vol) {
  const int n = getnt();
  std::vector<double> rho(n, c000);
  int x[6];
  for (int j = 0; j < n; ++j) {
    getitoxyz(j, x);
    double sum = 0;
    for (std::size_t r = 0; r < s.size(); ++r) {
      double p = 0;
      for (int k = 0; k < g.idm; ++k) p += double(s[r][k]) * x[k] / g.hmax[k];
      sum += (c[r] * std::polar(1.0, 2 * M_PI * p)).real();
    }
    rho[j] = (rho[j] + sum) / vol;
  }
  return rho;
}

// Largest difference over the whole grid relative to the largest value.
double relmax(const float* map, const std::vector<double>& ref) {
  double d = 0, m = 0;
  for (std::size_t j = 0; j < ref.size(); ++j) {
    d = std::max(d, std::abs(map[j] - ref[j]));
    m = std::max(m, std::abs(ref[j]));
  }
  return d / m;
}

Op op4(std::vector<int> rows, std::vector<float> t) { return Op{std::move(rows), std::move(t)}; }

// Groups whose translations are not 0 or 1/2.
std::vector<Model> models() {
  return {
      {"P4_1", 3,
       {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
        op4({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0.25f}),
        op4({-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0.5f}),
        op4({0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 0, 0.75f})},
       0, {8, 8, 8}},
      {"P6_1", 3,
       {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
        op4({1, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1 / 6.0f}),
        op4({0, -1, 0, 1, -1, 0, 0, 0, 1}, {0, 0, 1 / 3.0f}),
        op4({-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0.5f}),
        op4({-1, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 0, 2 / 3.0f}),
        op4({0, 1, 0, -1, 1, 0, 0, 0, 1}, {0, 0, 5 / 6.0f})},
       0, {6, 6, 12}},
      {"(3+1)-D 4-fold, x4+1/4", 4,
       {op4({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}),
        op4({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0.25f}),
        op4({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0.5f}),
        op4({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0.75f})},
       0, {8, 8, 4, 8}},
      {"(3+1)-D 3-fold, x4+1/3", 4,
       {op4({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}),
        op4({0, -1, 0, 0, 1, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 1 / 3.0f}),
        op4({-1, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 2 / 3.0f})},
       0, {9, 9, 4, 9}},
  };
}

// Two general atoms and a lighter one: the observed model, and a calculated
// one with the second atom moved.
std::vector<std::vector<double>> atoms(int idm, bool moved) {
  std::vector<std::vector<double>> a = {{0.11, 0.23, 0.07, 0.31}, {0.37, 0.08, 0.29, 0.13},
                                        {0.21, 0.41, 0.45, 0.19}};
  if (moved) a[1] = {0.33, 0.12, 0.26, 0.17};
  const double w[3] = {3, 2, 1};
  for (int i = 0; i < 3; ++i) {
    a[i].resize(idm);
    a[i].push_back(w[i]);
  }
  return a;
}

}  // namespace

class Direct : public Maps {
 protected:
  std::vector<H> all;                       // every reflection on the grid
  std::vector<std::complex<double>> fobs, fcalc;  // model and moved model
  double f000 = 0;
  void build(const Model& g) {
    SetUp();
    group(g.idm, g.ops, g.icent, g.hmax);
    all = reciprocalset(g);
    fobs.clear();
    fcalc.clear();
    for (const H& h : all) {
      fobs.push_back(exactf(g, atoms(g.idm, false), h));
      fcalc.push_back(exactf(g, atoms(g.idm, true), h));
    }
    f000 = exactf(g, atoms(g.idm, false), H{}).real();
  }
  std::complex<double> at(const std::vector<std::complex<double>>& f, const H& h) const {
    return f[std::find(all.begin(), all.end(), h) - all.begin()];
  }
  // The reflection file: the given indices with F of the model, fc = |F| of
  // the moved model.
  void file(int iplot, const std::vector<H>& list) {
    rec::cplt.iplot = iplot;
    std::vector<std::array<int, 6>> hkl(list.begin(), list.end());
    std::vector<std::complex<double>> f;
    for (const H& h : list) f.push_back(at(fobs, h));
    setreflections(hkl, f, static_cast<float>(f000));
    for (std::size_t i = 0; i < list.size(); ++i)
      rec::fhkl.fc[i] = static_cast<float>(std::abs(at(fcalc, list[i])));
  }
};

TEST_F(Direct, FourierAndDifferenceFourierOfEveryTranslation) {
  for (const Model& g : models()) {
    build(g);
    const auto ref = direct(g, all, fobs, f000, 1000.0);
    std::vector<std::complex<double>> d;
    for (std::size_t r = 0; r < all.size(); ++r)
      d.push_back(fobs[r] * (1.0 - std::abs(fcalc[r]) / std::abs(fobs[r])));
    const auto dref = direct(g, all, d, 0.0, 1000.0);
    // With and without the Friedel mates in the file.
    for (bool mates : {true, false}) {
      const auto list = uniqueset(g, all, mates);
      file(2, list);
      synthesis();
      EXPECT_LT(relmax(re(), ref), 2e-6) << g.name << " mates " << mates;
      // Difference Fourier: (|Fo| - fc) exp(i phi), nothing at the origin.
      file(3, list);
      synthesis();
      EXPECT_LT(relmax(re(), dref), 2e-6) << g.name << " mates " << mates;
    }
    // The difference map of the MEM update: (Fo - Fc)/sigma.
    const auto list = uniqueset(g, all, true);
    file(4, list);
    for (auto& s : rec::fhkl.sig) s = 2.0f;
    symstf();
    for (int i = 0; i < rec::cnind.nind; ++i) {
      H h{};
      getitohkl(rec::cfobs.j[i], h.data());
      const auto c = at(fcalc, h);
      rec::abcdri0.br[i] = static_cast<float>(c.real());
      rec::abcdri0.bi[i] = static_cast<float>(c.imag());
    }
    difxyz();
    std::vector<std::complex<double>> m;
    for (std::size_t r = 0; r < all.size(); ++r) m.push_back((fobs[r] - fcalc[r]) / 2.0);
    EXPECT_LT(relmax(re(), direct(g, all, m, 0.0, 1000.0)), 2e-6) << g.name;
  }
}

// The smallest case: P4_1, a 10 A cube, 4 x 4 x 4, F(000) = 0, (1 0 1) and
// (-1 0 -1) with |F| = 100 and phase 0: +0.4 at (0, 1/4, 0).
TEST_F(Direct, SmallestCaseOfThePhaseShift) {
  Model g = models()[0];
  g.hmax = {4, 4, 4};
  group(3, g.ops, 0, g.hmax);
  rec::cplt.iplot = 2;
  setreflections({{1, 0, 1, 0, 0, 0}, {-1, 0, -1, 0, 0, 0}}, {100.0, 100.0}, 0.0f);
  synthesis();
  int x[6] = {0, 1, 0, 0, 0, 0};
  EXPECT_NEAR(re()[getxyztoj(x)], 0.4f, 1e-6f);
}

// A Patterson run given the operators of the structure: |F|^2 at every
// position of the group, the origin at F(000) of the header, and the map
// symmetrised over the Patterson group.
TEST_F(Direct, PattersonOfTheOperatorsAsRead) {
  auto ms = models();
  ms.erase(ms.begin() + 1, ms.begin() + 3);  // P4_1 and the 3-fold with x4+1/3
  ms.push_back({"I4_1, the centred operators listed", 3,
                {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
                 op4({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0.5f, 0.25f}),
                 op4({-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}),
                 op4({0, 1, 0, -1, 0, 0, 0, 0, 1}, {0.5f, 0, 0.75f}),
                 op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}),
                 op4({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0.5f, 0, 0.75f}),
                 op4({-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0}),
                 op4({0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 0.5f, 0.25f})},
                0, {8, 8, 8}});
  ms.push_back({"P4_2/m", 3,
                {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
                 op4({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0.5f}),
                 op4({-1, 0, 0, 0, -1, 0, 0, 0, 1}, {}),
                 op4({0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 0, 0.5f})},
                1, {8, 8, 8}});
  ms.push_back({"P4/m", 3,
                {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}), op4({0, -1, 0, 1, 0, 0, 0, 0, 1}, {}),
                 op4({-1, 0, 0, 0, -1, 0, 0, 0, 1}, {}), op4({0, 1, 0, -1, 0, 0, 0, 0, 1}, {})},
                1, {8, 8, 8}});
  for (const Model& g : ms) {
    build(g);
    const auto list = uniqueset(g, all, true);
    rec::cplt.iplot = 1;
    EXPECT_EQ(ssmem::crystal::pattersongroup(), g.name != std::string("P4/m")) << g.name;
    std::vector<int> hm = g.hmax;
    hm.resize(6, 1);
    setitt(hm.data());
    file(1, list);
    synthesis();
    std::vector<std::complex<double>> p;
    for (const auto& f : fobs) p.push_back(std::norm(f));
    EXPECT_LT(relmax(re(), direct(g, all, p, f000, 1000.0)), 2e-6) << g.name;
    if (g.name == std::string("P4_1")) {
      // The origin peak alone, its site symmetry the whole group 4/m.
      out.str("");
      pksearchnd(re(), 0.9f);
      EXPECT_NE(listing().find("number of independent peaks  1\n site symmetry group\n"
                               "atom   1    1  2  3  4  5  6  7  8\n"),
                std::string::npos) << listing();
    }
  }
}

// A P2_1 unique set gives the map of the same set with its Friedel mates:
// the mates the file leaves out are the conjugates of those it gives.
TEST_F(Direct, FriedelMatesOfAUniqueSet) {
  const Model g{"P2_1", 3,
                {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
                 op4({-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0.5f, 0})},
                0, {12, 10, 8}};
  build(g);
  std::vector<std::vector<float>> maps;
  for (bool mates : {true, false}) {
    file(2, uniqueset(g, all, mates));
    synthesis();
    maps.emplace_back(re(), re() + nt());
  }
  EXPECT_LT(rec::fhkl.nref, static_cast<int>(uniqueset(g, all, true).size()));  // fewer without
  const std::vector<double> with(maps[0].begin(), maps[0].end());
  EXPECT_LT(relmax(maps[1].data(), with), 1e-6);
  EXPECT_LT(relmax(maps[1].data(), direct(g, all, fobs, f000, 1000.0)), 2e-6);
}

namespace {

TEST_F(Maps, PeakCsvFitsPositionsOnTheSiteAndGivesNearestDistances) {
  // Pm (mirror z -> -z), a 6 x 7 x 8 A cell on a 20^3 grid (0.3-0.4 A
  // steps): an atom on the mirror off the grid in x and y, and one in a
  // general position with its mirror image.
  group(3, {identity(3), diag({1, 1, -1})}, 0, {20, 20, 20});
  rec::cplt.iplot = 2;
  const float G[9] = {36, 0, 0, 0, 49, 0, 0, 0, 64};
  std::copy(G, G + 9, rec::mtrtns.m[2]);
  const double atoms[3][3] = {{0.2237, 0.3271, 0}, {0.6, 0.55, 0.23}, {0.6, 0.55, -0.23}};
  for (int j = 0; j < nt(); ++j) {
    std::int32_t m[6];
    getitoxyz(j, m);
    double v = 0;
    for (int n = 0; n < 3; ++n) {
      const double* a = atoms[n];
      double r2 = 0;
      for (int k = 0; k < 3; ++k) {
        double d = m[k] / 20.0 - a[k];
        d -= std::round(d);
        r2 += d * d * G[4 * k];
      }
      v += (n == 0 ? 10 : 8) * std::exp(-r2 / (2 * 0.5 * 0.5));
    }
    re()[j] = float(v);
  }
  pksearchnd(re(), 0.5f);
  const auto file = std::filesystem::temp_directory_path() / "ssmem_peakcsv_test.csv";
  wtpeakcsv(re(), file.string());
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    rows.emplace_back();
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) rows.back().push_back(f);
  }
  std::filesystem::remove(file);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"peak", "height", "multiplicity", "site_symmetry",
                                               "grid_x1", "grid_x2", "grid_x3", "x1", "x2", "x3",
                                               "nearest_A"}));
  // Distance in A from the model, of the grid position and of the fit.
  auto dist = [&](const std::vector<std::string>& r, int first, const double* a) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      double d = std::stod(r[first + k]) - a[k];
      d -= std::round(d);
      s += d * d * G[4 * k];
    }
    return std::sqrt(s);
  };
  // Peak 1: the atom on the mirror, its site symmetry 1 2, z kept at 0.
  EXPECT_EQ(rows[1][2], "1");
  EXPECT_EQ(rows[1][3], "1 2");
  EXPECT_EQ(std::stod(rows[1][9]), 0.0);
  EXPECT_GT(dist(rows[1], 4, atoms[0]), 0.1);
  EXPECT_LT(dist(rows[1], 7, atoms[0]), 0.03);
  // Peak 2: the general position, two equivalents.
  EXPECT_EQ(rows[2][2], "2");
  EXPECT_EQ(rows[2][3], "1");
  const double* a2 = std::stod(rows[2][9]) > 0 ? atoms[1] : atoms[2];
  EXPECT_GT(dist(rows[2], 4, a2), 0.1);
  EXPECT_LT(dist(rows[2], 7, a2), 0.03);
  // Nearest neighbours: atom 1 to atom 2 (3.41 A), nearer than the mirror
  // image of atom 2 (3.68 A).
  const double d12 = std::sqrt(std::pow(0.3763 * 6, 2) + std::pow(0.2229 * 7, 2) + std::pow(0.23 * 8, 2));
  EXPECT_NEAR(std::stod(rows[1][10]), d12, 0.05);
  EXPECT_NEAR(std::stod(rows[2][10]), d12, 0.05);
}

}  // namespace

// Reflections the group forbids (P2_1/n: 0k0 with k odd, h0l with h+l odd),
// given with a large |F|, leave the map exactly as it is without them: the
// direct synthesis of the model. One note names them.
TEST_F(Direct, SystematicallyAbsentReflectionsLeaveTheMapUnchanged) {
  const Model g{"P2_1/n", 3,
                {op4({1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
                 op4({-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0.5f, 0.5f, 0.5f})},
                1, {12, 10, 8}};
  build(g);
  std::vector<std::array<int, 6>> hkl;
  std::vector<std::complex<double>> f;
  for (const H& h : uniqueset(g, all, false)) {
    if (ssmem::crystal::isabsent(h.data())) continue;
    hkl.push_back(h);
    f.push_back(at(fobs, h));
  }
  rec::cplt.iplot = 2;
  setreflections(hkl, f, static_cast<float>(f000));
  testing::internal::CaptureStderr();
  synthesis();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<float> without(re(), re() + nt());
  EXPECT_LT(relmax(re(), direct(g, all, fobs, f000, 1000.0)), 2e-6);

  hkl.push_back({-1, 0, 0, 0, 0, 0});
  f.push_back(10.0);
  hkl.push_back({0, 3, 0, 0, 0, 0});
  f.push_back(std::polar(5.0, 1.0));
  setreflections(hkl, f, static_cast<float>(f000));
  testing::internal::CaptureStderr();
  synthesis();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<float>(re(), re() + nt()), without);
  EXPECT_EQ(err.substr(0, err.find("mean |F|")),
            "ssmem: note: 2 of " + std::to_string(hkl.size()) +
                " reflections are systematically absent in the group and are left out of every "
                "synthesis (the listing still echoes them): largest |F|/");
  EXPECT_NE(err.find(" at -1 0 0; a large one says the group is wrong\n"), std::string::npos)
      << err;
}
