// The entropy solver: a truncated Newton method on the dual of maximum
// entropy under chi-square at most the target.
//
// The primal problem, on the symmetry-independent points k (rho(k) stands
// for m(k) grid points, the prior p(k) is scaled to F(000)):
//   maximise S = -sum_k m(k) [rho ln(rho/p) - rho + p]
//   subject to (V/nt) sum_k m(k) rho(k) = F(000)
//   and chi-square C = (1/nind) sum_i |Fo - Fc|^2 / sigma^2 <= target,
// Fc = A rho the structure factors at the observed reflections. By convex
// duality the maximum is the map
//   rho(mu) = K p exp(t(mu)) / sum_k m p exp(t),  K = F(000) nt / V,
// where t = A' mu is the Fourier synthesis of one multiplier mu(i) per
// observed reflection (spread over the group like the data), and mu
// minimises the convex dual
//   D(mu) = K ln sum_k m p exp(t) - mu.Fo + root ||sigma mu||,
//   root = sqrt(nind target),
// whose gradient is Fc(rho(mu)) - Fo + sigma^2 mu / lambda with
// lambda = ||sigma mu|| / root (Agmon, Alhassid and Levine, J. Comput.
// Phys. 30 (1979) 250). Where it vanishes mu = lambda (Fo - Fc) / sigma^2,
// the classic MEM form of the map, and C = target exactly: the multiplier
// of chi-square comes out of mu, with no outer loop on lambda to re-aim
// from points not yet solved.
//
// D is minimised by a truncated Newton method: each iteration takes at
// most five products of the dual's curvature H = A diag(rho) A' (less the
// normalisation's rank-one part) + sigma^2/lambda (less the penalty's
// radial part) with a vector (one synthesis and one set of structure
// factors each) in preconditioned conjugate gradients, then evaluates the
// dual along the step: the synthesis of the step (the sum of the
// products' own) moves the exponent, so that the dual's value at any
// length of it is a pass over the points, and only the step kept is
// transformed: at most five and a half transform pairs per iteration. The
// preconditioner is limited-memory BFGS built on the exact curvature pairs
// of the last conjugate-gradient steps over the approximate diagonal
// (V/nt) F(000) kappa(i) + sigma(i)^2 / lambda (Morales and Nocedal, SIAM
// J. Optim. 10 (2000) 1079): the Hessian changes little from one iteration
// to the next, so what one inner solve learnt about it speeds up the next;
// when lambda moves, the stored pairs move with the penalty's sigma^2 /
// lambda. A Levenberg damping of the diagonal, raised when a step fails and
// lowered when the quadratic model predicts the dual's change well, and a
// distance limit on the map's move (sum of (d rho)^2 / rho at most 16
// times F(000): a guard against wild trial maps, wide enough that a step
// the model predicts well is not refused for its length), keep each step
// where the model holds; a step refused costs no transform, a failed
// iteration the step's synthesis, and leaves the map as it was. Near the solution the dual's
// change drowns in the rounding of the float32 structure factors; there a
// step is kept when it lowers the gradient. The run ends when the problem
// is solved (|C - target| at most 1e-5 of the target and the dual's
// gradient, as a chi-square, at most 1e-8 of C), when the prior itself
// fits (lambda 0), at the floor (the lowest C above the target and not 1 %
// lower, nor half its distance from the target lower, over ten iterations
// in which lambda grew to the largest yet: no positive map on the grid
// fits), at the iteration limit, after twenty failed steps in a row, or on
// an interrupt.
#include "mem/entropy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "control/interrupt.h"
#include "control/progress.h"
#include "control/reader.h"
#include "control/run.h"
#include "control/stop.h"
#include "crystal/symmetry.h"
#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/mapfile.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "mem/update.h"
#include "mem/verdict.h"
#include "numeric/large.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace ssmem::mem {

namespace rec = ssmem::records;
using textio::item;

