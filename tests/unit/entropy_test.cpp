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

#include "control/notes.h"
#include "control/stop.h"
#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "mem/entropy.h"
#include "mem/update.h"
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
  // At most six transform pairs an iteration, and one for the start.
  EXPECT_LE(o.evaluations + o.products, 6 * o.iterations + 1);
}

// Data no positive map on this grid fits (|h| <= 4, the atoms sharper than
// the grid): the run says so before the iteration limit and goes on with
// the iterate of the lowest c2.
TEST(Entropy, AtTheFloorTheRunEndsWithTheIterateOfLowestC2) {
  // The target 1, far below the floor, and 2.1, which the run ends 5 %
  // above (at 2.2): both at the floor, not at the iteration limit.
  for (float target : {1.0f, 2.1f}) {
    SCOPED_TRACE(target);
    grid(1, kG);
    const float f0 = atoms(false, nullptr, 4);
    mem::EntropySettings s;
    s.maxiter = 400;
    s.target = target;
    Quiet q;
    std::ostringstream notes;
    ssmem::control::setnotestream(&notes);
    float g0 = f0, c2 = 0, rf = 0, rw = 0;
    const auto o = mem::entropyloop(g0, c2, rf, rw, s);
    ssmem::control::setnotestream(nullptr);
    EXPECT_EQ(o.end, mem::Ending::floor);
    EXPECT_LT(o.iterations, target == 1.0f ? 100 : 150);
    EXPECT_NE(notes.str().find("ssmem: warning: entropy solver ended: no positive map on this "
                               "grid fits the data: c2 stopped falling at "),
              std::string::npos)
        << notes.str();
    EXPECT_NE(notes.str().find("use a finer grid"), std::string::npos);
    std::istringstream is(q.os.str());
    float low = std::numeric_limits<float>::infinity();
    for (std::string l; std::getline(is, l);)
      if (l.compare(0, 3, "ic=") == 0) low = std::min(low, std::stof(l.substr(10, 12)));
    EXPECT_GT(c2, target);
    EXPECT_NEAR(c2, low, 1e-4f * low);
  }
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

// ---------------------------------------------------------------------------
// The independent optimum: the same problem (maximum entropy relative to a
// uniform prior, F(000) held, c2 = 1) solved in double precision by a dense
// Newton method on its dual, with the group's orbits and the structure
// factors summed directly over the grid, F(h) = (V/nt) sum rho exp(-2 pi i
// h.x). The solver's map must agree with it in entropy, at its maximum and
// point by point (so the low-density region is held too).
namespace {

struct Op {
  int r[3][3];
  double t[3];
};

struct Obs {
  int h[3];
  double a, b, sig;
};

struct Optimum {
  std::vector<double> rho;  // on the grid, index x + n0 (y + n1 z)
  double c2 = 0.0, entropy = 0.0, lambda = 0.0, residual = 0.0;
};

// Dense Cholesky solve of the symmetric positive definite a (n x n) x = b.
void cholsolve(std::vector<double> a, std::vector<double>& b, int n) {
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / d;
    }
  }
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
    b[i] = s / a[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
    b[i] = s / a[i * n + i];
  }
}

