// The entropy solver: the prior invariant (no data: the prior, scaled to
// F(000)), the symmetry invariant (equal values on equivalent points, the
// same map from the independent half of the data as from all of it), the
// refusal of an unusable prior, and the target reached on a small case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "control/stop.h"
#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "mem/entropy.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"
#include "identitygrid.h"
#include "threeatoms.h"

namespace rec = ssmem::records;
namespace fo = ssmem::fourier;
namespace mem = ssmem::mem;

namespace {

constexpr int kN = 12;

// An n^3 grid in a 10 A cube, identity operator, icent 0 (P1) or 1 (P-1).
void grid(int icent, int n = kN) { ssmem::testsupport::identitygrid(n, n, n, 1000.0f, icent, 4); }

void add(int h, int k, int l, float a, float b, float sig) {
  const std::int32_t hkl[6] = {h, k, l, 0, 0, 0};
  rec::cfobs.j.push_back(fo::gethkltoj(hkl));
  rec::cfobs.br.push_back(a);
  rec::cfobs.bi.push_back(b);
  rec::cfobs.sig.push_back(sig);
  rec::fhkl.nref++;
}

void done(float f000) {
  rec::cnind.nind = std::int32_t(rec::cfobs.j.size());
  rec::abcdri0.br.assign(rec::cfobs.j.size(), 0.0f);
  rec::abcdri0.bi.assign(rec::cfobs.j.size(), 0.0f);
  rec::tofofc.f000 = f000;
}

// Structure factors, |h(k)| <= 3, of a positive centrosymmetric density on
// the grid (two Gaussian blobs and their inverses), so that c2 = 0 is
// reachable; sigma 3 % + 0.05; all reflections (P1) or one of each Friedel
// pair (P-1). Returns F(000).
float centric(bool half) {
  const double at[2][4] = {{0.1, 0.2, 0.3, 8.0}, {0.35, 0.15, 0.05, 6.0}};
  const int nt = kN * kN * kN;
  std::int32_t x[6];
  for (int j = 0; j < nt; ++j) {
    fo::getitoxyz(j, x);
    double v = 0.0;
    for (const auto& a : at)
      for (int sg : {1, -1}) {
        double r2 = 0.0;
        for (int c = 0; c < 3; ++c) {
          double d = std::fmod(double(x[c]) / kN - sg * a[c] + 2.0, 1.0);
          if (d > 0.5) d -= 1.0;
          r2 += 100.0 * d * d;
        }
        v += a[3] * std::exp(-r2 / 0.8);
      }
    rec::abcdri.re[j] = float(v);
  }
  fo::setxr0();
  fo::maphkl();
  auto fr = [](std::int32_t j) {
    float a = 0.0f, b = 0.0f;
    fo::getsf(j, a, b);
    return a;
  };
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = -3; l <= 3; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        if (half && std::make_tuple(h, k, l) < std::make_tuple(0, 0, 0)) continue;
        const std::int32_t hkl[6] = {h, k, l, 0, 0, 0};
        const float f = fr(fo::gethkltoj(hkl));
        add(h, k, l, f, 0.0f, 0.03f * std::fabs(f) + 0.05f);
      }
  done(fr(0));
  return fr(0);
}

struct Quiet {
  std::ostringstream os;
  Quiet() { ssmem::textio::setlisting(&os); }
  ~Quiet() { ssmem::textio::setlisting(nullptr); }
};

// The map over the whole grid after a run.
std::vector<float> fullmap() {
  fo::getbrfromxr0();
  return std::vector<float>(rec::abcdri.re.begin(), rec::abcdri.re.begin() + fo::getnt());
}

std::vector<float> run(float f0, const mem::EntropySettings& s, mem::EntropyOutcome* o = nullptr) {
  Quiet q;
  float c2 = 0, rf = 0, rw = 0;
  const auto r = mem::entropyloop(f0, c2, rf, rw, s);
  if (o) *o = r;
  return fullmap();
}