namespace {

using Vec = std::vector<double>;

// Structure factors at the observed reflections (one per cfobs entry).
struct Sf {
  std::vector<float> a, b;
};

// Constants of the method.
constexpr double kDistance = 16.0;    // the map's move per iteration at most (see below)
constexpr int kMemory = 60;           // curvature pairs kept for the preconditioner, at most
constexpr int kMemoryLeast = 30;      // (see memorysize)
constexpr int kProducts = 5;          // curvature products per iteration (one evaluation besides)
constexpr int kTrials = 6;            // steps tried per iteration (each a pass over the points)
constexpr double kCgTol = 1e-4;       // conjugate gradients stop at this share of the first residual
constexpr double kAccept = 1e-4;      // a step must achieve this share of the model's decrease
constexpr double kDampStart = 0.1, kDampMin = 1e-4, kDampMax = 1e8, kDampUp = 4.0;
constexpr double kTolC = 1e-5;        // solved: |C - target| at most this share of the target
constexpr double kTolG = 1e-8;        // solved: the dual's gradient (chi-square) at most this share of C
constexpr double kNoise = 1e-6;       // the dual's change below this share of it: rounding
constexpr double kStartFloor = 1e-6;  // floor of a starting map's zeros, over the mean density
constexpr int kFloorSpan = 10;        // the floor: C fallen by less than kFloorDrop over this many
constexpr double kFloorDrop = 0.01;   // iterations at the largest lambda tried (or by less than
                                      // half its distance from the target, when that is smaller)
constexpr int kStall = 20;            // iterations without progress that end the run

// The problem's fixed parts: multiplicities, reflection weights, and the
// transforms between independent points and observed reflections, on the
// data and in the work arrays the caller gives.
class Problem {
 public:
  Problem(const fourier::MapData& d, EntropyWork& work) : D(d), W(work) {
    const fourier::GridGeometry& g = d.grid;
    ntx0 = d.points.ntx0();
    nind = d.obs.nind();
    nt = g.nt();
    vol = g.vol;
    const std::size_t nh = 2 * std::size_t(fourier::halfsize(g.hmax.data(), g.idm));
    if (W.w.half.size() != nh) numeric::resizelarge(W.w.half, nh);
    if (W.w.map.size() < std::size_t(nt)) numeric::resizelarge(W.w.map, std::size_t(nt));
    W.points.resize(std::size_t(ntx0));
    // Multiplicities: the independent point each grid point takes its
    // value from in the expansion.
    orbit = fourier::orbitsof(g, d.sym, d.points);
    mult.assign(ntx0, 0.0);
    for (std::int32_t j = 0; j < nt; ++j)
      if (orbit[j] >= 0) mult[orbit[j]] += 1.0;
    identity = ntx0 == nt;
    for (std::int32_t j = 0; identity && j < nt; ++j) identity = orbit[j] == j;
    summult = 0.0;
    for (double m : mult) summult += m;
    // Per reflection: sigma^2, the number of distinct images the spread
    // writes, and whether -h is one of them (then the synthesis holds the
    // Friedel pair; otherwise only the real part of one term); where its
    // structure factor lies in the half spectrum.
    const std::int32_t nsymo = d.sym.nsymo(), icent = d.sym.icent;
    const fourier::Observations& o = d.obs;
    const fourier::Mirror mirror(g);
    sig2.resize(nind);
    norb.resize(nind);
    kappa.resize(nind);
    at.resize(nind);
    conj.resize(nind);
    std::vector<std::int32_t> seen;
    for (std::int32_t i = 0; i < nind; ++i) {
      const double s = o.sig[i];
      sig2[i] = s * s;
      std::int32_t h[6], hr[6], hm[6];
      g.itohkl(o.j[i], h);
      for (int c = 0; c < 6; ++c) hm[c] = -h[c];
      const std::int32_t jm = g.hkltoj(hm);
      seen.clear();
      for (std::int32_t n = 1; n <= nsymo; ++n)
        for (std::int32_t q = 0; q <= icent; ++q) {
          d.sym.hr(h, hr, n, q, g.idm);
          seen.push_back(g.hkltoj(hr));
        }
      std::sort(seen.begin(), seen.end());
      seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
      norb[i] = double(std::max<std::size_t>(seen.size(), 1));
      const bool pair = std::binary_search(seen.begin(), seen.end(), jm);
      kappa[i] = (pair ? 1.0 : 0.5) / norb[i];
      if (o.j[i] == 0) kappa[i] = 0.0;  // F(000): fixed by the normalisation
      bool cj = false;
      at[i] = mirror.half(o.j[i], cj);
      conj[i] = cj;
    }
    bzero = icent != 0;
    sfscale = g.vol / float(nt);
  }

  // The values at the independent points a transform works on.
  float* points() const { return W.points.data(); }
  // The values in points() handed over to into, points() then another
  // array: two arrays, allocated once, take turns across the calls.
  void hold(std::vector<float>& into) const {
    into.swap(W.points);
    if (W.points.size() != std::size_t(ntx0)) W.points.resize(std::size_t(ntx0));
  }
  const fourier::Observations& obs() const { return D.obs; }
  bool centric() const { return D.sym.icent != 0; }

  // The structure factors of a density (no negative value) at the observed
  // reflections.
  void density(const std::vector<float>& rho, Sf& out) const {
    if (identity) {
      ofpoints(rho.data(), out);
      return;
    }
    expand(rho.data());
    ofpoints(W.w.map.data(), out);
  }

  // When every grid point is its own independent point (P1) the grid is
  // the list of points: any function of them, negative values and all, is
  // transformed where it lies, with no expansion and no lift. Otherwise v
  // is the whole grid.
  void ofpoints(const float* v, Sf& out) const {
    const fourier::GridGeometry& g = D.grid;
    fourier::rfftf(v, W.w.half.data(), g.hmax.data(), g.idm);
    take(out);
  }

  // The structure factors of any function on the independent points: the
  // expansion refuses negative values, so the function is lifted by a
  // constant, which changes F(000) alone, and F(000) is put right after.
  void function(const Vec& v, Sf& out) const {
    double lo = 0.0;
    for (double x : v) lo = std::min(lo, x);
    const double c = -lo;
    float* xr0 = points();
    for (std::int32_t k = 0; k < ntx0; ++k) xr0[k] = float(v[k] + c);
    lifted(c, out);
  }

  // The structure factors of the function in points(), lifted there by c.
  void lifted(double c, Sf& out) const {
    expand(points());
    ofpoints(W.w.map.data(), out);
    if (c != 0.0) {
      const float f000 = float(c * vol * summult / double(nt));
      for (std::int32_t i = 0; i < nind; ++i)
        if (D.obs.j[i] == 0) out.a[i] -= f000;
    }
  }

  // The synthesis t = A' mu at the independent points: the coefficients
  // mu(i)/norb(i) spread over the group like the observed structure
  // factors (sethalf), transformed and scaled by V^2/nt, so that sum over
  // the grid of rho t = mu.(A rho) for a symmetric rho.
  void synthesis(const Vec& mu, Vec& t) const {
    const double s = spread(mu);
    t.resize(ntx0);
    const float* p = points();
    for (std::int32_t k = 0; k < ntx0; ++k) t[k] = s * p[k];
  }

  // The synthesis left in points() (float), to be multiplied by the scale
  // returned: the callers fold the scaling into their own passes.
  double spread(const Vec& mu) const {
    // Held between calls: allocating them every call costs as much as a
    // transform on grids with many reflections.
    Sf& coef = coefs;
    coef.a.resize(nind);
    coef.b.resize(nind);
    for (std::int32_t i = 0; i < nind; ++i) {
      coef.a[i] = float(mu[i] / norb[i]);
      coef.b[i] = float(mu[nind + i] / norb[i]);
    }
    const fourier::GridGeometry& g = D.grid;
    fourier::sethalf(g, D.sym, D.obs.j, W.w.half.data(), 0.0f, coef.a, coef.b, false,
                     W.w.images);
    fourier::rfftb(W.w.half.data(), W.w.map.data(), g.hmax.data(), g.idm);
    const float s = 1.0f / g.vol;
    const float* map = W.w.map.data();
    const std::int32_t* indx = D.points.indx.data();
    float* p = points();
    for (std::int32_t k = 0; k < ntx0; ++k) p[k] = map[indx[k]] * s;
    return vol * vol / double(nt);
  }