Optimum denseoptimum(const int n[3], double vol, double f000, const std::vector<Op>& ops,
                     const std::vector<Obs>& obs, double target) {
  const int nt = n[0] * n[1] * n[2];
  auto idx = [&](const int* x) { return x[0] + n[0] * (x[1] + n[1] * x[2]); };
  // Orbits of the grid points under the group.
  std::vector<int> orbit(nt, -1);
  std::vector<std::vector<int>> members;
  for (int j = 0; j < nt; ++j) {
    if (orbit[j] >= 0) continue;
    const int x[3] = {j % n[0], j / n[0] % n[1], j / (n[0] * n[1])};
    std::vector<int> img;
    for (const Op& o : ops) {
      int y[3];
      for (int i = 0; i < 3; ++i) {
        long v = std::lround(o.t[i] * n[i]);
        for (int k = 0; k < 3; ++k) v += long(o.r[i][k]) * x[k];
        y[i] = int(((v % n[i]) + n[i]) % n[i]);
      }
      img.push_back(idx(y));
    }
    std::sort(img.begin(), img.end());
    img.erase(std::unique(img.begin(), img.end()), img.end());
    for (int q : img) orbit[q] = int(members.size());
    members.push_back(img);
  }
  const int no = int(members.size()), m = int(obs.size()), nv = 2 * m;
  // c(k) = (Re E, Im E)(i, k) / mult(k), E(i, k) the orbit's sum.
  std::vector<double> c(std::size_t(nv) * no), mult(no);
  for (int k = 0; k < no; ++k) {
    mult[k] = double(members[k].size());
    for (int i = 0; i < m; ++i) {
      double re = 0.0, im = 0.0;
      for (int q : members[k]) {
        const int x[3] = {q % n[0], q / n[0] % n[1], q / (n[0] * n[1])};
        double ph = 0.0;
        for (int a = 0; a < 3; ++a) ph += double(obs[i].h[a]) * x[a] / n[a];
        re += std::cos(2.0 * M_PI * ph);
        im -= std::sin(2.0 * M_PI * ph);
      }
      c[std::size_t(i) * no + k] = vol / nt * re / mult[k];
      c[std::size_t(m + i) * no + k] = vol / nt * im / mult[k];
    }
  }
  const double K = f000 * nt / vol;
  std::vector<double> fo(nv), s2(nv);
  for (int i = 0; i < m; ++i) {
    fo[i] = obs[i].a;
    fo[m + i] = obs[i].b;
    s2[i] = s2[m + i] = obs[i].sig * obs[i].sig;
  }
  // The dual at mu for lambda: value, map (per orbit), Fc, gradient.
  struct Eval {
    double D, C, res;
    std::vector<double> rho, fc, g;
  };
  auto eval = [&](const std::vector<double>& mu, double lam) {
    Eval e;
    std::vector<double> t(no, 0.0);
    for (int v = 0; v < nv; ++v)
      if (mu[v] != 0.0)
        for (int k = 0; k < no; ++k) t[k] += mu[v] * c[std::size_t(v) * no + k];
    const double tmax = *std::max_element(t.begin(), t.end());
    double z = 0.0;
    for (int k = 0; k < no; ++k) z += mult[k] * std::exp(t[k] - tmax);
    e.rho.resize(no);
    for (int k = 0; k < no; ++k) e.rho[k] = K * std::exp(t[k] - tmax) / z;
    e.fc.assign(nv, 0.0);
    for (int v = 0; v < nv; ++v)
      for (int k = 0; k < no; ++k) e.fc[v] += mult[k] * e.rho[k] * c[std::size_t(v) * no + k];
    e.D = K * (tmax + std::log(z));
    e.C = 0.0;
    e.res = 0.0;
    e.g.resize(nv);
    for (int v = 0; v < nv; ++v) {
      e.D += -mu[v] * fo[v] + s2[v] * mu[v] * mu[v] / (2.0 * lam);
      e.g[v] = e.fc[v] - fo[v] + s2[v] * mu[v] / lam;
      e.C += (fo[v] - e.fc[v]) * (fo[v] - e.fc[v]) / s2[v];
      e.res += e.g[v] * e.g[v] / s2[v];
    }
    e.C /= m;
    e.res /= m;
    return e;
  };
  // Newton with backtracking for one lambda, from mu.
  auto solve = [&](std::vector<double>& mu, double lam) {
    Eval e = eval(mu, lam);
    for (int it = 0; it < 100 && e.res > 1e-22 * std::max(e.C, 1e-30); ++it) {
      std::vector<double> h(std::size_t(nv) * nv, 0.0);
      for (int k = 0; k < no; ++k) {
        const double w = mult[k] * e.rho[k];
        for (int u = 0; u < nv; ++u) {
          const double cu = w * c[std::size_t(u) * no + k];
          if (cu == 0.0) continue;
          for (int v = 0; v <= u; ++v) h[std::size_t(u) * nv + v] += cu * c[std::size_t(v) * no + k];
        }
      }
      for (int u = 0; u < nv; ++u) {
        for (int v = 0; v <= u; ++v) {
          h[std::size_t(u) * nv + v] -= e.fc[u] * e.fc[v] / K;
          h[std::size_t(v) * nv + u] = h[std::size_t(u) * nv + v];
        }
        h[std::size_t(u) * nv + u] += s2[u] / lam;
      }
      std::vector<double> d(nv);
      for (int v = 0; v < nv; ++v) d[v] = -e.g[v];
      cholsolve(h, d, nv);
      double gd = 0.0;
      for (int v = 0; v < nv; ++v) gd += e.g[v] * d[v];
      bool moved = false;
      for (double a = 1.0; a > 1e-6 && !moved; a *= 0.5) {
        std::vector<double> y(mu);
        for (int v = 0; v < nv; ++v) y[v] += a * d[v];
        Eval f = eval(y, lam);
        if (f.D <= e.D + 1e-4 * a * gd || f.res < e.res) {
          mu = y;
          e = f;
          moved = true;
        }
      }
      if (!moved) break;  // at the rounding of double precision
    }
    return e;
  };
  // lambda such that C = target: bracket, then regula falsi in ln lambda.
  std::vector<double> mu(nv, 0.0);
  double lam = 1.0;
  Eval e = solve(mu, lam);
  double lo = 0, hi = 0, clo = 0, chi = 0;  // ln lambda with C above / below
  bool haslo = false, hashi = false;
  for (int it = 0; it < 200; ++it) {
    if (e.C > target) {
      lo = std::log(lam), clo = std::log(e.C) - std::log(target), haslo = true;
    } else {
      hi = std::log(lam), chi = std::log(e.C) - std::log(target), hashi = true;
    }
    if (std::fabs(e.C - target) <= 1e-10 * target) break;
    double next;
    if (!hashi) next = std::log(lam) + 1.0;
    else if (!haslo) next = std::log(lam) - 1.0;
    else next = lo - clo * (hi - lo) / (chi - clo);
    if (haslo && hashi) next = std::clamp(next, lo + 1e-3 * (hi - lo), hi - 1e-3 * (hi - lo));
    const double nl = std::exp(next);
    for (double& v : mu) v *= nl / lam;
    lam = nl;
    e = solve(mu, lam);
  }
  Optimum o;
  o.rho.resize(nt);
  for (int j = 0; j < nt; ++j) o.rho[j] = e.rho[orbit[j]];
  o.c2 = e.C;
  o.lambda = lam;
  o.residual = e.res / e.C;
  const double p = f000 / vol;
  for (double r : o.rho) o.entropy -= r * std::log(r / p);
  return o;
}