// Gaussian atoms (B = 6 A^2) in P-1 on a 16^3 grid of a 10 A cube:
// structure factors of the continuous atoms out to |h| <= 3 (5.3 grid
// points per resolution step; from |h| = 4 on, c2 floors at 3-6 for both
// solvers: the atoms are sharper than this grid), one of each Friedel
// pair, sigma 2 % of |F|; with noise of that sigma when asked (a fixed rng
// start). model receives the atoms' density on the grid. Returns F(000).
constexpr int kG = 16;
using ssmem::testsupport::kAtoms;
constexpr double kB = ssmem::testsupport::kAtomsB;
float atoms(bool noisy, std::vector<double>* model = nullptr, int hm = 3) {
  std::mt19937 rng(1234);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int h = 0; h <= hm; ++h)
    for (int k = -hm; k <= hm; ++k)
      for (int l = -hm; l <= hm; ++l) {
        const int h2 = h * h + k * k + l * l;
        if (h2 == 0 || h2 > hm * hm) continue;
        if (std::make_tuple(h, k, l) < std::make_tuple(0, 0, 0)) continue;
        const double f = ssmem::testsupport::threeatomsf(h, k, l);
        const double s = 0.02 * std::fabs(f);
        if (s < 1e-4) continue;
        add(h, k, l, float(noisy ? f + s * gauss(rng) : f), 0.0f, float(s));
      }
  const double f000 = ssmem::testsupport::threeatomsf000();
  done(float(f000));
  if (model) {
    // rho(r) = Z (4 pi/B)^(3/2) exp(-4 pi^2 r^2/B), nearest image (the
    // others are below 1e-20 of the peak).
    model->assign(kG * kG * kG, 0.0);
    std::int32_t x[6];
    const double peak = std::pow(4.0 * M_PI / kB, 1.5);
    for (int j = 0; j < kG * kG * kG; ++j) {
      fo::getitoxyz(j, x);
      double v = 0.0;
      for (const auto& a : kAtoms)
        for (int sg : {1, -1}) {
          double r2 = 0.0;
          for (int q = 0; q < 3; ++q) {
            const double d = std::remainder(double(x[q]) / kG - sg * a[q], 1.0);
            r2 += 100.0 * d * d;
          }
          v += a[3] * peak * std::exp(-4.0 * M_PI * M_PI * r2 / kB);
        }
      (*model)[j] = v;
    }
  }
  return float(f000);
}

}  // namespace

TEST(Entropy, GaussianAtomsFromExactDataReachTheTarget) {
  grid(1, kG);
  const float f0 = atoms(false);
  mem::EntropySettings s;
  s.maxiter = 400;
  mem::EntropyOutcome o;
  run(f0, s, &o);
  EXPECT_EQ(o.end, mem::Ending::target);
  EXPECT_LE(o.iterations, 100);
  EXPECT_LE(o.evaluations + o.products, 4 * o.iterations);
}

// Data the solver cannot fit (|h| <= 4): the run ends at the
// iteration limit and goes on with the iterate of the lowest c2.
TEST(Entropy, ShortOfTheTargetTheRunKeepsTheIterateOfLowestC2) {
  grid(1, kG);
  const float f0 = atoms(false, nullptr, 4);
  mem::EntropySettings s;
  s.maxiter = 60;
  Quiet q;
  float g0 = f0, c2 = 0, rf = 0, rw = 0;
  const auto o = mem::entropyloop(g0, c2, rf, rw, s);
  EXPECT_EQ(o.end, mem::Ending::cycles);
  std::istringstream is(q.os.str());
  float low = std::numeric_limits<float>::infinity(), last = 0.0f;
  for (std::string l; std::getline(is, l);)
    if (l.compare(0, 3, "ic=") == 0) {
      last = std::stof(l.substr(10, 12));
      low = std::min(low, last);
    }
  EXPECT_LT(low, last);
  EXPECT_NEAR(c2, low, 1e-4f * low);
}