  // c2 as the R-factor listing gives it: the mean of |Fo - Fc|^2 / sigma^2.
  double chi2(const Sf& fc) const {
    double s = 0.0;
    for (std::int32_t i = 0; i < nind; ++i) {
      const double da = double(D.obs.a[i]) - fc.a[i];
      const double db = double(D.obs.b[i]) - fc.b[i];
      s += (da * da + db * db) / sig2[i];
    }
    return s / nind;
  }

  // f(m) with m the multiplicities at the points, or in P1 with m(k) = 1
  // known to the compiler: no array of ones read in the passes.
  template <class F>
  decltype(auto) withmult(F f) const {
    const double* mp = mult.data();
    if (identity) return f([](std::int32_t) { return 1.0; });
    return f([mp](std::int32_t k) { return mp[k]; });
  }

  std::int32_t ntx0 = 0, nind = 0, nt = 0;
  bool identity = false;  // every grid point its own independent point
  double vol = 0.0, summult = 0.0;
  std::vector<std::int32_t> orbit;  // independent point of each grid point (-1: none)
  Vec mult;                         // grid points per independent point
  Vec sig2, norb, kappa;            // per reflection

 private:
  const fourier::MapData& D;
  EntropyWork& W;
  std::vector<std::int64_t> at;  // where each structure factor lies in the half spectrum
  std::vector<char> conj;        // there as that of -h
  bool bzero = false;            // B is 0 (centrosymmetric)
  float sfscale = 1.0f;          // V/nt: the half spectrum's scale
  mutable Sf coefs;  // the synthesis' coefficients

  // The map v (at the independent points) over the whole grid.
  void expand(const float* v) const {
    float* map = W.w.map.data();
    const std::int32_t* orb = orbit.data();
    numeric::parallelrange(nt, 1 << 16, [&](std::int64_t j0, std::int64_t j1) {
      for (std::int64_t j = j0; j < j1; ++j) map[j] = orb[j] >= 0 ? v[orb[j]] : 0.0f;
    });
  }

  // The structure factors kept in the half spectrum at the observed
  // reflections.
  void take(Sf& out) const {
    out.a.resize(nind);
    out.b.resize(nind);
    const float* hc = W.w.half.data();
    const float s = sfscale;
    numeric::parallelrange(nind, 4096, [&](std::int64_t i0, std::int64_t i1) {
      for (std::int64_t i = i0; i < i1; ++i) {
        const std::int64_t k = at[i];
        const float b = bzero ? 0.0f : conj[i] ? -hc[2 * k + 1] : hc[2 * k + 1];
        out.a[i] = hc[2 * k] * s;
        out.b[i] = b * s;
      }
    });
  }
};

// One evaluation of the dual.
struct Point {
  Vec mu;                  // multipliers: a parts, then b parts
  Vec t;                   // the exponent A' mu + ln p at the independent points
  std::vector<float> rho;  // the map
  Sf fc;                   // its structure factors
  Vec g;                   // the dual's gradient
  double C = 0.0;          // chi-square of the map
  double Dbase = 0.0, D = 0.0;
  double lambda = 0.0;     // the multiplier of chi-square it implies
};

// What the end of a run reads of an iterate it may go back to: the map, its
// structure factors, the gradient and the figures; not the exponent nor the
// multipliers, the bulk of a copy made on every iteration that lowers c2.
void keep(const Point& x, Point& best) {
  best.rho = x.rho;
  best.fc = x.fc;
  best.g = x.g;
  best.C = x.C;
  best.Dbase = x.Dbase;
  best.D = x.D;
  best.lambda = x.lambda;
}

class Dual {
 public:
  Dual(const Problem& p, const Vec& lnprior, double f0, double target)
      : P(p), lnp(lnprior), f0(f0), root(std::sqrt(target * p.nind)) {}

  // One evaluation at x.mu: the exponent t = A' mu + ln p (one
  // synthesis), the map and its structure factors (one set).
  void evaluate(Point& x) const {
    const double sc = P.spread(x.mu);
    const std::int32_t n = P.ntx0;
    const float* xr0 = P.points();
    x.t.resize(n);
    for (std::int32_t k = 0; k < n; ++k) x.t[k] = sc * xr0[k] + lnp[k];
    mapof(x);
    finish(x);
  }

  // The synthesis A' d of a direction at the independent points.
  void direction(const Vec& d, Vec& dt) const {
    const double sc = P.spread(d);
    const std::int32_t n = P.ntx0;
    const float* xr0 = P.points();
    dt.resize(n);
    for (std::int32_t k = 0; k < n; ++k) dt[k] = sc * xr0[k];
  }

  // The point x + a d, its exponent moved along the synthesis dt of d: the
  // map, the dual's value and lambda with no transform (the structure
  // factors and the gradient wait for finish), so that a step refused
  // costs a pass over the points and no transform.
  void along(const Point& x, const Vec& d, const Vec& dt, double a, Point& y) const {
    const std::size_t nv = x.mu.size();
    y.mu.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) y.mu[i] = x.mu[i] + a * d[i];
    const std::int32_t n = P.ntx0;
    y.t.resize(n);
    double tmax = -std::numeric_limits<double>::infinity();
    for (std::int32_t k = 0; k < n; ++k) {
      y.t[k] = x.t[k] + a * dt[k];
      tmax = std::max(tmax, y.t[k]);
    }
    mapof(y, tmax);
  }

  // The map of the exponent x.t normalised to F(000), the dual's value and
  // the lambda x.mu implies.
  void mapof(Point& x) const {
    double tmax = -std::numeric_limits<double>::infinity();
    for (double v : x.t) tmax = std::max(tmax, v);
    mapof(x, tmax);
  }

