/*
 * Reads and builds the 6 x 6 matrices behind the drawing axes: the integer matrix of jbc = -1 goes
 * into ctr, the S blocks into otrfm, and the q system into cuvmtrx. setumtrx fills the first three
 * columns of cuvmtrx and readvmtrx the last three. setdqmtrx then copies cuvmtrx into cgetq.m[1],
 * and setdr inverts that copy into cgetq.m[0], so those two run in that order after both fills.
 * All matrices are column-major, entry (i, j) at i + 6j.
 */
#include "crystal/axes.h"

#include <cmath>
#include <string>

#include "control/reader.h"
#include "crystal/input.h"
#include "crystal/lattice.h"
#include "numeric/numeric.h"
#include "records/control.h"
#include "records/crystal.h"
#include "textio/textio.h"

namespace ssmem::crystal {

using textio::item;

namespace {

// Inverts the 6 x 6 matrix a in place through numeric::matinv and returns the determinant it
// reports; the pivot arrays are sized for six rows.
float invert6(float* a) {
  std::int32_t ipivot[6];
  std::int32_t index[12];
  float pivot[6];
  float det = 0.0f;
  numeric::matinv(a, 6, 6, nullptr, 0, det, ipivot, index, pivot);
  return det;
}

using control::tointeger;

}  // namespace

void readitr(float& det) {
  // Each row is one list-directed read: blanks or a comma separate values,
  // two commas leave a null value (the entry stays 0), r*c repeats c, r*
  // gives r null values, "/" ends the row, and the rest of the row's last
  // line is passed over.
  std::int32_t m[36] = {};
  for (int r = 1; r <= 6; ++r) {
    int c = 1;
    bool aftercomma = true;  // a comma here would stand for a null value
    bool slash = false;
    while (c <= 6 && !slash) {
      const std::string line = detail::rdline(records::kLineLen, "jbc=-1 matrix");
      std::size_t p = 0;
      while (c <= 6) {
        p = line.find_first_not_of(" \t", p);
        if (p == std::string::npos) break;
        if (line[p] == '/') {
          slash = true;
          break;
        }
        if (line[p] == ',') {
          // A comma at the start of a row, or right after another comma, skips a column: "1,,3"
          // puts 1 in column 1, leaves column 2 at 0 and puts 3 in column 3.
          if (aftercomma) ++c;
          aftercomma = true;
          ++p;
          continue;
        }
        std::size_t e = line.find_first_of(" \t,/", p);
        if (e == std::string::npos) e = line.size();
        const std::string_view tok(line.data() + p, e - p);
        const std::size_t star = tok.find('*');
        std::int32_t rep = 1, v = 0;
        bool null = false;
        bool ok = true;
        if (star != std::string_view::npos) {
          // In "r*c" the count r must be a positive unsigned integer: "3*2" fills three columns
          // with 2, "2*" skips two, and "-1*2" or "+2*5" is refused.
          ok = tointeger(tok.substr(0, star), rep) && rep > 0 && tok[0] != '+' && tok[0] != '-';
          null = star + 1 == tok.size();
          if (ok && !null) ok = tointeger(tok.substr(star + 1), v);
        } else {
          ok = tointeger(tok, v);
        }
        if (!ok) control::badvalue("jbc=-1 matrix: " + std::string(tok) + " is not an integer");
        for (int n = 0; n < rep && c <= 6; ++n, ++c)
          if (!null) m[(r - 1) + 6 * (c - 1)] = v;
        aftercomma = false;
        p = e;
      }
    }
  }
  for (int r = 0; r < 6; ++r)
    textio::wfmt("(6i3)", {item(m[r]), item(m[r + 6]), item(m[r + 12]), item(m[r + 18]),
                           item(m[r + 24]), item(m[r + 30])});
  // ctr(i, j) takes m(j, i), so ctr holds the transpose of the matrix as listed; det comes from a
  // float copy of m, inverted and then dropped.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) records::ctr.ctr[i + 6 * j] = m[j + 6 * i];
  float a[36];
  for (int i = 0; i < 36; ++i) a[i] = float(m[i]);
  det = invert6(a);
}

void readitr() {
  float det = 0.0f;
  readitr(det);
}

void buildst(const float* s1, const float* s2, const float* s3, const float* s4, float* sr,
             float* si) {
  // The blocks are given row by row.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // s1[3i + j] is entry (i, j) of a block given row by row; sr is column-major, so s3 fills
      // the top right of sr and s4 the bottom left.
      sr[i + 6 * j] = s1[3 * i + j];
      sr[i + 6 * (j + 3)] = s3[3 * i + j];
      sr[(i + 3) + 6 * j] = s4[3 * i + j];
      sr[(i + 3) + 6 * (j + 3)] = s2[3 * i + j];
    }
  for (int i = 0; i < 36; ++i) si[i] = sr[i];
  // si becomes the inverse of sr; its determinant is not kept.
  invert6(si);
}

