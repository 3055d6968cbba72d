/*
 * Plain loops over raw float and int32 arrays in the column-major, 1-based layout of the header.
 * Inner products, norms and matrix products add in double and round to float once at the end.
 * matinv inverts in place by Gauss-Jordan elimination with full pivoting, records each pivot's row
 * and column in index, and afterwards undoes the row swaps as column swaps. The phase helpers turn
 * a cosine and sine into whole degrees and fold them into (-180, 180]. qsortd is a quicksort on an
 * explicit stack that carries a permutation with the values.
 */
#include "numeric/numeric.h"

#include <cmath>
#include <utility>

namespace ssmem::numeric {

void zerovr(float* v, int n) {
  for (int k = 0; k < n; ++k) v[k] = 0.0f;
}
void zerovl(std::int32_t* v, int n) {
  for (int k = 0; k < n; ++k) v[k] = 0;
}
void zerovi(std::int32_t* v, int n) { zerovl(v, n); }
void vcpyr(const float* src, float* dst, int n) {
  for (int k = 0; k < n; ++k) dst[k] = src[k];
}
void vcpyi(const std::int32_t* src, std::int32_t* dst, int n) {
  for (int k = 0; k < n; ++k) dst[k] = src[k];
}
void vaddr(const float* a, const float* b, float* c, int n) {
  for (int k = 0; k < n; ++k) c[k] = a[k] + b[k];
}
void vnegatei(std::int32_t* v, int n) {
  for (int k = 0; k < n; ++k) v[k] = -v[k];
}
void vscaler(const float* a, float s, float* b, int n) {
  for (int k = 0; k < n; ++k) b[k] = s * a[k];
}
float vinp(const float* a, const float* b, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += double(a[k]) * double(b[k]);
  return float(s);
}
float vabs(const float* v, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += double(v[k]) * double(v[k]);
  return float(std::sqrt(s));
}

namespace {
template <typename T>
void transpose(T* m, int n) {
  // Each element above the diagonal is swapped once with its mirror below; the diagonal stays.
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) std::swap(m[i + n * j], m[j + n * i]);
}
}  // namespace

void mcpy3(const float* src, float* dst) { vcpyr(src, dst, 9); }
void mcpy3(const std::int32_t* src, std::int32_t* dst) { vcpyi(src, dst, 9); }
void trnsp3(float* m) { transpose(m, 3); }
void trnsp3(std::int32_t* m) { transpose(m, 3); }
void mcpy(const float* src, float* dst) { vcpyr(src, dst, 36); }
void mcpyi(const std::int32_t* src, std::int32_t* dst) { vcpyi(src, dst, 36); }
void mcpyir(const std::int32_t* src, float* dst) {
  for (int k = 0; k < 36; ++k) dst[k] = float(src[k]);
}
void trnspi(std::int32_t* m) { transpose(m, 6); }

void mtmplmno(const float* a, const float* b, float* c, int l, int m, int n) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < l; ++i) {
      double s = 0.0;
      for (int k = 0; k < m; ++k) s += double(a[i + l * k]) * double(b[k + m * j]);
      c[i + l * j] = float(s);
    }
}

float getpi() { return 3.1415927f; }
float todeg(float x) { return x * 180.0f / getpi(); }
float torad(float x) { return x * getpi() / 180.0f; }

float atan3(float y, float x) {
  // With x near zero the sign of y chooses between +pi/2 and -pi/2; y = 0 with x = 0 gives -pi/2.
  if (std::fabs(x) < 0.00001f) return y > 0.00001f ? getpi() / 2.0f : -getpi() / 2.0f;
  return float(std::atan2(double(y), double(x)));
}

