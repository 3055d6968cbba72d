/*
 * Exercises the numeric helpers through their results: vector arithmetic, matrix products and
 * transposes on column-major arrays, in-place matrix inversion with a determinant and pivot
 * record, angle and phase helpers, nudged truncation, a descending quicksort that reports a
 * permutation, a matrix listing and the large-block allocator. The quicksort is checked exactly
 * against qsortref, a step-by-step partition, so that even the order of equal values must agree.
 * Each test stands alone, except that the listing test points the textio listing at a string
 * stream and must reset it to null afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "numeric/large.h"
#include "numeric/numeric.h"
#include "textio/textio.h"

using namespace ssmem::numeric;

TEST(Numeric, VectorHelpers) {
  float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3];
  vaddr(a, b, c, 3);
  EXPECT_EQ(c[2], 9.0f);
  // Dot product 1*4 + 2*5 + 3*6 = 32, and the length of (3, 4) is 5.
  EXPECT_EQ(vinp(a, b, 3), 32.0f);
  float d[2] = {3, 4};
  EXPECT_EQ(vabs(d, 2), 5.0f);
  vscaler(a, 2.0f, a, 3);  // in place
  EXPECT_EQ(a[0], 2.0f);
  EXPECT_EQ(a[2], 6.0f);
  std::int32_t iv[3] = {1, -2, 0};
  vnegatei(iv, 3);
  EXPECT_EQ(iv[0], -1);
  EXPECT_EQ(iv[1], 2);
  // Only the first two entries are cleared, but iv[2] was already 0 after negation, so the check
  // on iv[2] does not show where the count stops.
  zerovi(iv, 2);
  EXPECT_EQ(iv[0], 0);
  EXPECT_EQ(iv[2], 0);
  zerovr(c, 3);
  EXPECT_EQ(c[0], 0.0f);
}

TEST(Numeric, MatrixProductAndTranspose) {
  // a (2x3) column-major, b (3x1)
  float a[6] = {1, 4, 2, 5, 3, 6}, b[3] = {1, 1, 1}, c[2];
  // The 2x3 matrix has rows (1,2,3) and (4,5,6), so multiplying by a column of ones gives the row
  // sums 6 and 15.
  mtmplmno(a, b, c, 2, 3, 1);
  EXPECT_EQ(c[0], 6.0f);
  EXPECT_EQ(c[1], 15.0f);
  std::int32_t m[36];
  for (int k = 0; k < 36; ++k) m[k] = k;
  // trnspi takes no size, so it works on a 6x6 store, where entry (i,j) sits at i-1 + 6(j-1).
  trnspi(m);
  EXPECT_EQ(m[1], 6);  // (2,1) holds old (1,2)
  EXPECT_EQ(m[6], 1);
  float r[36];
  mcpyir(m, r);
  EXPECT_EQ(r[1], 6.0f);
  float t[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // In the 3x3 case, t[1] receives the old t[3] = 4 and t[3] receives the old t[1] = 2.
  trnsp3(t);
  EXPECT_EQ(t[1], 4.0f);
  EXPECT_EQ(t[3], 2.0f);
}

TEST(Numeric, MatinvPermutation) {
  float a[4] = {0, 1, 1, 0}, b[2] = {2, 3}, det, pivot[2];
  std::int32_t ipivot[2], index[4];
  // The swap matrix is its own inverse, so a is left unchanged and the determinant is -1. The
  // single right-hand column (2, 3) comes back as the solution (3, 2).
  matinv(a, 2, 2, b, 1, det, ipivot, index, pivot);
  EXPECT_EQ(det, -1.0f);
  EXPECT_EQ(index[0], 1);  // first pivot at a(1,2)
  EXPECT_EQ(index[2], 2);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[1], 1.0f);
  EXPECT_EQ(a[2], 1.0f);
  EXPECT_EQ(a[3], 0.0f);
  EXPECT_EQ(b[0], 3.0f);
  EXPECT_EQ(b[1], 2.0f);
}

TEST(Numeric, MatinvDiagonalAndLeadingDimension) {
  // 2x2 in a 6x6 store
  float a[36] = {};
  a[0] = 2;
  a[7] = 4;
  a[2] = 99;  // outside the 2x2 block: must stay untouched
  float det, pivot[6], b[6] = {};
  std::int32_t ipivot[6], index[12];
  // With a leading dimension of 6 and order 2, a[7] is entry (2,2). The inverse of diag(2, 4) is
  // diag(0.5, 0.25), the determinant is 8, and a count of 0 right-hand columns leaves b unused.
  matinv(a, 6, 2, b, 0, det, ipivot, index, pivot);
  EXPECT_EQ(det, 8.0f);
  EXPECT_EQ(a[0], 0.5f);
  EXPECT_EQ(a[7], 0.25f);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_EQ(a[2], 99.0f);
}

TEST(Numeric, MatinvGeneral) {
  float a[9] = {4, 2, 1, 3, 5, 2, 1, 1, 6}, o[9];
  vcpyr(a, o, 9);
  float det, pivot[3], b[3];
  std::int32_t ipivot[3], index[6];
  matinv(a, 3, 3, b, 0, det, ipivot, index, pivot);
  float p[9];
  // Multiplying the saved copy by the inverse must give the identity. The rows are [4 3 1; 2 5 1;
  // 1 2 6], so det = 4*28 - 3*11 + 1*(-1) = 78.
  mtmplmno(o, a, p, 3, 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[i + 3 * j], i == j ? 1.0f : 0.0f, 1e-5f);
  EXPECT_NEAR(det, 78.0f, 1e-4f);
}

TEST(Numeric, MatinvAllZeroGivesZeroDeterminant) {
  float a[4] = {0, 0, 0, 0}, det, pivot[2], b[2];
  std::int32_t ipivot[2], index[4];
  // A singular matrix must report a determinant of 0 without writing NaN into a.
  matinv(a, 2, 2, b, 0, det, ipivot, index, pivot);
  EXPECT_EQ(det, 0.0f);
  EXPECT_FALSE(std::isnan(a[0]));
}

TEST(Numeric, Angles) {
  const float pi = getpi();
  EXPECT_EQ(pi, 3.1415927f);
  EXPECT_EQ(atan3(1, 0), pi / 2);
  EXPECT_EQ(atan3(-1, 0), -pi / 2);
  // The undefined case atan3(0, 0) is pinned to -pi/2, the same result as a negative first
  // argument on the axis.
  EXPECT_EQ(atan3(0, 0), -pi / 2);
  EXPECT_EQ(atan3(0, -1), float(std::atan2(0.0, -1.0)));
  EXPECT_NEAR(todeg(torad(90)), 90.0f, 1e-5f);
}

TEST(Numeric, NudgedTruncation) {
  struct {
    float x;
    std::int32_t want;
  } cases[] = {{2.99995f, 3}, {-2.99995f, -3}, {2.5f, 2}, {-2.5f, -2}, {0.99985f, 0}, {0.0f, 0},
               {47.99991f, 48}, {-0.00005f, 0}};
  // The values show a small nudge away from zero before truncation: 2.99995 becomes 3, but 0.99985
  // stays 0 and 2.5 stays 2.
  for (auto c : cases) EXPECT_EQ(itrunc(c.x), c.want) << c.x;
}

TEST(Numeric, Phases) {
  struct {
    float cs, sn;
    int deg;
  } cases[] = {{1, 0, 0}, {0, 1, 90}, {-1, 0, 180}, {0, -1, -90}};
  for (auto c : cases) EXPECT_EQ(caliph(c.cs, c.sn), c.deg) << c.cs << "," << c.sn;
  double r1 = 44.99995 * M_PI / 180, r2 = 44.9998 * M_PI / 180;
  // caliph applies the same nudge to degrees, so 44.99995 gives 45 while 44.9998 gives 44.
  EXPECT_EQ(caliph(float(std::cos(r1)), float(std::sin(r1))), 45);
  EXPECT_EQ(caliph(float(std::cos(r2)), float(std::sin(r2))), 44);
  EXPECT_EQ(caliph(float(-std::cos(r1)), float(-std::sin(r1))), -135);
  float cs, sn;
  // A zero input gives the unit phase (1, 0), and (-3, 0) gives (-1, 0), which caliph reads as
  // 180.
  calphsr(0, 0, cs, sn);
  EXPECT_EQ(cs, 1.0f);
  EXPECT_EQ(sn, 0.0f);
  calphsr(-3, 0, cs, sn);
  EXPECT_EQ(cs, -1.0f);
  EXPECT_EQ(caliph(cs, sn), 180);
  struct {
    int in, out;
  } red[] = {{540, 180}, {-180, 180}, {-181, 179}, {181, -179}, {-540, 180}, {0, 0}, {720, 0}};
  for (auto r : red) {
    std::int32_t ip = r.in;
    // redphs reduces into (-180, 180]. It returns the result and also stores it in place, so -180
    // and -540 both become 180.
    EXPECT_EQ(redphs(ip), r.out) << r.in;
    EXPECT_EQ(ip, r.out);
  }
}

TEST(Numeric, QsortdOrderAndPermutation) {
  float v[3] = {1, 3, 2};
  std::int32_t stack[6], perm[3];
  // The sort is descending, and perm holds the 1-based original positions: from {1,3,2} it gives
  // {3,2,1} and perm {2,3,1}. The stack needs 2n entries.
  qsortd(v, stack, perm, 3);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(std::vector<int>(perm, perm + 3), (std::vector<int>{2, 3, 1}));
  float one[1] = {5};
  std::int32_t p1[1] = {9}, s1[2];
  qsortd(one, s1, p1, 1);
  EXPECT_EQ(p1[0], 1);
  // With n = 0, no pointer may be touched, so null pointers must be accepted.
  qsortd(nullptr, nullptr, nullptr, 0);
}

TEST(Numeric, QsortdLargeWithTies) {
  const int n = 1000;
  std::vector<float> v(n), orig(n);
  // Multiplying by 7919 modulo 97 gives only 97 distinct values, so ties are heavy. The checks
  // confirm the order, that each perm entry points back to its value, and that perm covers 1..n
  // exactly once.
  for (int k = 0; k < n; ++k) v[k] = orig[k] = float((k * 7919) % 97);
  std::vector<std::int32_t> stack(2 * n), perm(n);
  qsortd(v.data(), stack.data(), perm.data(), n);
  std::vector<bool> seen(n + 1);
  for (int k = 0; k < n; ++k) {
    if (k) {
      EXPECT_GE(v[k - 1], v[k]);
    }
    EXPECT_EQ(v[k], orig[perm[k] - 1]);
    seen[perm[k]] = true;
  }
  for (int k = 1; k <= n; ++k) EXPECT_TRUE(seen[k]);
}

// The partition written out step by step: scan, exchange, scan again until
// the indices cross; the larger part is continued, the smaller stacked.
static void qsortref(std::vector<float>& v, std::vector<int>& perm) {
  const int n = int(v.size());
  perm.resize(n);
  for (int k = 0; k < n; ++k) perm[k] = k + 1;
  // V gives 1-based access so the indices match perm's 1-based positions.
  auto V = [&](int k) -> float& { return v[k - 1]; };
  std::vector<std::pair<int, int>> st = {{1, n}};
  while (!st.empty()) {
    auto [lo, hi] = st.back();
    st.pop_back();
    while (lo < hi) {
      // The pivot is the value at the middle position, taken before any exchange.
      float x = V((lo + hi) / 2);
      int i = lo, j = hi;
      for (;;) {
        while (i < n && V(i) > x) ++i;
        while (j > 1 && V(j) < x) --j;
        // Once the scans cross, the part is split. Elements equal to x stop both scans and are
        // exchanged, which decides where ties land and therefore what perm holds.
        if (i > j) break;
        std::swap(V(i), V(j));
        std::swap(perm[i - 1], perm[j - 1]);
        ++i;
        --j;
      }
      if (j - lo > hi - i) {
        if (i < hi) st.push_back({i, hi});
        hi = j;
      } else {
        if (lo < j) st.push_back({lo, j});
        lo = i;
      }
    }
  }
}

TEST(Numeric, QsortdOrderOfEqualValues) {
  for (int mod : {2, 3, 7, 50}) {
    const int n = 300;
    std::vector<float> v(n), ref;
    for (int k = 0; k < n; ++k) v[k] = float((k * 7919 + k / 3) % mod);
    ref = v;
    std::vector<int> refperm;
    qsortref(ref, refperm);
    std::vector<std::int32_t> stack(2 * n), perm(n);
    qsortd(v.data(), stack.data(), perm.data(), n);
    // Equal values must end in the same positions with the same perm entries, so qsortd has to
    // make the reference's exchanges, not just produce any descending order.
    EXPECT_EQ(std::vector<int>(perm.begin(), perm.end()), refperm) << mod;
    EXPECT_EQ(v, ref) << mod;
  }
}

TEST(Numeric, WtmtrxrfWritesRows) {
  std::ostringstream out;
  ssmem::textio::setlisting(&out);
  float a[4] = {1, 3, 2, 4};  // rows (1,2), (3,4)
  // a is column-major, so (1, 3, 2, 4) lists as rows (1,2) and (3,4). The title line comes first,
  // then one line per row in the given format.
  wtmtrxrf("metric", a, 2, "(2f6.2)");
  ssmem::textio::setlisting(nullptr);
  EXPECT_EQ(out.str(), "metric\n  1.00  2.00\n  3.00  4.00\n");
}

// The program's large blocks: whole huge pages, told apart from the heap's,
// one freed taken again by a request of its size, another size mapped anew.
TEST(Numeric, LargeBlocksOfWholeHugePages) {
  // One huge page is 2 MiB.
  constexpr std::size_t huge = std::size_t{2} << 20;
  void* a = largealloc(kLargeBytes + 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % huge, 0u);
  static_cast<char*>(a)[kLargeBytes] = 1;  // the whole request is writable
  void* heap = std::malloc(64);
  // Only blocks from largealloc are accepted; heap memory and null return false and are left
  // alone.
  EXPECT_FALSE(largefree(heap));
  std::free(heap);
  EXPECT_FALSE(largefree(nullptr));
  EXPECT_TRUE(largefree(a));
  EXPECT_FALSE(largefree(a));  // no longer in use
  void* b = largealloc(kLargeBytes + 2);
  // After the free, a request one byte longer gets the same block back, while three times
  // kLargeBytes is mapped anew.
  EXPECT_EQ(b, a);
  void* c = largealloc(3 * kLargeBytes);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, b);
  EXPECT_TRUE(largefree(b));
  EXPECT_TRUE(largefree(c));
}