  // The same with the greatest exponent tmax known. The shift, the
  // exponential and the sum go block by block, each block still in the
  // cache for the next; the sum keeps the order of the points.
  void mapof(Point& x, double tmax) const {
    Vec& e = scratch;
    const std::int32_t n = P.ntx0;
    e.resize(n);
    constexpr std::int32_t kBlock = 2048;
    const double z = P.withmult([&](auto mult) {
      double z = 0.0;
      for (std::int32_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::int32_t k1 = std::min(n, k0 + kBlock);
        for (std::int32_t k = k0; k < k1; ++k) e[k] = x.t[k] - tmax;
        expdoubles(e.data() + k0, e.data() + k0, k1 - k0);
        for (std::int32_t k = k0; k < k1; ++k) z += mult(k) * e[k];
      }
      return z;
    });
    const double s = f0 * double(P.nt) / (P.vol * z);
    {
      const double K = f0 * double(P.nt) / P.vol;
      double dv = K * (tmax + std::log(z));
      const std::int32_t m = P.nind;
      for (std::int32_t i = 0; i < m; ++i)
        dv += -x.mu[i] * P.obs().a[i] - x.mu[m + i] * P.obs().b[i];
      x.Dbase = dv;
    }
    x.rho.resize(n);
    for (std::int32_t k = 0; k < n; ++k) x.rho[k] = float(s * e[k]);
    penalty(x);
  }

  // The structure factors of the map held, its chi-square and the dual's
  // gradient (one transform).
  void finish(Point& x) const {
    P.density(x.rho, x.fc);
    x.C = P.chi2(x.fc);
    gradient(x);
  }

  // The penalty root ||sigma mu|| and the lambda = ||sigma mu|| / root it
  // implies; at mu = 0 (the prior) the penalty contributes nothing.
  void penalty(Point& x) const {
    const std::int32_t m = P.nind;
    double pen = 0.0;
    for (std::int32_t i = 0; i < m; ++i)
      pen += P.sig2[i] * (x.mu[i] * x.mu[i] + x.mu[m + i] * x.mu[m + i]);
    const double norm = std::sqrt(pen);
    x.D = x.Dbase + root * norm;
    x.lambda = norm / root;
  }

  // The gradient for the map held (no transform).
  void gradient(Point& x) const {
    const std::int32_t m = P.nind;
    x.g.resize(2 * m);
    const double il = x.lambda > 0.0 ? 1.0 / x.lambda : 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
      x.g[i] = double(x.fc.a[i]) - P.obs().a[i] + P.sig2[i] * x.mu[i] * il;
      x.g[m + i] = double(x.fc.b[i]) - P.obs().b[i] + P.sig2[i] * x.mu[m + i] * il;
    }
  }

  // The dual's curvature along v at the map of x: A d(rho) + sigma^2 v /
  // lambda, d(rho) = rho (t - <t>) with t = A' v and <t> its mean weighted
  // by the map; one synthesis and one set of structure factors.
  // The synthesis A' v itself is kept, as the float values in tv times
  // the scale sc (sc * tv[k] is the synthesis at k), so that the step, a
  // sum of the directions, has its synthesis without a transform of its
  // own, and no array of doubles is written per product.
  void curvature(const Point& x, const Vec& v, Vec& hv, std::vector<float>& tv,
                 double& sc) const {
    // Passes over the points: the map's mean of the synthesis, the product
    // (and its least value), the product lifted into xr0 (in P1 the
    // product goes straight to the transform).
    Vec& t = scratch;
    sc = P.spread(v);
    P.hold(tv);
    const std::int32_t n = P.ntx0, m = P.nind;
    float* xr0 = P.points();
    const float* syn = tv.data();
    const float* rho = x.rho.data();
    double sr = 0.0, st = 0.0;
    P.withmult([&](auto mult) {
      for (std::int32_t k = 0; k < n; ++k) {
        const double tk = sc * syn[k];
        sr += mult(k) * rho[k];
        st += mult(k) * rho[k] * tk;
      }
    });
    const double tbar = sr > 0.0 ? st / sr : 0.0;
    Sf& f = sfscratch;
    if (P.identity) {
      for (std::int32_t k = 0; k < n; ++k) xr0[k] = float(rho[k] * (sc * syn[k] - tbar));
      P.ofpoints(xr0, f);
    } else {
      t.resize(n);
      double lo = 0.0;
      for (std::int32_t k = 0; k < n; ++k) {
        t[k] = rho[k] * (sc * syn[k] - tbar);
        lo = std::min(lo, t[k]);
      }
      const double c = -lo;
      for (std::int32_t k = 0; k < n; ++k) xr0[k] = float(t[k] + c);
      P.lifted(c, f);
    }
    // The penalty's curvature: sigma^2 / lambda less its radial part
    // (sigma^2 mu)(sigma^2 mu)' / (lambda ||sigma mu||^2).
    const double lambda = x.lambda;
    double smv = 0.0, pen = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
      smv += P.sig2[i] * (x.mu[i] * v[i] + x.mu[m + i] * v[m + i]);
      pen += P.sig2[i] * (x.mu[i] * x.mu[i] + x.mu[m + i] * x.mu[m + i]);
    }
    const double il = lambda > 0.0 ? 1.0 / lambda : 0.0;
    const double rad = pen > 0.0 ? il * smv / pen : 0.0;
    hv.resize(2 * m);
    for (std::int32_t i = 0; i < m; ++i) {
      hv[i] = (P.obs().j[i] == 0 ? 0.0 : double(f.a[i])) +
              P.sig2[i] * (v[i] * il - x.mu[i] * rad);
      hv[m + i] = double(f.b[i]) + P.sig2[i] * (v[m + i] * il - x.mu[m + i] * rad);
    }
  }

  // The chi-square of the gradient: how far the map is from the solution
  // for this lambda, in the units of C.
  double residual(const Point& x) const {
    const std::int32_t m = P.nind;
    double s = 0.0;
    for (std::int32_t i = 0; i < m; ++i)
      s += (x.g[i] * x.g[i] + x.g[m + i] * x.g[m + i]) / P.sig2[i];
    return s / m;
  }

  // The approximate diagonal of the dual's curvature.
  void diagonal(double lambda, Vec& d) const {
    const std::int32_t m = P.nind;
    const double j = P.vol / double(P.nt) * f0;
    const bool centric = P.centric();
    d.resize(2 * m);
    for (std::int32_t i = 0; i < m; ++i) {
      d[i] = j * P.kappa[i] + P.sig2[i] / lambda;
      d[m + i] = (centric ? 0.0 : j * P.kappa[i]) + P.sig2[i] / lambda;
    }
  }

 private:
  const Problem& P;
  const Vec& lnp;
  double f0;
  double root;           // sqrt(nind target): the bound on nind C, as a norm
  mutable Vec scratch;   // a synthesis at the independent points
  mutable Sf sfscratch;  // structure factors of a function
};

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The limited-memory BFGS inverse over the diagonal dg, built on exact
// curvature pairs (q, H q) of earlier conjugate-gradient steps (Morales and
// Nocedal, SIAM J. Optim. 10 (2000) 1079: pairs of the inner solve
// precondition the next). Its application reads every pair twice: the
// pairs are held in a ring whose slots are allocated once, and the two loops of the
// recursion are fused, each pass finishing one pair and starting the next.
class Memory {
 public:
  explicit Memory(int capacity) : s_(capacity), y_(capacity), rho_(capacity), al_(capacity) {}

