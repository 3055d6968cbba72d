// The peak list as CSV: positions refined by a quadratic fit to the
// neighbouring grid points, kept on the site's symmetry, and the distance
// of each peak to its nearest neighbour.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "control/outputs.h"
#include "control/run.h"
#include "crystal/symmetry.h"
#include "fourier/grid.h"
#include "fourier/peaks.h"
#include "numeric/numeric.h"
#include "records/crystal.h"
#include "records/fourier.h"

namespace ssmem::fourier {

namespace {

// Solves the n x n system a.x = b in place (partial pivoting); false when
// it is singular.
bool solve(double a[6][6], double* b, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (!(std::fabs(a[p][c]) > 1e-30)) return false;
    std::swap(a[p], a[c]);
    std::swap(b[p], b[c]);
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    for (int k = c + 1; k < n; ++k) b[c] -= a[c][k] * b[k];
    b[c] /= a[c][c];
  }
  return true;
}

}  // namespace

void pkfit(const float* map, const float* x, float* xf) {
  const int idm = crystal::getidm();
  const auto& hm = records::chmax.hmax;
  std::int32_t h[6] = {};
  for (int g = 0; g < idm; ++g) h[g] = std::int32_t(std::lround(double(x[g]) * hm[g]));
  auto at = [&](int g, int a, int k, int b) {
    std::int32_t e[6];
    for (int i = 0; i < 6; ++i) e[i] = h[i];
    if (g >= 0) e[g] += a;
    if (k >= 0) e[k] += b;
    return double(map[getxyztoj(e)]);
  };
  const double f0 = at(-1, 0, -1, 0);
  double H[6][6] = {}, G[6] = {};
  for (int g = 0; g < idm; ++g) {
    const double fp = at(g, 1, -1, 0), fm = at(g, -1, -1, 0);
    G[g] = (fp - fm) / 2;
    H[g][g] = fp - 2 * f0 + fm;
    for (int k = 0; k < g; ++k) {
      H[g][k] = H[k][g] =
          (at(g, 1, k, 1) - at(g, 1, k, -1) - at(g, -1, k, 1) + at(g, -1, k, -1)) / 4;
    }
  }
  // Newton step to the extremum of the quadratic through the neighbours; a
  // step beyond the neighbours (a flat or saddle-like top) is replaced by
  // the fit along each axis alone, kept within half a step.
  double d[6];
  double Hc[6][6];
  for (int g = 0; g < 6; ++g)
    for (int k = 0; k < 6; ++k) Hc[g][k] = H[g][k];
  for (int g = 0; g < idm; ++g) d[g] = -G[g];
  bool ok = solve(Hc, d, idm);
  for (int g = 0; g < idm && ok; ++g) ok = std::isfinite(d[g]) && std::fabs(d[g]) <= 1.0;
  if (!ok)
    for (int g = 0; g < idm; ++g) {
      d[g] = H[g][g] != 0 ? -G[g] / H[g][g] : 0;
      if (!(std::fabs(d[g]) <= 0.5)) d[g] = 0;
    }
  for (int g = 0; g < 6; ++g) xf[g] = g < idm ? float(x[g] + d[g] / hm[g]) : x[g];
}

void pksymfit(const float* x, const std::int32_t* irs, float* xf) {
  // The shift from the grid point, averaged over the site-symmetry
  // operators: its part the site's symmetry allows.
  const int idm = crystal::getidm();
  const int nsymo = crystal::getnsymo();
  double acc[6] = {};
  const int n = irs[0];
  for (int c = 1; c <= n; ++c) {
    const int code = irs[c];
    const int op = code > nsymo ? code - nsymo : code, q = code > nsymo ? 1 : 0;
    float y[6] = {}, y0[6] = {};
    crystal::getrx(xf, y, op, q);
    crystal::getrx(x, y0, op, q);
    for (int g = 0; g < idm; ++g) acc[g] += double(y[g]) - y0[g];
  }
  if (n > 0)
    for (int g = 0; g < idm; ++g) xf[g] = float(x[g] + acc[g] / n);
}

