// Contour smoothing (cubic spline by chord length, free ends) and the solid
// and dashed line styles.
#include <algorithm>
#include <cmath>
#include <vector>

#include "drawing/drawing.h"
#include "plot/plot.h"
#include "records/drawing.h"

namespace ssmem::drawing {

namespace {
using records::spl1;

// Point i (1-based), component c (0: x, 1: y) of an interleaved array.
inline float pt(const float* p, int i, int c) { return p[2 * (i - 1) + c]; }
inline float& at(float* p, int i, int c) { return p[2 * (i - 1) + c]; }
inline float& A(int i) { return spl1.asub[i - 1]; }
inline float& B(int i) { return spl1.bdiag[i - 1]; }
inline float& C(int i) { return spl1.csup[i - 1]; }
inline float& H(int i) { return spl1.chord[i - 1]; }
inline float& R(int i, int c) { return spl1.rhs[2 * (i - 1) + c]; }
inline float& T(int i, int c) { return spl1.tng[2 * (i - 1) + c]; }
}  // namespace

void endpnt(const float* p, int n) {
  for (int i = 1; i <= n - 1; ++i) {
    double dx = double(pt(p, i + 1, 0)) - pt(p, i, 0);
    double dy = double(pt(p, i + 1, 1)) - pt(p, i, 1);
    H(i) = float(std::sqrt(dx * dx + dy * dy));
  }
  B(1) = 1;
  C(1) = 0.5f;
  A(n) = 1;
  B(n) = 2;
  for (int c = 0; c < 2; ++c) {
    R(1, c) = float((3.0 / (2.0 * double(H(1)))) * (double(pt(p, 2, c)) - pt(p, 1, c)));
    R(n, c) = float((3.0 / double(H(n - 1))) * (double(pt(p, n, c)) - pt(p, n - 1, c)));
  }
}

void gauss(const float* p, int n) {
  for (int i = 2; i <= n - 1; ++i) {
    const double h0 = H(i - 1), h1 = H(i);
    A(i) = float(h1);
    B(i) = float(2.0 * (h1 + h0));
    C(i) = float(h0);
    for (int c = 0; c < 2; ++c) {
      const double d1 = double(pt(p, i + 1, c)) - pt(p, i, c);
      const double d0 = double(pt(p, i, c)) - pt(p, i - 1, c);
      R(i, c) = float((3.0 * h0 * h0 * d1 + 3.0 * h1 * h1 * d0) / (h0 * h1));
    }
  }
  // Each row is scaled by the previous diagonal over its own sub-diagonal
  // before the previous row is subtracted.
  for (int i = 2; i <= n; ++i) {
    const float e = float(double(B(i - 1)) / double(A(i)));
    A(i) = 0;
    B(i) = float(double(e) * B(i) - C(i - 1));
    C(i) = float(double(e) * C(i));
    for (int c = 0; c < 2; ++c) R(i, c) = float(double(e) * R(i, c) - R(i - 1, c));
    C(i) = float(double(C(i)) / B(i));
    for (int c = 0; c < 2; ++c) R(i, c) = float(double(R(i, c)) / B(i));
    B(i) = 1;
  }
  for (int c = 0; c < 2; ++c) {
    T(n, c) = R(n, c);
    for (int i = n - 1; i >= 1; --i) T(i, c) = float(double(R(i, c)) - double(C(i)) * T(i + 1, c));
  }
}

void curgen(const float* p, int n, int k, float* out) {
  int o = 0;
  for (int i = 1; i <= n - 1; ++i) {
    const double h = H(i);
    const float ds = float(h / k);
    float a0[2], a1[2], a2[2], a3[2];
    for (int c = 0; c < 2; ++c) {
      const double d = double(pt(p, i + 1, c)) - pt(p, i, c);
      const double t0 = T(i, c), t1 = T(i + 1, c);
      a0[c] = pt(p, i, c);
      a1[c] = float(t0);
      a2[c] = float((3.0 / (h * h)) * d - (1.0 / h) * (2.0 * t0 + t1));
      a3[c] = float((-2.0 / (h * h * h)) * d + (1.0 / (h * h)) * (t0 + t1));
    }
    float s = 0;
    for (int j = 0; j < k; ++j) {
      ++o;
      for (int c = 0; c < 2; ++c)
        at(out, o, c) = float(a0[c] + double(s) * (a1[c] + double(s) * (a2[c] + double(s) * a3[c])));
      s = s + ds;
    }
  }
  ++o;
  at(out, o, 0) = pt(p, n, 0);
  at(out, o, 1) = pt(p, n, 1);
}

void spline(const float* p, int n, int m, float* out, int& nout) {
  if (n <= 1) {
    if (n == 1) {
      out[0] = p[0];
      out[1] = p[1];
    }
    nout = n < 1 ? 0 : 1;
    return;
  }
  if (spl1.asub.size() < std::size_t(n) + 1) {
    for (auto* v : {&spl1.asub, &spl1.bdiag, &spl1.csup, &spl1.chord}) v->resize(std::size_t(n) + 1);
    spl1.rhs.resize(2 * (std::size_t(n) + 1));
    spl1.tng.resize(2 * (std::size_t(n) + 1));
  }
  endpnt(p, n);
  gauss(p, n);
  curgen(p, n, m + 1, out);
  nout = (n - 1) * (m + 1) + 1;
}

void smooth(const float* p, int n, float* x, float* y, int& nout) {
  // The smoothed path: three points between each two of the n given.
  std::vector<float> work(2 * (4 * std::size_t(std::max(n, 1)) + 1));
  spline(p, n, 3, work.data(), nout);
  for (int i = 0; i < nout; ++i) {
    x[i] = work[2 * i];
    y[i] = work[2 * i + 1];
  }
}

void clin(float* x, float* y, int n, int ltype, float d) {
  if (ltype != 2 && ltype != 3) {
    x[n] = y[n] = 0;
    x[n + 1] = y[n + 1] = 1;
    plot::line(x, y, n, 1, 0, 0);
    return;
  }
  if (n < 1) return;
  // Gap, dash, gap, dash.
  float len[4];
  if (ltype == 2) {
    len[0] = len[1] = len[2] = d / 2;
    len[3] = 5 * (d / 2);
  } else {
    len[0] = len[1] = len[2] = len[3] = d;
  }
  constexpr int cap = 5000;
  float bx[cap + 2], by[cap + 2];
  int nb = 0;
  auto flush = [&](int e) {
    if (e % 2 == 1 && nb >= 2) {
      bx[nb] = by[nb] = 0;
      bx[nb + 1] = by[nb + 1] = 1;
      plot::line(bx, by, nb, 1, 0, 0);
    }
  };
  // A full buffer is drawn as a partial dash (or dropped inside a gap) and
  // the element goes on from its last point: the picture is the same.
  auto add = [&](int e, float px, float py) {
    if (nb == cap) {
      const float lx = bx[nb - 1], ly = by[nb - 1];
      flush(e);
      nb = 0;
      bx[nb] = lx;
      by[nb] = ly;
      ++nb;
    }
    bx[nb] = px;
    by[nb] = py;
    ++nb;
  };
  int e = 0;
  bx[0] = x[0];
  by[0] = y[0];
  nb = 1;
  double acc = 0;  // length of the element before the current segment
  for (int v = 1; v < n; ++v) {
    const double sx = double(x[v]) - x[v - 1], sy = double(y[v]) - y[v - 1];
    const double sl = std::sqrt(sx * sx + sy * sy);
    double s0 = 0;  // where the element began on this segment
    for (;;) {
      const double measured = acc + (sl - s0);
      if (len[e] <= measured) {
        const double sb = s0 + (len[e] - acc);
        const double f = sl > 0 ? sb / sl : 0;
        const float px = float(x[v - 1] + f * sx), py = float(y[v - 1] + f * sy);
        add(e, px, py);
        flush(e);
        e = (e + 1) % 4;
        nb = 0;
        bx[0] = px;
        by[0] = py;
        nb = 1;
        s0 = sb;
        acc = 0;
      } else {
        // An element that began exactly on v already holds it.
        if (!(s0 > 0 && s0 >= sl)) add(e, x[v], y[v]);
        acc = measured;
        break;
      }
    }
  }
  flush(e);
}

}  // namespace ssmem::drawing
