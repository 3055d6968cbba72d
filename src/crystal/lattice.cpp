/*
 * Reads the cell, refuses one whose metric is not positive definite, and derives the reciprocal
 * constants from the inverted metric. getgij then builds the orthogonalisation matrix and, for
 * each subsystem, a basis chosen by zmtrx from the three axes and the ndm wave vectors. For that
 * basis it computes the metric tensors and the subsystem's own wave vectors. ltccnt holds a, b, c,
 * the three cosines, their sines, then a*, b*, c*, the reciprocal cosines and the reciprocal
 * sines. rdlc fills ltccnt first; getgij, which also needs kwave and cdim, overwrites the
 * reciprocal part and copies it to ltccnt2.
 */
#include "crystal/lattice.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "control/reader.h"
#include "crystal/input.h"
#include "numeric/numeric.h"
#include "records/crystal.h"
#include "textio/textio.h"

namespace ssmem::crystal {

using records::ltccnt;
using textio::item;

namespace {

// In-place inverse of an n x n matrix (leading dimension n); returns det.
float invert(float* a, int n) {
  std::int32_t ipivot[6];
  std::int32_t index[12];
  float pivot[6];
  float det = 0.0f;
  numeric::matinv(a, n, n, nullptr, 0, det, ipivot, index, pivot);
  return det;
}

// An angle given where its cosine belongs ("cosb= 103.5"): what to write.
std::string cosinehint(const char* key, float v) {
  char given[32];
  std::snprintf(given, sizeof given, "%g", double(v));
  std::string s = std::string(key) + " " + given +
                  ": the cell line takes the cosines of the angles, between -1 and 1";
  // Only a value that could be an angle gets the cosine to write in its place: cosb= 103.5
  // suggests cosb= -0.23345.
  if (std::fabs(v) > 1.0f && std::fabs(v) < 180.0f) {
    char c[32];
    std::snprintf(c, sizeof c, "%.5f", std::cos(double(v) * 3.14159265358979323846 / 180.0));
    s += std::string("; for an angle of ") + given + " degrees write " + key + " " + c;
  }
  return s;
}

// A cell whose metric is not positive definite gives NaN or infinities in
// every later stage; refuse it here with the reason.
void checkcell(const float* l) {
  static const char* const kCos[3] = {"cosa=", "cosb=", "cosc="};
  // Negated comparisons refuse NaN as well.
  if (!(l[0] > 0.0f && l[1] > 0.0f && l[2] > 0.0f))
    control::quit("degenerate cell: a, b and c must be positive", control::keyline("a="));
  for (int i = 3; i < 6; ++i)
    if (!(std::fabs(l[i]) < 1.0f))
      control::quit("degenerate cell: |cos| >= 1", control::keyline(kCos[i - 3]),
                    cosinehint(kCos[i - 3], l[i]));
  const float ca = l[3], cb = l[4], cc = l[5];
  // v2 is V'^2, the squared volume of a cell with unit edges. Cosines 0.9, 0.9 and -0.9 give 1 -
  // 2.43 - 1.458 < 0, so that cell is refused.
  const float v2 = 1.0f - ca * ca - cb * cb - cc * cc + 2.0f * ca * cb * cc;
  if (!(v2 > 0.0f))
    control::quit("degenerate cell: V' not real", control::keyline("cosa="),
                  "the three angles do not make a cell");
}

float dot3(const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

double det3(const float* m) {
  auto e = [m](int i, int j) { return double(m[(i - 1) + 3 * (j - 1)]); };
  return e(1, 1) * (e(2, 2) * e(3, 3) - e(2, 3) * e(3, 2)) -
         e(1, 2) * (e(2, 1) * e(3, 3) - e(2, 3) * e(3, 1)) +
         e(1, 3) * (e(2, 1) * e(3, 2) - e(2, 2) * e(3, 1));
}

// Exact singularity is rare in float: a wave vector that lies in the plane
// of two basis vectors leaves a determinant of rounding size. Compared with
// the product of the row lengths, that is far below any real basis.
bool singular3(const float* m) {
  auto e = [m](int i, int j) { return double(m[(i - 1) + 3 * (j - 1)]); };
  double scale = 1.0;
  // The product of the row lengths bounds |det|. Rows (1,0,0), (0,1,0) and (1,1,1e-7) give det
  // 1e-7 against a limit of about 1.4e-5, so they count as singular; NaN also counts as singular.
  for (int i = 1; i <= 3; ++i)
    scale *= std::sqrt(e(i, 1) * e(i, 1) + e(i, 2) * e(i, 2) + e(i, 3) * e(i, 3));
  return !(std::fabs(det3(m)) > 1e-5 * scale);
}

}  // namespace

void checkzmtrx(const std::int32_t* zmtrx, int nsub) {
  // All six entries of each subsystem's column must name a vector from 1 to 6.
  for (int s = 0; s < nsub; ++s)
    for (int i = 0; i < 6; ++i)
      if (zmtrx[i + 6 * s] < 1 || zmtrx[i + 6 * s] > 6) control::quit("zmtrx entries must be 1 to 6", control::keyline("zmtrx="));
  // A vector beyond 3+ndm does not exist: it would give a subsystem a zero
  // wave vector and operators with zero rows.
  const int idm = records::cdim.idm;
  // Starts at the second subsystem and compares only its first idm entries.
  for (int s = 1; s < nsub; ++s)
    for (int i = 0; i < idm; ++i)
      if (zmtrx[i + 6 * s] > idm)
        control::quit("zmtrx column " + std::to_string(s + 1) + " names vector " +
                          std::to_string(zmtrx[i + 6 * s]) + " beyond 3+ndm",
                      control::keyline("zmtrx="));
}

void rdlc() {
  control::freadc("title=", 1, records::ctitle.title, 1);
  float* l = ltccnt.ltccnt;
  control::freadr("a=", 1, l[0], 1);
  control::freadr("b=", 1, l[1], 0);
  control::freadr("c=", 1, l[2], 0);
  control::freadr("cosa=", 1, l[3], 0);
  control::freadr("cosb=", 1, l[4], 0);
  control::freadr("cosc=", 1, l[5], 0);
  // The cell is echoed before checkcell, so a refused cell still appears in the listing.
  if (detail::wflag(2) == 1) textio::wfmt("(a)", {item(records::ctitle.title)});
  if (detail::wflag(3) == 1)
    textio::wfmt(
        "('a=',f9.4,1X,'b=',f9.4,1X,'c=',f9.4,1X,'cosa=',f9.5,1X,'cosb=',f9.5,1X,'cosc=',f9.5)",
        {item(l[0]), item(l[1]), item(l[2]), item(l[3]), item(l[4]), item(l[5])});
  checkcell(l);
  // l[6..8] take the sines of the angles; calltcs writes a*, b*, c* and the reciprocal cosines to
  // l[9..14].
  for (int i = 0; i < 3; ++i) l[6 + i] = std::sqrt(1.0f - l[3 + i] * l[3 + i]);
  calltcs(l[0], l[1], l[2], l[3], l[4], l[5], l[9], l[10], l[11], l[12], l[13], l[14]);
  // Lengths at the edge of the float range (a= 1e-38) pass the checks
  // above, but their metric underflows or overflows.
  bool sound = l[9] > 0.0f && l[10] > 0.0f && l[11] > 0.0f;
  for (int i = 9; i < 15; ++i) sound = sound && std::isfinite(l[i]);
  if (!sound) control::quit("degenerate cell: lengths beyond the single-precision range",
                            control::keyline("a="));
}

void calltcs(float a, float b, float c, float ca, float cb, float cc, float& as, float& bs,
             float& cs, float& cas, float& cbs, float& ccs) {
  // g is the symmetric metric of the direct cell. Its inverse is the reciprocal metric: the
  // diagonal gives the squared reciprocal lengths, and g[7], g[2] and g[3] give the cosines. For a
  // = b = c = 2 with right angles, a* = 0.5 and all cosines are 0.
  float g[9];
  g[0] = a * a;
  g[4] = b * b;
  g[8] = c * c;
  g[1] = g[3] = a * b * cc;
  g[2] = g[6] = a * c * cb;
  g[5] = g[7] = b * c * ca;
  invert(g, 3);
  as = std::sqrt(g[0]);
  bs = std::sqrt(g[4]);
  cs = std::sqrt(g[8]);
  cas = g[7] / (bs * cs);
  cbs = g[2] / (cs * as);
  ccs = g[3] / (as * bs);
}

void yyy(float* v) {
  const float* mi = records::mtrtns.m[1];
  float t[3];
  for (int i = 0; i < 3; ++i) {
    float s = 0.0f;
    // t(i) sums mi(j, i) v(j), so v is replaced by the transpose of mtrtns.m[1] applied to it;
    // going through t makes this work in place.
    for (int j = 0; j < 3; ++j) s += mi[j + 3 * i] * v[j];
    t[i] = s;
  }
  for (int i = 0; i < 3; ++i) v[i] = t[i];
}

void getgij(const std::int32_t* zmtrx, int nsub) {
  float* l = ltccnt.ltccnt;
  checkcell(l);
  checkzmtrx(zmtrx, nsub);

  const float a = l[0], b = l[1], c = l[2], ca = l[3], cb = l[4], cc = l[5];
  for (int i = 0; i < 3; ++i) l[6 + i] = std::sqrt(1.0f - l[3 + i] * l[3 + i]);
  const float sa = l[6];
  const float vp = std::sqrt(1.0f - ca * ca - cb * cb - cc * cc + 2.0f * ca * cb * cc);

  float* m = records::mtrtns.m[0];
  // In column-major order, column 3 is (0, 0, c), so c lies on axis 3 and b in the 2-3 plane.
  m[0] = a * vp / sa;
  m[1] = a * (cc - ca * cb) / sa;
  m[2] = a * cb;
  m[3] = 0.0f;
  m[4] = b * sa;
  m[5] = b * ca;
  m[6] = 0.0f;
  m[7] = 0.0f;
  m[8] = c;
  float* mi = records::mtrtns.m[1];
  for (int i = 0; i < 9; ++i) mi[i] = m[i];
  invert(mi, 3);

  const int ndm = records::cdim.ndm;
  float e[6][3] = {};
  // e[0..2] become the rows of the inverse and e[2 + w] wave vector w passed through yyy; rows
  // beyond 2 + ndm stay 0.
  for (int i = 0; i < 3; ++i) {
    e[i][i] = 1.0f;
    yyy(e[i]);
  }
  for (int w = 1; w <= ndm; ++w) {
    for (int i = 1; i <= 3; ++i) e[2 + w][i - 1] = records::kwave.k[records::kwidx(i, w, 1)];
    yyy(e[2 + w]);
  }

  for (int s = 1; s <= nsub; ++s) {
    const std::int32_t* z = zmtrx + 6 * (s - 1);
    float* bm = records::mtrtno.m[s + 2];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) bm[j + 3 * k] = e[z[j] - 1][k];
    if (singular3(bm))
      control::quit("singular subsystem basis (zmtrx column " + std::to_string(s) + ")");
    float* bi = records::mtrtno.m[s - 1];
    for (int i = 0; i < 9; ++i) bi[i] = bm[i];
    // vol takes the reciprocal of the determinant that invert returns for bm.
    const float detb = invert(bi, 3);
    records::kwave.vol[s - 1] = 1.0f / detb;

    float* gs = records::mtrtns.m[s + 4];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) gs[j + 3 * k] = dot3(e[z[j] - 1], e[z[k] - 1]);
    float* g = records::mtrtns.m[s + 1];
    for (int i = 0; i < 9; ++i) g[i] = gs[i];
    invert(g, 3);

