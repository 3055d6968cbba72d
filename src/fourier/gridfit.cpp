// Whether a grid fits the group, and the nearest counts that do.
#include "fourier/gridfit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "fourier/fft.h"
#include "records/crystal.h"
#include "records/fourier.h"

namespace ssmem::fourier {

namespace {

using std::int32_t;
using std::int64_t;

// The largest denominator a translation may have: beyond it the value is no
// crystallographic fraction, and no grid of the program could hold it.
constexpr int32_t kMaxDen = 1000;

// The denominator q of t = p/q in lowest terms, 0 when there is none up to
// kMaxDen. Translations are stored in single precision, so p/q is taken
// within 1e-4 of q t.
int32_t denominator(float t, int32_t& p) {
  const double v = t;
  for (int32_t q = 1; q <= kMaxDen; ++q) {
    const double r = std::nearbyint(v * q);
    if (std::fabs(v * q - r) < 1e-4) {
      p = static_cast<int32_t>(std::fmod(std::fmod(r, double(q)) + q, double(q)));
      return q;
    }
  }
  p = 0;
  return 0;
}

int64_t lcm(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  const int64_t l = a / std::gcd(a, b) * b;
  return std::min<int64_t>(l, int64_t(records::ntmax) + 1);
}

bool takes(int64_t m, const AxisFit& f) {
  return m >= 1 && m % f.multiple == 0 && (f.divisor == 0 || f.divisor % m == 0) &&
         fftlenok(static_cast<int32_t>(m));
}

// Axis a (0-based) of counts n; the nearest counts only when near is set.
AxisFit axisfit(std::span<const FitOp> ops, int32_t idm, const int32_t* n, int a,
                bool near = true) {
  AxisFit f;
  int64_t mult = 1, div = 0;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const FitOp& o = ops[k];
    std::string why;
    int32_t p = 0;
    const int32_t q = denominator(o.trn[std::size_t(a)], p);
    mult = lcm(mult, q);
    if (q == 0 || n[a] % q != 0)
      why = "the translation " + (q == 0 ? std::to_string(o.trn[std::size_t(a)])
                                         : std::to_string(p) + "/" + std::to_string(q)) +
            " of operator " + std::to_string(k + 1);
    for (int j = 0; j < idm; ++j) {
      if (j == a) continue;
      // Row a: axis j goes into axis a, n(a) R(a,j) / n(j) whole.
      const int64_t rin = std::abs(o.rot[std::size_t(a + 6 * j)]);
      if (rin != 0) {
        mult = lcm(mult, n[j] / std::gcd(int64_t(n[j]), rin));
        if ((n[a] * rin) % n[j] != 0 && why.empty())
          why = "the rotation of operator " + std::to_string(k + 1) + ", which takes axis " +
                std::to_string(j + 1) + " (" + std::to_string(n[j]) + ") into axis " +
                std::to_string(a + 1);
      }
      // Column a: axis a goes into axis j, n(j) R(j,a) / n(a) whole.
      const int64_t rout = std::abs(o.rot[std::size_t(j + 6 * a)]);
      if (rout != 0) {
        div = std::gcd(div, int64_t(n[j]) * rout);
        if ((n[j] * rout) % n[a] != 0 && why.empty())
          why = "the rotation of operator " + std::to_string(k + 1) + ", which takes axis " +
                std::to_string(a + 1) + " into axis " + std::to_string(j + 1) + " (" +
                std::to_string(n[j]) + ")";
      }
    }
    if (!why.empty() && f.fits) {
      f.fits = false;
      f.op = static_cast<int32_t>(k + 1);
      f.reason = why;
    }
  }
  f.multiple = static_cast<int32_t>(std::min<int64_t>(mult, records::ntmax + 1));
  f.divisor = static_cast<int32_t>(std::min<int64_t>(div, records::ntmax + 1));
  if (f.multiple == 0 || !near) return f;
  const int64_t top = f.divisor > 0 ? std::min<int64_t>(f.divisor, records::ntmax) : records::ntmax;
  for (int64_t m = int64_t(n[a]) / f.multiple * f.multiple; m >= 1 && f.below == 0;
       m -= f.multiple)
    if (takes(m, f)) f.below = static_cast<int32_t>(m);
  for (int64_t m = (int64_t(n[a]) + f.multiple - 1) / f.multiple * f.multiple;
       m <= top && f.above == 0; m += f.multiple)
    if (takes(m, f)) f.above = static_cast<int32_t>(m);
  return f;
}

}  // namespace