// The grid n under the operators ops (identity first; icent 1 adds the
// centre), every record fresh.
void groupgrid(const int n[3], const std::vector<Op>& ops, int icent) {
  rec::reset_control();
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_mem();
  rec::cdim.idm = 3;
  rec::sym.nsymo = std::int32_t(ops.size());
  rec::sym.icent = icent;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j)
        rec::sym.irot[rec::irotidx(i, j, int(k) + 1, 1)] =
            i <= 3 && j <= 3 ? ops[k].r[i - 1][j - 1] : (i == j ? 1 : 0);
    for (int i = 1; i <= 3; ++i) rec::sym.trn[rec::trnidx(i, int(k) + 1, 1)] = float(ops[k].t[i - 1]);
  }
  std::int32_t hmax[6] = {n[0], n[1], n[2], 1, 1, 1};
  fo::setng(hmax);
  fo::calmm(hmax, 3);
  fo::setitt(hmax);
  fo::setindfindx();
  fo::setindxindx();
  rec::cvol.vol = 1000.0f;
  rec::cplt.iplot = 4;
}

// Gaussian atoms (B = 8 A^2) at atoms and their images under the group
// (ops, with the centre when centric), in a 10 A cube, sampled on the grid
// n: the structure factors of that map (so that a positive map on the grid
// fits them) for one reflection of each class of equivalents and Friedel
// mates out to |h| <= 3, sigma 2 % + 0.05, with noise of half that sigma (a
// fixed rng start). Returns them and F(000).
std::vector<Obs> modeldata(const int n[3], const std::vector<Op>& ops, bool centric,
                           double& f000) {
  const double at[3][4] = {{0.11, 0.23, 0.31, 7.0}, {0.37, 0.14, 0.06, 6.0}, {0.26, 0.43, 0.17, 5.0}};
  const double bf = 8.0;
  std::vector<Op> all = ops;
  if (centric)
    for (const Op& o : ops) {
      Op q = o;
      for (int i = 0; i < 3; ++i) {
        q.t[i] = -o.t[i];
        for (int j = 0; j < 3; ++j) q.r[i][j] = -o.r[i][j];
      }
      all.push_back(q);
    }
  const int nt = n[0] * n[1] * n[2];
  std::vector<double> rho(nt, 0.0);
  const double peak = std::pow(4.0 * M_PI / bf, 1.5);
  for (int j = 0; j < nt; ++j) {
    const int x[3] = {j % n[0], j / n[0] % n[1], j / (n[0] * n[1])};
    for (const auto& a : at)
      for (const Op& o : all) {
        double r2 = 0.0;
        for (int i = 0; i < 3; ++i) {
          double y = o.t[i];
          for (int k = 0; k < 3; ++k) y += o.r[i][k] * a[k];
          const double d = std::remainder(double(x[i]) / n[i] - y, 1.0);
          r2 += 100.0 * d * d;
        }
        rho[j] += a[3] * peak * std::exp(-4.0 * M_PI * M_PI * r2 / bf);
      }
  }
  std::mt19937 rng(4321);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<Obs> out;
  auto hr = [](const int* h, const Op& o, int* g) {
    for (int j = 0; j < 3; ++j) g[j] = h[0] * o.r[0][j] + h[1] * o.r[1][j] + h[2] * o.r[2][j];
  };
  f000 = 0.0;
  for (double r : rho) f000 += r * 1000.0 / nt;
  for (int h0 = -3; h0 <= 3; ++h0)
    for (int h1 = -3; h1 <= 3; ++h1)
      for (int h2 = -3; h2 <= 3; ++h2) {
        const int h[3] = {h0, h1, h2};
        const int hh = h0 * h0 + h1 * h1 + h2 * h2;
        if (hh == 0 || hh > 9) continue;
        // One of each class: h itself the largest of h R and -h R.
        bool first = true;
        for (const Op& o : all) {
          int g[3];
          hr(h, o, g);
          const auto me = std::make_tuple(h0, h1, h2);
          if (std::make_tuple(g[0], g[1], g[2]) > me || std::make_tuple(-g[0], -g[1], -g[2]) > me)
            first = false;
        }
        if (!first) continue;
        double fa = 0.0, fb = 0.0;
        for (int j = 0; j < nt; ++j) {
          const int x[3] = {j % n[0], j / n[0] % n[1], j / (n[0] * n[1])};
          double ph = 0.0;
          for (int i = 0; i < 3; ++i) ph += double(h[i]) * x[i] / n[i];
          fa += rho[j] * 1000.0 / nt * std::cos(2.0 * M_PI * ph);
          fb -= rho[j] * 1000.0 / nt * std::sin(2.0 * M_PI * ph);
        }
        const double f = std::hypot(fa, fb);
        if (f < 1e-6 * f000) continue;  // a systematic absence
        const double s = 0.02 * f + 0.05;
        out.push_back({{h0, h1, h2}, fa + 0.5 * s * gauss(rng),
                       centric ? 0.0 : fb + 0.5 * s * gauss(rng), s});
      }
  return out;
}