void matinv(float* a, int nmax, int n, float* b, int m, float& det, std::int32_t* ipivot,
            std::int32_t* index, float* pivot) {
  // Maps 1-based (i, j) to the column-major slot with leading dimension nmax.
  auto A = [&](int i, int j) -> float& { return a[(i - 1) + nmax * (j - 1)]; };
  det = 1.0f;
  for (int j = 0; j < n; ++j) ipivot[j] = 0;
  for (int s = 1; s <= n; ++s) {
    float amax = 0.0f;
    int irow = 0, icol = 0;
    for (int j = 1; j <= n; ++j) {
      // ipivot counts how often each column has been a pivot: a column counted twice ends the
      // routine at once, with a and det as they stand.
      if (ipivot[j - 1] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipivot[k - 1] == 0) {
          if (std::fabs(A(j, k)) > std::fabs(amax)) {
            amax = A(j, k);
            irow = j;
            icol = k;
          }
        } else if (ipivot[k - 1] > 1) {
          return;
        }
      }
    }
    // Every remaining candidate is zero: the matrix is singular. Report a
    // zero determinant rather than divide by a zero pivot.
    if (irow == 0) {
      det = 0.0f;
      return;
    }
    ipivot[icol - 1] += 1;
    // The swap brings the pivot onto the diagonal; each swap flips the sign of the determinant,
    // and b is swapped with it.
    if (irow != icol) {
      for (int c = 1; c <= n; ++c) std::swap(A(irow, c), A(icol, c));
      det = -det;
      if (m != 0) std::swap(b[irow - 1], b[icol - 1]);
    }
    index[s - 1] = irow;
    index[s - 1 + nmax] = icol;
    pivot[s - 1] = A(icol, icol);
    det = det * pivot[s - 1];
    // Setting the pivot entry to 1 before dividing the row leaves 1/pivot there, so the inverse
    // builds up in place of a.
    A(icol, icol) = 1.0f;
    for (int c = 1; c <= n; ++c) A(icol, c) = A(icol, c) / pivot[s - 1];
    if (m != 0) b[icol - 1] = b[icol - 1] / pivot[s - 1];
    for (int l = 1; l <= n; ++l) {
      if (l == icol) continue;
      float t = A(l, icol);
      // Zeroing the entry before the subtraction leaves -t/pivot in it, the inverse's entry for
      // that column.
      A(l, icol) = 0.0f;
      for (int c = 1; c <= n; ++c) A(l, c) = A(l, c) - t * A(icol, c);
      if (m != 0) b[l - 1] = b[l - 1] - t * b[icol - 1];
    }
  }
  // The row swaps are undone as column swaps, last first, so that the inverse's columns come back
  // in their places.
  for (int s = n; s >= 1; --s) {
    int r = index[s - 1], c = index[s - 1 + nmax];
    if (r != c)
      for (int i = 1; i <= n; ++i) std::swap(A(i, r), A(i, c));
  }
}

void calphsr(float a, float b, float& cs, float& sn) {
  // For (3, 4): m = 5, cs = 0.6, sn = 0.8. A zero vector counts as phase 0.
  float m = std::sqrt(a * a + b * b);
  if (m == 0.0f) {
    cs = 1.0f;
    sn = 0.0f;
  } else {
    cs = a / m;
    sn = b / m;
  }
}

std::int32_t caliph(float cs, float sn) {
  float x = atan3(sn, cs);
  x = x * 180.0f;
  x = x / getpi();
  // For cs = 0, sn = 1: atan3 gives pi/2, about 90 degrees, and itrunc makes it 90.
  return itrunc(x);
}

std::int32_t itrunc(float x) {
  return x >= 0.0f ? std::int32_t(x + 0.0001f) : std::int32_t(x - 0.0001f);
}

std::int32_t redphs(std::int32_t& ip) {
  // % keeps the sign of ip, so -540 becomes -180 and then 180; 370 becomes 10, and 190 becomes
  // -170.
  ip = ip % 360;
  if (ip <= -180)
    ip += 360;
  else if (ip > 180)
    ip -= 360;
  return ip;
}

void qsortd(float* v, std::int32_t* stack, std::int32_t* perm, int n) {
  // perm starts as 1..n and is swapped with the values, so it follows each value's origin. With n
  // < 2 it stays as it is.
  for (int k = 1; k <= n; ++k) perm[k - 1] = k;
  if (n < 2) return;
  auto V = [&](int k) -> float& { return v[k - 1]; };
  auto P = [&](int k) -> std::int32_t& { return perm[k - 1]; };
  // The stack holds 1-based (lo, hi) pairs of parts that are still unsorted.
  int top = 0;  // pairs on the stack
  stack[0] = 1;
  stack[1] = n;
  top = 1;
  while (top > 0) {
    --top;
    int lo = stack[2 * top], hi = stack[2 * top + 1];
    while (lo < hi) {
      float x = V((lo + hi) / 2);
      int i = lo, j = hi;
      for (;;) {
        while (i < n && V(i) > x) ++i;
        while (j > 1 && V(j) < x) --j;
        if (i > j) break;
        std::swap(V(i), V(j));
        std::swap(P(i), P(j));
        ++i;
        --j;
        if (i > j) break;
      }
      // A part is pushed only when it holds more than one value; the loop then goes on with the
      // other part.
      if (j - lo > hi - i) {
        if (i < hi) {
          stack[2 * top] = i;
          stack[2 * top + 1] = hi;
          ++top;
        }
        hi = j;
      } else {
        if (lo < j) {
          stack[2 * top] = lo;
          stack[2 * top + 1] = j;
          ++top;
        }
        lo = i;
      }
    }
  }
}

}  // namespace ssmem::numeric