std::vector<FitOp> groupops() {
  const auto& s = records::sym;
  std::vector<FitOp> ops(static_cast<std::size_t>(std::max(0, s.nsymo)));
  for (int k = 1; k <= s.nsymo; ++k) {
    FitOp& o = ops[std::size_t(k - 1)];
    std::copy_n(&s.irot[records::irotidx(1, 1, k, 1)], 36, o.rot.begin());
    std::copy_n(&s.trn[records::trnidx(1, k, 1)], 6, o.trn.begin());
  }
  return ops;
}

std::vector<AxisFit> gridfit(std::span<const FitOp> ops, std::int32_t idm, const std::int32_t* n) {
  std::vector<AxisFit> fit;
  for (int a = 0; a < idm; ++a) fit.push_back(axisfit(ops, idm, n, a));
  return fit;
}

std::string gridfitmessage(std::span<const AxisFit> fit, const std::int32_t* n) {
  std::string m;
  for (std::size_t a = 0; a < fit.size(); ++a) {
    const AxisFit& f = fit[a];
    if (f.fits) continue;
    if (!m.empty()) m += "; ";
    m += "hmax= " + std::to_string(n[a]) + " on axis " + std::to_string(a + 1) +
         " does not fit " + f.reason;
    if (f.multiple > 0) {
      m += " (a multiple of " + std::to_string(f.multiple);
      if (f.divisor > 0) m += " dividing " + std::to_string(f.divisor);
      m += ")";
    }
    if (f.below > 0 && f.above > 0 && f.below != f.above)
      m += ": use " + std::to_string(f.below) + " or " + std::to_string(f.above);
    else if (f.below > 0 || f.above > 0)
      m += ": use " + std::to_string(std::max(f.below, f.above));
    else
      m += ": no count fits with the other axes as they are";
  }
  return m;
}

std::int32_t fitcount(std::span<const FitOp> ops, std::int32_t idm, const std::int32_t* n,
                      std::int32_t axis) {
  return axisfit(ops, idm, n, axis - 1).above;
}

bool fitgrid(std::span<const FitOp> ops, std::int32_t idm, std::int32_t* n) {
  // Axes a rotation exchanges (each into the other) need the same count:
  // they are raised together.
  int cls[6] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < idm; ++i)
    for (int j = i + 1; j < idm; ++j)
      for (const FitOp& o : ops)
        if (o.rot[std::size_t(i + 6 * j)] != 0 && o.rot[std::size_t(j + 6 * i)] != 0)
          for (int k = 0; k < idm; ++k)
            if (cls[k] == cls[j]) cls[k] = cls[i];
  // Each class to the smallest common count, at least its largest, that is
  // a multiple of what the translations and the axes going into it need and
  // that the transform takes. Counts only grow, so this ends.
  for (int round = 0; round < 100; ++round) {
    bool changed = false;
    for (int c = 0; c < idm; ++c) {
      if (cls[c] != c) continue;
      int32_t m = 0;
      for (int a = 0; a < idm; ++a)
        if (cls[a] == c) m = std::max(m, n[a]);
      for (;; ++m) {
        if (m > records::ntmax) return false;
        for (int a = 0; a < idm; ++a)
          if (cls[a] == c) n[a] = m;
        bool ok = fftlenok(m);
        for (int a = 0; a < idm && ok; ++a)
          if (cls[a] == c) {
            const AxisFit f = axisfit(ops, idm, n, a, false);
            ok = f.multiple > 0 && m % f.multiple == 0;
          }
        if (ok) break;
        changed = true;
      }
    }
    if (!changed) break;
  }
  for (const AxisFit& f : gridfit(ops, idm, n))
    if (!f.fits) return false;
  return true;
}

void fftnear(std::int32_t n, std::int32_t& below, std::int32_t& above) {
  below = 0;
  above = 0;
  for (int32_t m = n; m >= 1 && below == 0; --m)
    if (fftlenok(m)) below = m;
  for (int64_t m = std::max(n, 1); m <= records::ntmax && above == 0; ++m)
    if (fftlenok(static_cast<int32_t>(m))) above = static_cast<int32_t>(m);
}

}  // namespace ssmem::fourier