struct Case {
  const char* name;
  int n[3];
  std::vector<Op> ops;
  bool centric;
};

}  // namespace

TEST(Entropy, TheMapIsTheIndependentOptimum) {
  const Op e{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
  const std::vector<Case> cases = {
      {"P1", {12, 12, 12}, {e}, false},
      {"P-1", {12, 12, 12}, {e}, true},
      {"P4_1", {12, 12, 16},
       {e, {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0.25}},
        {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0.5}},
        {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {0, 0, 0.75}}},
       false},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    double f000 = 0.0;
    const std::vector<Obs> obs = modeldata(cs.n, cs.ops, cs.centric, f000);
    std::vector<Op> dense = cs.ops;
    if (cs.centric) dense.push_back({{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}});
    const Optimum opt = denseoptimum(cs.n, 1000.0, f000, dense, obs, 1.0);
    ASSERT_NEAR(opt.c2, 1.0, 1e-9);
    ASSERT_LT(opt.residual, 1e-16);

    groupgrid(cs.n, cs.ops, cs.centric ? 1 : 0);
    for (const Obs& o : obs) add(o.h[0], o.h[1], o.h[2], float(o.a), float(o.b), float(o.sig));
    done(float(f000));
    mem::EntropySettings s;
    s.maxiter = 200;
    mem::EntropyOutcome out;
    const std::vector<float> m = run(float(f000), s, &out);
    EXPECT_EQ(out.end, mem::Ending::target);
    // P1 14, P-1 14, P4_1 34 iterations: the last ones buy the point by
    // point agreement below.
    EXPECT_LE(out.iterations, 60);
    double top = 0.0, dmax = 0.0, lnmax = 0.0, entropy = 0.0;
    const double p = f000 / 1000.0;
    for (int z = 0; z < cs.n[2]; ++z)
      for (int y = 0; y < cs.n[1]; ++y)
        for (int x = 0; x < cs.n[0]; ++x) {
          const std::int32_t g[6] = {x, y, z, 0, 0, 0};
          const double r = m[fo::getxyztoj(g)], ro = opt.rho[x + cs.n[0] * (y + cs.n[1] * z)];
          top = std::max(top, ro);
          dmax = std::max(dmax, std::fabs(r - ro));
          lnmax = std::max(lnmax, std::fabs(std::log(r / ro)));
          if (r > 0.0) entropy -= r * std::log(r / p);
        }
    EXPECT_LE(std::fabs(entropy - opt.entropy), 1e-4 * std::fabs(opt.entropy));
    EXPECT_LE(dmax, 1e-3 * top);
    // Point by point (P1 1.5e-4, P-1 5.2e-4, P4_1 8.4e-5), the lowest
    // densities included.
    EXPECT_LE(lnmax, 1e-3);

  }
}