void reads1234() {
  float s[4][9] = {};
  control::freadrv("s1=", 9, s[0], 1);
  control::freadrv("s2=", 9, s[1], 1);
  control::freadrv("s3=", 9, s[2], 1);
  control::freadrv("s4=", 9, s[3], 1);
  buildst(s[0], s[1], s[2], s[3], records::otrfm.m[1], records::otrfm.m[0]);
  textio::wfree({item("transformation matrix for q system")});
  numeric::wtmtrxrf("sr", records::otrfm.m[1], 6, "(6f10.5)");
  numeric::wtmtrxrf("si", records::otrfm.m[0], 6, "(6f10.5)");
}

void setu1mtrx(int setting) {
  const float* L = records::ltccnt2.l;
  const float l1 = L[0], l2 = L[1], l3 = L[2], l4 = L[3], l5 = L[4], l6 = L[5], l7 = L[6],
              l8 = L[7], l9 = L[8];
  // ltccnt2 holds a*, b*, c*, then the cosines and then the sines of the reciprocal angles, as
  // getgij stores them; vp is the reciprocal V'.
  const float vp = std::sqrt(1.0f - l4 * l4 - l5 * l5 - l6 * l6 + 2.0f * l4 * l5 * l6);
  float r[3][3];
  // Row i of r is reciprocal axis i in Cartesian axes. Setting 3 puts a* on axis 1 and b* in the
  // 1-2 plane. Setting 2 puts b* on axis 2 and c* in the 2-3 plane. Setting 1 puts c* on axis 3
  // and a* in the 1-3 plane. Any other setting leaves u1 as it was.
  switch (setting) {
    case 3:
      r[0][0] = l1, r[0][1] = 0.0f, r[0][2] = 0.0f;
      r[1][0] = l2 * l6, r[1][1] = l2 * l9, r[1][2] = 0.0f;
      r[2][0] = l3 * l5, r[2][1] = l3 * (l4 - l5 * l6) / l9, r[2][2] = l3 * vp / l9;
      break;
    case 2:
      r[0][0] = vp * l1 / l7, r[0][1] = l1 * l6, r[0][2] = l1 * (l5 - l4 * l6) / l7;
      r[1][0] = 0.0f, r[1][1] = l2, r[1][2] = 0.0f;
      r[2][0] = 0.0f, r[2][1] = l3 * l4, r[2][2] = l3 * l7;
      break;
    case 1:
      r[0][0] = l1 * l8, r[0][1] = 0.0f, r[0][2] = l1 * l5;
      r[1][0] = l2 * (l6 - l4 * l5) / l8, r[1][1] = vp * l2 / l8, r[1][2] = l2 * l4;
      r[2][0] = 0.0f, r[2][1] = 0.0f, r[2][2] = l3;
      break;
    default:
      return;
  }
  float* u1 = records::cu1u2.u1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) u1[i + 3 * j] = r[i][j];
}

void setu2mtrx() {
  const float* u1 = records::cu1u2.u1;
  float* u2 = records::cu1u2.u2;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k)
        s += records::kwave.k[records::kwidx(k, i, 1)] * u1[(k - 1) + 3 * (j - 1)];
      u2[(i - 1) + 3 * (j - 1)] = s;
    }
}

void setumtrx(int setting) {
  setu1mtrx(setting);
  setu2mtrx();
  float* q = records::cuvmtrx.m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Only columns 1 to 3 are set here, rows 1 to 3 from u1 and rows 4 to 6 from u2; readvmtrx
      // supplies columns 4 to 6.
      q[i + 6 * j] = records::cu1u2.u1[i + 3 * j];
      q[(i + 3) + 6 * j] = records::cu1u2.u2[i + 3 * j];
    }
}

void readvmtrx() {
  std::int32_t iseging = 0;
  control::freadi("iseging=", 1, iseging, 1);
  control::freadrv("v=", 18, &records::cuvmtrx.m[18], 0);
}

void setdqmtrx() {
  for (int i = 0; i < 36; ++i) records::cgetq.m[1][i] = records::cuvmtrx.m[i];
}

void setdr() {
  float* qi = records::cgetq.m[0];
  for (int i = 0; i < 36; ++i) qi[i] = records::cgetq.m[1][i];
  records::cgetd.d = invert6(qi);
}

void rltscale(float* x) {
  float as, bs, cs, ca, cb, cc;
  getltcs(as, bs, cs, ca, cb, cc);
  x[0] *= as;
  x[1] *= bs;
  x[2] *= cs;
}

void getxe00(const float* y, float* xe) {
  const float* q = records::cgetq.m[1];
  float t[6];
  for (int i = 0; i < 6; ++i) {
    float s = 0.0f;
    for (int j = 0; j < 6; ++j) s += q[i + 6 * j] * y[j];
    t[i] = s;
  }
  // The product goes through t, so y and xe may be the same array.
  for (int i = 0; i < 6; ++i) xe[i] = t[i];
}

void getxe(const float* x, float* xe) {
  float y[6];
  for (int i = 0; i < 6; ++i) y[i] = x[i];
  rltscale(y);
  getxe00(y, xe);
}

void getsmtr(std::int32_t& n) { n = records::csmtr.n; }

void smtrx(const float* x, float* y) {
  for (int i = 0; i < 6; ++i) y[i] = x[i];
}

void ptocx() {}

void setsmt(std::int32_t n) { records::csmth.n = n; }

}  // namespace ssmem::crystal