    const float* c1 = bi;
    const float* c2 = bi + 3;
    const float* c3 = bi + 6;
    // These lengths and cosines are those of the columns of bi; they are listed only when there
    // are several subsystems.
    const float sa_ = std::sqrt(dot3(c1, c1));
    const float sb_ = std::sqrt(dot3(c2, c2));
    const float sc_ = std::sqrt(dot3(c3, c3));
    const float cal = dot3(c2, c3) / (sb_ * sc_);
    const float cbe = dot3(c3, c1) / (sc_ * sa_);
    const float cga = dot3(c1, c2) / (sa_ * sb_);
    if (nsub > 1) {
      textio::wfree({item("substructure"), item(s)});
      textio::wfmt(
          "(' a=',f9.4,1X,'b=',f9.4,1X,'c=',f9.4,1X,'cosa=',f9.5,1X,'cosb=',f9.5,1X,'cosc=',"
          "f9.5)",
          {item(sa_), item(sb_), item(sc_), item(cal), item(cbe), item(cga)});
    }
    for (int w = 1; w <= ndm; ++w) {
      float* kv = &records::kwave.k[records::kwidx(1, w, s)];
      const float* ew = e[z[2 + w] - 1];
      // Component i is column i of bi dotted with the vector zmtrx names in place 3 + w. e was
      // filled before this loop, so overwriting subsystem 1's own wave vectors here does not
      // change later subsystems.
      for (int i = 0; i < 3; ++i) kv[i] = dot3(bi + 3 * i, ew);
      if (nsub > 1) textio::wfmt("(a,3f10.5)", {item(" k="), item(kv[0]), item(kv[1]), item(kv[2])});
    }
  }