namespace {

// Records a run on types must neither read nor write: fresh, then set to
// values no run would hold.
void poison() {
  rec::reset_control();
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_mem();
  rec::cdim.idm = 4;
  rec::sym.nsymo = 3;
  rec::sym.icent = 1;
  rec::cvol.vol = std::numeric_limits<float>::quiet_NaN();
  rec::cnind.nind = 7;
  rec::abcdri0.ntx0 = 5;
  rec::tofofc.f000 = -1.0f;
  rec::cdmx.dmin = rec::cdmx.dmax = std::numeric_limits<float>::quiet_NaN();
}

struct Counted : mem::EntropyObserver {
  int kept = 0, all = 0;
  void cycle(std::int64_t, double, const mem::Figures&, bool k) override {
    ++all;
    kept += k ? 1 : 0;
  }
};

}  // namespace

// The solver on values built by hand (P-1, from the prior) or taken from
// the records of a group with screw axes (P4_1, from a map), run with every
// record reset and poisoned: the same map, figures, cycle lines and verdict
// as the run's call on the records, bit for bit, and the records left as
// they were.
TEST(Entropy, OnTypedDataTheSolverReadsNoRecordAndGivesTheRunsMap) {
  const Op e{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
  const std::vector<Op> p41 = {e, {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0.25}},
                               {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0.5}},
                               {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {0, 0, 0.75}}};
  for (bool byhand : {true, false}) {
    SCOPED_TRACE(byhand ? "P-1 by hand" : "P4_1 from the records");
    const int n[3] = {12, 12, byhand ? 12 : 16};
    const std::vector<Op> ops = byhand ? std::vector<Op>{e} : p41;
    double f000 = 0.0;
    const std::vector<Obs> obs = modeldata(n, ops, byhand, f000);
    groupgrid(n, ops, byhand ? 1 : 0);
    for (const Obs& o : obs) add(o.h[0], o.h[1], o.h[2], float(o.a), float(o.b), float(o.sig));
    done(float(f000));
    fo::MapData d;
    if (byhand) {
      d = ssmem::testsupport::identitydata(n[0], n[1], n[2], 1000.0f, 1);
      for (const Obs& o : obs) {
        const std::int32_t h[6] = {o.h[0], o.h[1], o.h[2], 0, 0, 0};
        d.obs.j.push_back(d.grid.hkltoj(h));
        d.obs.a.push_back(float(o.a));
        d.obs.b.push_back(float(o.b));
        d.obs.sig.push_back(float(o.sig));
      }
      d.obs.f000 = float(f000);
    } else {
      d = fo::mapdataofrecords();
    }
    // The map the run holds before the solver: uniform (P-1), or a
    // positive map to start from (P4_1).
    float f0 = float(f000), c2 = 0, rf = 0, rw = 0;
    mem::initcr0(f0);
    mem::EntropySettings s;
    s.maxiter = 60;
    s.startfromprior = byhand;
    for (std::int32_t k = 0; !byhand && k < rec::abcdri0.ntx0; ++k)
      rec::abcdri0.xr0[k] *= 1.0f + 0.3f * std::sin(0.7f * float(k));
    const std::vector<float> start(rec::abcdri0.xr0.begin(),
                                   rec::abcdri0.xr0.begin() + rec::abcdri0.ntx0);
    std::ostringstream runlisting;
    ssmem::textio::setlisting(&runlisting);
    const mem::EntropyOutcome r = mem::entropyloop(f0, c2, rf, rw, s);
    ssmem::textio::setlisting(nullptr);
    ASSERT_EQ(r.end, mem::Ending::target);
    const std::vector<float> xr0(rec::abcdri0.xr0.begin(),
                                 rec::abcdri0.xr0.begin() + rec::abcdri0.ntx0);

    poison();
    s.start = start;
    mem::EntropyWork work;
    std::ostringstream os;
    Counted seen;
    const mem::EntropyOutcome t = mem::entropy(d, s, work, os, seen);
    EXPECT_EQ(os.str(), runlisting.str());
    EXPECT_EQ(t.xr0, xr0);
    EXPECT_EQ(t.figures.c2, c2);
    EXPECT_EQ(t.figures.rfact, rf);
    EXPECT_EQ(t.figures.rwfact, rw);
    EXPECT_EQ(t.iterations, r.iterations);
    EXPECT_EQ(seen.all, r.iterations);
    EXPECT_EQ(mem::verdicttext(t.verdict), mem::verdicttext(r.verdict));
    EXPECT_EQ(rec::cnind.nind, 7);
    EXPECT_EQ(rec::abcdri0.ntx0, 5);
    EXPECT_TRUE(rec::abcdri0.xr0.empty());
    EXPECT_TRUE(std::isnan(rec::cdmx.dmin));
    EXPECT_FALSE(rec::cverdict.set);
    // Again in the same work arrays: the same map.
    std::ostringstream again;
    EXPECT_EQ(mem::entropy(d, s, work, again, seen).xr0, xr0);
  }
}