  // Adds (s, y); the oldest pair makes room when the ring is full. A pair
  // without positive curvature is not kept.
  void add(const Vec& s, const Vec& y) {
    const int cap = int(s_.size());
    if (cap == 0) return;
    if (!buf_) {
      // One block for the whole ring, not cleared (every slot is written
      // before it is read): a block this size comes in huge pages, where
      // a slot each would fault in page by page.
      buf_ = std::make_unique_for_overwrite<double[]>(2 * std::size_t(cap) * s.size());
      for (int q = 0; q < cap; ++q) {
        s_[q] = buf_.get() + 2 * std::size_t(q) * s.size();
        y_[q] = s_[q] + s.size();
      }
    }
    const int slot = (head_ + count_) % cap;
    double* ps = s_[slot];
    double* py = y_[slot];
    double sy = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      ps[i] = s[i];
      py[i] = y[i];
      sy += ps[i] * py[i];
    }
    if (!(sy > 0.0)) return;
    rho_[slot] = 1.0 / sy;
    if (count_ < cap) ++count_;
    else head_ = (head_ + 1) % cap;
  }

  // Every y moves by w (a diagonal) times its s: the curvature's quadratic
  // penalty term when lambda changes. Pairs that lose positive curvature
  // are dropped.
  void shift(const Vec& w) {
    const int cap = int(s_.size());
    int kept = 0;
    for (int q = 0; q < count_; ++q) {
      const int j = (head_ + q) % cap;
      double* ps = s_[j];
      double* py = y_[j];
      double sy = 0.0;
      for (std::size_t i = 0; i < w.size(); ++i) {
        py[i] += w[i] * ps[i];
        sy += ps[i] * py[i];
      }
      if (!(sy > 0.0)) continue;
      const int to = (head_ + kept) % cap;
      if (to != j) {
        std::swap(s_[to], s_[j]);
        std::swap(y_[to], y_[j]);
      }
      rho_[to] = 1.0 / sy;
      ++kept;
    }
    count_ = kept;
  }

  // z = M r (the two-loop recursion).
  void apply(const Vec& r, const Vec& dg, Vec& z) const {
    const std::size_t n = r.size();
    const int cap = int(s_.size());
    auto at = [&](int q) { return (head_ + q) % cap; };
    z.resize(n);
    if (count_ == 0) {
      for (std::size_t i = 0; i < n; ++i) z[i] = r[i] / dg[i];
      return;
    }
    double* zz = z.data();
    // Newest to oldest: al(j) = rho s(j).z, z -= al(j) y(j); the pass that
    // subtracts y(j) forms s(j-1).z, the last one divides by the diagonal
    // and forms y(oldest).z for the second loop.
    {
      const double* s0 = s_[at(count_ - 1)];
      double acc = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        zz[i] = r[i];
        acc += s0[i] * r[i];
      }
      al_[count_ - 1] = rho_[at(count_ - 1)] * acc;
    }
    double be = 0.0;
    for (int q = count_ - 1; q >= 0; --q) {
      const double* yq = y_[at(q)];
      const double a = al_[q];
      double acc = 0.0;
      if (q > 0) {
        const double* sn = s_[at(q - 1)];
        for (std::size_t i = 0; i < n; ++i) {
          zz[i] -= a * yq[i];
          acc += sn[i] * zz[i];
        }
        al_[q - 1] = rho_[at(q - 1)] * acc;
      } else {
        const double* y0 = y_[at(0)];
        for (std::size_t i = 0; i < n; ++i) {
          zz[i] = (zz[i] - a * yq[i]) / dg[i];
          acc += y0[i] * zz[i];
        }
        be = rho_[at(0)] * acc;
      }
    }
    // Oldest to newest: z += (al(j) - be(j)) s(j); the same pass forms
    // y(j+1).z.
    for (int q = 0; q < count_; ++q) {
      const double* sq = s_[at(q)];
      const double c = al_[q] - be;
      if (q + 1 < count_) {
        const double* yn = y_[at(q + 1)];
        double acc = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          zz[i] += c * sq[i];
          acc += yn[i] * zz[i];
        }
        be = rho_[at(q + 1)] * acc;
      } else {
        for (std::size_t i = 0; i < n; ++i) zz[i] += c * sq[i];
      }
    }
  }

 private:
  std::unique_ptr<double[]> buf_;
  std::vector<double*> s_, y_;  // the slots in buf_
  std::vector<double> rho_;
  mutable std::vector<double> al_;
  int head_ = 0, count_ = 0;
};

// The curvature pairs the preconditioner keeps. An application reads each
// pair twice (4 multipliers a reflection each time), a product transforms
// the grid: 60 pairs save a tenth of the transforms to c2 = 1 on 144^3 in
// Pm-3m (123 grid points a multiplier), but on 64^3 in P1 (9 a
// multiplier) the longer recursion costs more time than the products it
// saves. So nt / (4 nind) pairs, within 30 to 60.
int memorysize(std::int64_t nt, std::int64_t nind) {
  const std::int64_t per = nind > 0 ? nt / (4 * nind) : kMemory;
  return int(std::clamp<std::int64_t>(per, kMemoryLeast, kMemory));
}

void writeline(std::ostream& os, int ic, const Figures& f, float f0, float dmin, float dmax,
               float lam) {
  textio::wfmt(os, "(a,i3,a,e12.5,2(a,f8.5),a,f6.0,a,f9.5,a,f10.1,a,e10.3)",
               std::initializer_list<textio::Item>{
                   item("ic="), item(ic), item(" c2="), item(f.c2), item(" rfact="),
                   item(f.rfact), item(" rwfact="), item(f.rwfact), item(" f0="), item(f0),
                   item(" dmin="), item(dmin), item(" dmax="), item(dmax), item(" lam="),
                   item(lam)});
}