  const float* gs1 = records::mtrtns.m[5];
  // The reciprocal constants from rdlc are replaced by those of subsystem 1's gs, derived the same
  // way calltcs derives them.
  l[9] = std::sqrt(gs1[0]);
  l[10] = std::sqrt(gs1[4]);
  l[11] = std::sqrt(gs1[8]);
  l[12] = gs1[7] / (l[10] * l[11]);
  l[13] = gs1[6] / (l[9] * l[11]);
  l[14] = gs1[3] / (l[9] * l[10]);
  for (int i = 0; i < 3; ++i) l[15 + i] = std::sqrt(1.0f - l[12 + i] * l[12 + i]);
  // The jbc = -2 setting is built on the reciprocal constants of the basic
  // cell; no input gives it others.
  for (int i = 0; i < 9; ++i) records::ltccnt2.l[i] = l[9 + i];
}

float celllen(int i) {
  const float* g = records::mtrtns.m[2];
  // mtrtns.m[2] is g of subsystem 1, and index 4(i-1) is its diagonal entry (i, i).
  return std::sqrt(g[(i - 1) * 4]);
}

float cellcos(int i, int j) {
  const float* g = records::mtrtns.m[2];
  return g[(i - 1) + 3 * (j - 1)] / (celllen(i) * celllen(j));
}