void wtpeakcsv(const float* map, const std::string& file) {
  const auto& p = records::peaks;
  const int idm = crystal::getidm();
  const int ndm = idm - 3;
  const auto& hm = records::chmax.hmax;
  const int na = p.na;
  const int w = eqstride();
  const std::vector<std::int32_t> perm = pkorder();
  std::vector<float> fit(6 * std::size_t(na));
  for (int a = 0; a < na; ++a) {
    pkfit(map, &p.xa[6 * a], &fit[6 * a]);
    pksymfit(&p.xa[6 * a], &p.irs[std::size_t(w) * a], &fit[6 * a]);
  }
  // Every symmetry-equivalent position of every fitted peak.
  std::vector<float> all;
  for (int a = 0; a < na; ++a) pkequivs(&fit[6 * a], all);
  const float* G = records::mtrtns.m[2];  // direct metric of subsystem 1
  const float* q = records::kwave.k;
  // The internal coordinate t = x4 - q.x of a position (per wave vector).
  auto tof = [&](const float* x, int j, const double* n) {
    double t = x[3 + j];
    for (int i = 0; i < 3; ++i) t -= double(q[i + 3 * j]) * (x[i] + n[i]);
    return t;
  };
  static constexpr double kZero[3] = {0, 0, 0};
  auto nearest = [&](const float* x) {
    double best = -1;
    for (std::size_t e = 0; e < all.size(); e += 6) {
      const float* y = &all[e];
      double d0[3];
      for (int i = 0; i < 3; ++i) d0[i] = double(y[i]) - x[i] - std::round(double(y[i]) - x[i]);
      for (int n0 = -1; n0 <= 1; ++n0)
        for (int n1 = -1; n1 <= 1; ++n1)
          for (int n2 = -1; n2 <= 1; ++n2) {
            const double d[3] = {d0[0] + n0, d0[1] + n1, d0[2] + n2};
            // In superspace only a neighbour at the same t (within a grid
            // step along each internal axis) counts.
            bool same = true;
            for (int j = 0; j < ndm && same; ++j) {
              // y moved by the lattice vector that takes it to x + d.
              const double shift[3] = {x[0] + d[0] - y[0], x[1] + d[1] - y[1], x[2] + d[2] - y[2]};
              double dt = tof(y, j, shift) - tof(x, j, kZero);
              dt -= std::round(dt);
              same = std::fabs(dt) <= 1.0 / hm[3 + j] + 1e-6;
            }
            if (!same) continue;
            double s = 0;
            for (int i = 0; i < 3; ++i)
              for (int k = 0; k < 3; ++k) s += d[i] * G[i + 3 * k] * d[k];
            const double r = std::sqrt(std::max(0.0, s));
            if (r > 1e-3 && (best < 0 || r < best)) best = r;
          }
    }
    return best;
  };

  const bool written = control::writewhole(file, {}, [&](std::ostream& out) {
    out << "peak,height,multiplicity,site_symmetry";
    for (int g = 1; g <= idm; ++g) out << ",grid_x" << g;
    for (int g = 1; g <= idm; ++g) out << ",x" << g;
    out << ",nearest_A\n";
    char b[64];
    for (int r = 0; r < na; ++r) {
      const int a = perm[r];
      const std::int32_t* irs = &p.irs[std::size_t(w) * a];
      std::snprintf(b, sizeof b, "%d,%.4f,%d,", r + 1, p.ha[a], p.isk[std::size_t(w) * a]);
      out << b;
      for (int c = 1; c <= irs[0]; ++c) out << (c > 1 ? " " : "") << irs[c];
      for (int g = 0; g < idm; ++g) {
        std::snprintf(b, sizeof b, ",%.5f", p.xa[6 * a + g]);
        out << b;
      }
      for (int g = 0; g < idm; ++g) {
        std::snprintf(b, sizeof b, ",%.5f", fit[6 * a + g]);
        out << b;
      }
      const double nd = nearest(&fit[6 * a]);
      if (nd > 0) {
        std::snprintf(b, sizeof b, ",%.4f", nd);
        out << b;
      } else {
        out << ",";
      }
      out << "\n";
    }
  });
  if (!written) control::cantwrite(file);
}

}  // namespace ssmem::fourier