// A refusal of the data: its line on os, then the stop.
[[noreturn]] void refuse(std::ostream& os, const std::string& message) {
  textio::wfree(os, std::initializer_list<textio::Item>{item(message)});
  control::stop(control::Exit::refused, message);
}

}  // namespace

std::string priorproblem(const std::vector<float>& prior) {
  for (std::size_t j = 0; j < prior.size(); ++j) {
    if (std::isfinite(prior[j]) && prior[j] > 0.0f) continue;
    return "prior density must be positive and finite; at grid point " + std::to_string(j) +
           " it is " + std::to_string(prior[j]);
  }
  return "";
}

void checkprior(const std::vector<float>& prior) {
  const std::string why = priorproblem(prior);
  if (!why.empty()) stopmem(why);
}

std::vector<float> readprior(std::string_view name) {
  std::vector<float> p(std::size_t(fourier::getnt()));
  fourier::rdmapfile(name, p.data(), std::int32_t(p.size()));
  checkprior(p);
  return p;
}

EntropyOutcome entropy(const fourier::MapData& data, const EntropySettings& st, EntropyWork& work,
                       std::ostream& os, EntropyObserver& observer) {
  const float f0 = data.obs.f000;
  if (!(f0 > 0.0f)) refuse(os, "f000 should be positive for MEM");
  EntropyOutcome out;
  float& c2 = out.figures.c2;
  float& rfact = out.figures.rfact;
  float& rwfact = out.figures.rwfact;
  const Problem P(data, work);
  const fourier::Observations& obs = data.obs;
  // The R factors of the structure factors of x.
  const auto figures = [&](const Sf& fc) {
    fourier::rfactors(data.grid, obs, fc.a.data(), fc.b.data(), work.terms, os, c2, rfact,
                      rwfact);
  };
  const std::int32_t n = P.ntx0, m = P.nind;
  const double mean = double(f0) / P.vol;  // the mean density of the map

  // The prior at the independent points (orbit means of a grid); its scale
  // does not matter, the map is normalised to F(000).
  Vec lnp(n, 0.0);
  if (!st.prior.empty()) {
    std::fill(lnp.begin(), lnp.end(), 0.0);
    for (std::int32_t j = 0; j < P.nt; ++j)
      if (P.orbit[j] >= 0) lnp[P.orbit[j]] += st.prior[j];
    for (std::int32_t k = 0; k < n; ++k) lnp[k] = std::log(lnp[k] / P.mult[k]);
  }
  const Dual dual(P, lnp, f0, st.target);

  // The start: the prior (mu = 0), or the start map taken into the form of
  // the solution: mu from the Fourier coefficients of ln(map/prior) at the
  // observed reflections.
  Point x;
  x.mu.assign(2 * m, 0.0);
  if (!st.startfromprior) {
    if (st.start.size() != std::size_t(n))
      refuse(os, "the starting map has " + std::to_string(st.start.size()) + " values for " +
                     std::to_string(n) + " independent points");
    const float* x0 = st.start.data();
    for (std::int32_t k = 0; k < n; ++k)
      if (!std::isfinite(x0[k])) refuse(os, "the starting map holds a value that is not finite");
    for (std::int32_t k = 0; k < n; ++k) {
      if (!(x0[k] < 0.0f)) continue;
      std::int32_t xyz[6];
      data.grid.itoxyz(data.points.indx[k], xyz);
      textio::wfree(os, std::initializer_list<textio::Item>{item("x0="), item(x0[k])});
      textio::wfree(os, std::initializer_list<textio::Item>{
                            item("xyz="), item(xyz[0]), item(xyz[1]), item(xyz[2]),
                            item(xyz[3]), item(xyz[4]), item(xyz[5])});
      refuse(os, "electron density is negative");
    }
    Vec u(n);
    for (std::int32_t k = 0; k < n; ++k)
      u[k] = std::log(std::max(double(x0[k]), kStartFloor * mean)) - lnp[k];
    Sf uf;
    P.function(u, uf);
    const double s = double(P.nt) / (P.vol * P.vol);
    for (std::int32_t i = 0; i < m; ++i) {
      // Friedel pairs written by the spread carry the coefficient once for
      // both terms (kappa 1/norb), single terms twice (kappa 1/(2 norb)).
      const double c = P.kappa[i] > 0.0 ? 1.0 / (P.kappa[i]) : 0.0;
      x.mu[i] = s * c * uf.a[i];
      x.mu[m + i] = s * c * uf.b[i];
    }
  }

  // The start's figures; from the prior (mu = 0) the first multipliers
  // are lambda (Fo - Fc)/sigma^2 with lambda such that they move the
  // exponent by about 1 (the penalty's norm needs mu away from 0).
  dual.evaluate(x);
  // The prior itself fits the data to the target: the constraint is not
  // active and the prior (lambda 0) is the map of maximum entropy.
  bool priorfits = st.startfromprior && x.C <= st.target;
  if (!st.startfromprior) {
    Point p0;
    p0.mu.assign(2 * m, 0.0);
    dual.evaluate(p0);
    ++out.evaluations;
    priorfits = p0.C <= st.target;
    if (priorfits) x = std::move(p0);
  }
  figures(x.fc);
  out.c2start = c2;
  out.rfstart = rfact;
  out.rwstart = rwfact;
  if (st.startfromprior && !priorfits) {
    Vec r(2 * m);
    for (std::int32_t i = 0; i < m; ++i) {
      r[i] = (obs.a[i] - double(x.fc.a[i])) / P.sig2[i];
      r[m + i] = (obs.b[i] - double(x.fc.b[i])) / P.sig2[i];
    }
    Vec t;
    P.synthesis(r, t);
    double tm = 0.0;
    for (double v : t) tm = std::max(tm, std::fabs(v));
    const double lambda0 = tm > 0.0 ? 1.0 / tm : 1.0;
    for (std::size_t i = 0; i < r.size(); ++i) x.mu[i] = lambda0 * r[i];
    dual.evaluate(x);
    ++out.evaluations;
  }

  const double target = st.target;
  Vec dg, d, r, z, q, hq, w(2 * m), dt;
  std::vector<float> tq;  // a product's synthesis, over its scale tsc
  double tsc = 0.0;
  // Transforms of the grid besides the curvature products: syntheses of a
  // step and structure factors of the maps kept, half a pair each.
  int halves = 0;
  Memory mem(memorysize(P.nt, m));
  std::vector<Vec> fresh(2 * kProducts);  // this iteration's pairs, kept after its solve
  Point y;                            // the trial point, its storage reused
  double lambda = x.lambda;  // the lambda the diagonal and the stored pairs hold
  dual.diagonal(lambda, dg);
  double damp = kDampStart;  // Levenberg damping, in units of the diagonal
  int stall = 0;
  // The iterate of the lowest c2, needed only while no iterate has reached
  // the target (copied only then).
  Point best;
  keep(x, best);
  double bestC = x.C;
  // Per iteration: the lowest C so far and the largest lambda so far.
  struct Mark {
    double low, top;
  };
  std::vector<Mark> history;
  double top = x.lambda;
  double res = 0.0;
  // The extremes the cycle lines give until an iteration is kept: those of
  // the map the caller held before (the start), else of the first map.
  float dmin = 0.0f, dmax = 0.0f;
  if (!st.start.empty())
    fourier::extremes(st.start.data(), std::int64_t(st.start.size()), dmin, dmax);
  else
    fourier::extremes(x.rho.data(), n, dmin, dmax);
  observer.start(st.maxiter);
  for (std::int64_t it = 1;; ++it) {
    // Solved: the dual's gradient small (it holds C - target too) and C at
    // the target.
    if (priorfits) {
      out.end = Ending::target;
      break;
    }
    res = dual.residual(x);
    const double off = std::fabs(x.C - target);
    if (off <= kTolC * target && res <= kTolG * x.C) {
      out.end = Ending::target;
      break;
    }
    // The diagonal and the stored pairs follow the lambda the iterate
    // implies (the penalty's curvature moves with 1/lambda; its radial
    // part is left to the products).
    if (x.lambda > 0.0 && x.lambda != lambda) {
      const double dl = 1.0 / x.lambda - 1.0 / lambda;
      for (std::int32_t i = 0; i < m; ++i) w[i] = w[m + i] = P.sig2[i] * dl;
      mem.shift(w);
      lambda = x.lambda;
      dual.diagonal(lambda, dg);
    }
    // The floor: the lowest C so far has not fallen by kFloorDrop over the
    // last kFloorSpan iterations while lambda grew to the largest tried.
    top = std::max(top, lambda);
    history.push_back({std::min(bestC, x.C), top});
    if (history.size() > std::size_t(kFloorSpan)) {
      const std::size_t k = history.size() - 1;
      // Within 2 % of the target a fall of 1 % would cross it: there half
      // the distance still to go is asked for, so that a run closing in on
      // the target from above is not taken for one at its floor.
      const double then = history[k - kFloorSpan].low, now = history[k].low;
      const double need = std::min(kFloorDrop * then, 0.5 * (then - target));
      const bool up = lambda >= top && top > history[k - kFloorSpan].top;
      if (up && now > (1.0 + kTolC) * target && !(now < then - need)) {
        out.end = Ending::floor;
        break;
      }
    }
    if (it > st.maxiter) {
      out.end = st.maxiter > 0 ? Ending::cycles : Ending::none;
      break;
    }
    if (stall >= kStall) {
      out.end = Ending::noprogress;
      break;
    }

    // The Newton step, truncated: preconditioned conjugate gradients on
    // (H + damp diag) d = -g, at most kProducts curvature products.
    const std::size_t nv = x.g.size();
    d.assign(nv, 0.0);
    // The step's synthesis: written by the first product (from 0, as a sum
    // that starts there), or by the scaled gradient's own when none is taken.
    dt.resize(std::size_t(n));
    r.resize(nv);
    z.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) r[i] = -x.g[i];
    mem.apply(r, dg, z);
    q = z;
    int nfresh = 0;
    double rz = dot(r, z);
    const double rz0 = rz;
    int products = 0;
    for (int k = 0; k < kProducts && rz > kCgTol * rz0; ++k) {
      dual.curvature(x, q, hq, tq, tsc);
      ++out.products;
      ++products;
      const double qh = dot(q, hq);
      if (!(qh > 0.0)) break;
      fresh[2 * nfresh] = q;  // before the damping: the curvature itself
      fresh[2 * nfresh + 1] = hq;
      ++nfresh;
      for (std::size_t i = 0; i < nv; ++i) hq[i] += damp * dg[i] * q[i];
      const double qhq = dot(q, hq);
      const double al = rz / qhq;
      for (std::size_t i = 0; i < nv; ++i) {
        d[i] += al * q[i];
        r[i] -= al * hq[i];
      }
      if (k == 0)
        for (std::int32_t j = 0; j < n; ++j) dt[j] = 0.0 + al * (tsc * double(tq[j]));
      else
        for (std::int32_t j = 0; j < n; ++j) dt[j] += al * (tsc * double(tq[j]));
      if (k + 1 == kProducts) break;  // no further direction to precondition
      mem.apply(r, dg, z);
      const double rzn = dot(r, z);
      const double be = rzn / rz;
      rz = rzn;
      for (std::size_t i = 0; i < nv; ++i) q[i] = z[i] + be * q[i];
    }
    if (dot(d, d) == 0.0) {  // no product taken: the scaled gradient
      d = z;
      dual.direction(d, dt);
      ++halves;
    }
    for (int k = 0; k < nfresh; ++k) mem.add(fresh[2 * k], fresh[2 * k + 1]);
    // The model's change of the dual along a d: a g.d + a^2 d.B d / 2,
    // with B d = -g - r. The step is shortened fourfold while it fails, at
    // most kTrials times: each trial is the exponent moved along the
    // synthesis of d, a pass over the points; only the step kept is
    // transformed (and a step near the solution, judged by its gradient).
    const double gd = dot(x.g, d), dbd = -gd - dot(r, d);
    double model = 0.0, change = 0.0;
    bool ok = false;
    double a = 1.0;
    for (int trial = 0; !ok && trial < kTrials; ++trial, a *= 0.25) {
      dual.along(x, d, dt, a, y);
      model = a * gd + 0.5 * a * a * dbd;
      change = y.D - x.D;
      // The distance limit: the map may move by a chi-square-like measure
      // sum (d rho)^2 / rho of at most kDistance times its total.
      double dist = 0.0, tot = 0.0;
      P.withmult([&](auto mult) {
        for (std::int32_t k = 0; k < n; ++k) {
          const double u = x.rho[k], v = y.rho[k];
          if (u > 0.0) dist += mult(k) * (v - u) * (v - u) / u;
          tot += mult(k) * u;
        }
      });
      ok = std::isfinite(y.D) && model < 0.0 && dist <= kDistance * tot;
      if (ok) {
        // Near the solution the dual's change drowns in the rounding of
        // its sums: there a step is judged by the gradient.
        const bool lost = -model < kNoise * std::fabs(x.D);
        const bool falls = change <= kAccept * model + 1e-9 * std::fabs(x.D);
        if (falls || lost) {
          dual.finish(y);
          ++halves;
          ok = std::isfinite(y.C) && (falls || dual.residual(y) < dual.residual(x));
        } else {
          ok = false;
        }
      }
      if (!ok) damp = std::min(damp * kDampUp, kDampMax);
    }
    if (!ok) {  // the step left the region where the model holds
      ++stall;
      ++out.iterations;
      writeline(os, int(it), out.figures, f0, dmin, dmax, float(lambda));
      observer.cycle(it, float(lambda), out.figures, false);
      continue;
    }
    const double ratio = change / model;
    if (ratio > 0.75) damp = std::max(damp / kDampUp, kDampMin);
    else if (ratio < 0.25) damp = std::min(damp * 2.0, kDampMax);
    std::swap(x, y);
    stall = 0;
    if (x.C < bestC) {
      bestC = x.C;
      if (x.C > target) {
        keep(x, best);
      }
    }

    figures(x.fc);
    fourier::extremes(x.rho.data(), n, dmin, dmax);
    ++out.iterations;
    if (out.firstbelow == 0 && c2 <= st.target) out.firstbelow = out.iterations;
    writeline(os, int(it), out.figures, f0, dmin, dmax, float(x.lambda));
    observer.cycle(it, float(x.lambda), out.figures, true);
    if (observer.interrupted() != 0) {
      out.end = Ending::interrupted;
      break;
    }
  }
  out.evaluations += (halves + 1) / 2;

  // Ended without a solution where no iterate reached the target (or at
  // the floor): the run goes on with the iterate of the lowest c2 (the
  // iterates swing when no positive map fits the data). Otherwise the last
  // iterate is the nearest to the solution.
  const bool short_ = out.end == Ending::floor ||
                      ((out.end == Ending::cycles || out.end == Ending::noprogress) &&
                       bestC > target);
  if (short_ && best.C < x.C) {
    x = std::move(best);
    figures(x.fc);
  }

  // The final map, its structure factors and extremes.
  fourier::extremes(x.rho.data(), n, out.dmin, out.dmax);
  out.xr0 = std::move(x.rho);
  out.a = std::move(x.fc.a);
  out.b = std::move(x.fc.b);
  lambda = x.lambda;
  out.lambda = lambda;
  Verdict& v = out.verdict;
  v.solver = "entropy solver";
  v.cycles = out.iterations;
  v.attempts = out.evaluations + out.products;  // transform pairs, as the classic attempts
  v.start = {out.c2start, out.rfstart, out.rwstart};
  v.end = {c2, rfact, rwfact};
  v.step = float(lambda);
  v.steplabel = "lambda";
  v.target = st.target;
  v.ending = out.end;
  v.inner = x.C > 0.0 ? dual.residual(x) / x.C : 0.0;
  return out;
}