void getltcs(float& as, float& bs, float& cs, float& cas, float& cbs, float& ccs) {
  const float* l = ltccnt.ltccnt;
  as = l[9];
  bs = l[10];
  cs = l[11];
  cas = l[12];
  cbs = l[13];
  ccs = l[14];
}

void getzx(int s, const float* x, float* y) {
  const std::int32_t* z = &records::czmtrx.zmtrx[6 * (s - 1)];
  float t[6];
  // y[i] takes component zmtrx(i) of x; because the values go through t, x and y may be the same
  // array.
  for (int i = 0; i < 6; ++i) t[i] = x[z[i] - 1];
  for (int i = 0; i < 6; ++i) y[i] = t[i];
}

void getzrz(int s, const std::int32_t* r, std::int32_t* t) {
  const std::int32_t* z = &records::czmtrx.zmtrx[6 * (s - 1)];
  std::int32_t u[36];
  // t(i, j) is r(z(i), z(j)), so rows and columns are permuted alike; going through u lets r and t
  // be the same array.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) u[i + 6 * j] = r[(z[i] - 1) + 6 * (z[j] - 1)];
  for (int i = 0; i < 36; ++i) t[i] = u[i];
}

void savex(const float* x, float* y) {
  const int idm = records::cdim.idm;
  for (int i = 0; i < idm; ++i) y[i] = x[i];
}

}  // namespace ssmem::crystal