// Noisy data: the map at c2 = 1 is positive, nearer the atoms' density than
// the Fourier map of the same data, and its six highest peaks are the six
// atoms (within half a grid step in each direction).
TEST(Entropy, OnNoisyDataTheMapBeatsTheFourierMapAndFindsTheAtoms) {
  grid(1, kG);
  std::vector<double> model;
  const float f0 = atoms(true, &model);
  fo::setffromf0(f0);
  fo::mapxyz();
  const int nt = kG * kG * kG;
  const std::vector<float> fourier(rec::abcdri.re.begin(), rec::abcdri.re.begin() + nt);
  mem::EntropySettings s;
  s.maxiter = 100;
  mem::EntropyOutcome o;
  const auto m = run(f0, s, &o);
  ASSERT_EQ(o.end, mem::Ending::target);
  double em = 0.0, ef = 0.0;
  for (int j = 0; j < nt; ++j) {
    em += (m[j] - model[j]) * (m[j] - model[j]);
    ef += (fourier[j] - model[j]) * (fourier[j] - model[j]);
  }
  EXPECT_LT(em, 0.25 * ef);  // RMS less than half
  EXPECT_GE(*std::min_element(m.begin(), m.end()), 0.0f);
  // Local maxima over the 26 neighbours, highest first.
  std::vector<std::pair<float, int>> peaks;
  std::int32_t x[6], y[6];
  for (int j = 0; j < nt; ++j) {
    fo::getitoxyz(j, x);
    bool top = true;
    for (int d = 0; d < 27 && top; ++d) {
      if (d == 13) continue;
      y[0] = x[0] + d % 3 - 1;
      y[1] = x[1] + d / 3 % 3 - 1;
      y[2] = x[2] + d / 9 - 1;
      if (m[fo::getxyztoj(y)] > m[j]) top = false;
    }
    if (top) peaks.emplace_back(m[j], j);
  }
  std::sort(peaks.rbegin(), peaks.rend());
  ASSERT_GE(peaks.size(), 6u);
  std::vector<bool> found(6, false);
  for (int p = 0; p < 6; ++p) {
    fo::getitoxyz(peaks[p].second, x);
    int hit = -1;
    for (int a = 0; a < 6; ++a) {
      const int sg = a % 2 ? -1 : 1;
      bool near = true;
      for (int c = 0; c < 3; ++c)
        near = near && std::fabs(std::remainder(double(x[c]) / kG - sg * kAtoms[a / 2][c], 1.0)) <=
                           0.5 / kG + 1e-9;
      if (near) hit = a;
    }
    ASSERT_GE(hit, 0) << "peak " << p << " at " << x[0] << " " << x[1] << " " << x[2];
    EXPECT_FALSE(found[hit]);
    found[hit] = true;
  }
}

TEST(Entropy, WithoutDataTheMapIsThePriorScaledToF000) {
  // A prior that varies over the grid; the only reflection is F(000).
  const int nt = kN * kN * kN;
  std::vector<float> prior(nt);
  for (int j = 0; j < nt; ++j) prior[j] = 1.0f + 0.5f * float(j % 7) + 0.01f * float(j);
  double sum = 0.0;
  for (float p : prior) sum += p;
  const float f0 = 30.0f;
  const double scale = f0 * nt / (1000.0 * sum);
  for (bool fromprior : {true, false}) {
    grid(0);
    add(0, 0, 0, f0, 0.0f, 1.0f);
    done(f0);
    if (!fromprior) std::fill(rec::abcdri0.xr0.begin(), rec::abcdri0.xr0.end(), 0.03f);
    mem::EntropySettings s;
    s.maxiter = 50;
    s.prior = prior;
    s.startfromprior = fromprior;
    mem::EntropyOutcome o;
    const auto m = run(f0, s, &o);
    EXPECT_EQ(o.end, mem::Ending::target);
    for (int j = 0; j < nt; ++j) ASSERT_NEAR(m[j], prior[j] * scale, 1e-5 * prior[j] * scale) << j;
  }
}

TEST(Entropy, EquivalentPointsAgreeAndTheIndependentHalfGivesTheSameMap) {
  mem::EntropySettings s;
  s.maxiter = 300;
  grid(1);
  const float f0 = centric(true);
  mem::EntropyOutcome o;
  const auto half = run(f0, s, &o);
  EXPECT_EQ(o.end, mem::Ending::target);
  EXPECT_LE(o.iterations, 100);
  std::int32_t x[6], xm[6];
  float top = 0.0f;
  for (int j = 0; j < kN * kN * kN; ++j) {
    fo::getitoxyz(j, x);
    for (int c = 0; c < 6; ++c) xm[c] = -x[c];
    EXPECT_EQ(half[j], half[fo::getxyztoj(xm)]);
    EXPECT_GE(half[j], 0.0f);
    top = std::max(top, half[j]);
  }
  // The same data as all reflections in P1: the same map, to the accuracy
  // at which the two runs meet the target (each ends at its first map with
  // c2 <= 1; 2 % of the top apart here).
  grid(0);
  centric(false);
  const auto all = run(f0, s);
  double dmax = 0.0;
  for (int j = 0; j < kN * kN * kN; ++j) dmax = std::max(dmax, double(std::fabs(all[j] - half[j])));
  EXPECT_LT(dmax, 0.05 * top);
}

TEST(Entropy, APriorThatIsNotPositiveAndFiniteIsRefused) {
  grid(0);
  Quiet q;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {0.0f, -1.0f, nan, inf}) {
    std::vector<float> p(kN * kN * kN, 1.0f);
    p[17] = bad;
    try {
      mem::checkprior(p);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const ssmem::control::Stop& s) {
      EXPECT_EQ(s.exit, ssmem::control::Exit::unreadable);
    }
  }
  EXPECT_NO_THROW(mem::checkprior(std::vector<float>(kN * kN * kN, 1e-30f)));
}