EntropyOutcome entropyloop(float& f0, float& c2, float& rfact, float& rwfact,
                           const EntropySettings& settings) {
  // The run's observer: the cycle rows, the progress line and the signals.
  struct OnRun : EntropyObserver {
    void start(std::int64_t maxiter) override { control::progressstart(maxiter, "iteration"); }
    void cycle(std::int64_t it, double lambda, const Figures& f, bool kept) override {
      cycleline(it, lambda, f, kept);
    }
    int interrupted() override { return control::interrupted(); }
  } observer;
  fourier::MapData d = fourier::mapdataofrecords();
  d.obs.f000 = f0;
  auto& a0 = rec::abcdri0;
  EntropySettings st = settings;
  if (a0.xr0.size() >= std::size_t(a0.ntx0))
    st.start.assign(a0.xr0.begin(), a0.xr0.begin() + a0.ntx0);
  // The grid's own arrays lent as the work arrays, as the synthesis does.
  EntropyWork work;
  work.w.half.swap(rec::abcdri.hc);
  work.w.map.swap(rec::abcdri.re);
  struct Lent {
    EntropyWork& w;
    ~Lent() {
      w.w.half.swap(rec::abcdri.hc);
      w.w.map.swap(rec::abcdri.re);
    }
  } lent{work};
  EntropyOutcome out = entropy(d, st, work, textio::listing(), observer);
  // The final state as memloop leaves it.
  std::copy(out.xr0.begin(), out.xr0.end(), a0.xr0.begin());
  std::copy(out.a.begin(), out.a.end(), a0.br.begin());
  std::copy(out.b.begin(), out.b.end(), a0.bi.begin());
  rec::cdmx.dmin = out.dmin;
  rec::cdmx.dmax = out.dmax;
  c2 = out.figures.c2;
  rfact = out.figures.rfact;
  rwfact = out.figures.rwfact;
  // The half spectrum holds the structure factors of the last transform.
  rec::abcdri.scales.assign(1, d.grid.vol / float(d.grid.nt()));
  rec::abcdri.bzero = d.sym.icent != 0;
  refusenonfinite(a0.xr0.data(), out.xr0.size(), out.verdict);
  wtverdict(out.verdict);
  return out;
}

}  // namespace ssmem::mem
