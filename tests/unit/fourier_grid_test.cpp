// Grid geometry and index maps, reflection input, structure-factor expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "control/reader.h"
#include "crystal/symmetry.h"
#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

using namespace ssmem;
using namespace ssmem::fourier;
namespace rec = ssmem::records;
using std::int32_t;
using V6 = std::array<int32_t, 6>;

namespace {

// Full-grid coefficients folded into the half spectrum as the synthesis
// folds them: H(h) = (C(h) + conj C(-h)) / 2, product for product.
std::vector<float> foldedhalf(const std::vector<float>& re, const std::vector<float>& im,
                              int32_t nt) {
  const int32_t n1 = rec::chmax.hmax[0], n1h = n1 / 2 + 1;
  std::vector<float> hc(2 * static_cast<size_t>(n1h) * (nt / n1));
  for (int32_t j = 0; j < nt; ++j) {
    V6 x{}, mx{};
    getitoxyz(j, x.data());
    if (x[0] >= n1h) continue;
    for (int k = 0; k < 6; ++k) mx[k] = -x[k];
    const int32_t m = getxyztoj(mx.data());
    const size_t k = x[0] + static_cast<size_t>(n1h) * (j / n1);
    hc[2 * k] = (re[j] + re[m]) * 0.5f;
    hc[2 * k + 1] = (im[j] - im[m]) * 0.5f;
  }
  return hc;
}

// Operator k (1-based) of subsystem 1 from its rows and translation.
void setop(int k, const std::vector<std::array<int, 6>>& rows, const std::array<float, 6>& t) {
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j)
      rec::sym.irot[rec::irotidx(i, j, k, 1)] =
          i <= static_cast<int>(rows.size()) ? rows[i - 1][j - 1] : (i == j ? 1 : 0);
  for (int i = 1; i <= 6; ++i) rec::sym.trn[rec::trnidx(i, k, 1)] = t[i - 1];
}

void identity(int k) {
  setop(k, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}, {});
}

// The 24 proper rotations of the cube (identity first); with icent = 1, m-3m.
void cubic() {
  std::vector<std::array<int, 3>> perms = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                           {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  int k = 0;
  for (int p = 0; p < 6; ++p) {
    const int par = p < 3 ? 1 : -1;
    for (int sg = 0; sg < 8; ++sg) {
      int s[3] = {sg & 1 ? -1 : 1, sg & 2 ? -1 : 1, sg & 4 ? -1 : 1};
      if (s[0] * s[1] * s[2] * par != 1) continue;
      std::vector<std::array<int, 6>> rows(3, std::array<int, 6>{});
      for (int i = 0; i < 3; ++i) rows[i][perms[p][i]] = s[i];
      setop(++k, rows, {});
    }
  }
  rec::sym.nsymo = k;
}

class Grid : public ::testing::Test {
 protected:
  std::ostringstream out;
  void SetUp() override {
    rec::reset_fourier();
    rec::reset_crystal();
    rec::reset_control();
    textio::setlisting(&out);
    rec::sym.nsymo = 1;
    identity(1);
  }
  void TearDown() override { textio::setlisting(nullptr); }
  void grid(V6 hm, int idm = 3) {
    rec::cdim.idm = idm;
    calmm(hm.data(), idm);
    setitt(hm.data());
  }
};

TEST_F(Grid, FourByFourByFour) {
  grid({4, 4, 4, 1, 1, 1});
  EXPECT_EQ(getnt(), 64);
  int32_t mm[7];
  getmm(mm);
  EXPECT_EQ(std::vector<int32_t>(mm, mm + 4), (std::vector<int32_t>{1, 4, 16, 64}));
  EXPECT_EQ(rec::abcdri.re.size(), 64u);
  V6 x{9, 9, 9, 9, 9, 9}, h{};
  getitoxyz(27, x.data());
  EXPECT_EQ(x, (V6{3, 2, 1, 0, 0, 0}));
  getitohkl(27, h.data());
  EXPECT_EQ(h, (V6{-1, 2, 1, 0, 0, 0}));
  V6 y{7, 7, 7, 7, 7, 7};
  getindx(27, y.data());
  EXPECT_EQ(y, (V6{3, 2, 1, 7, 7, 7}));
  EXPECT_EQ(getxyztoj(x.data()), 27);
  EXPECT_EQ(gethkltoj(h.data()), 27);
  V6 m1{-1, 0, 0}, m2{3, 0, 0};
  EXPECT_EQ(getxyztoj(m1.data()), getxyztoj(m2.data()));
  EXPECT_EQ(m1[0], -1);  // not changed
}

TEST_F(Grid, ConversionTable) {
  grid({8, 9, 5, 1, 1, 1});
  struct Case {
    V6 in;
    int32_t skip;
    V6 cell, zone;
  };
  // iskip: even hmax fits -(m-1)..(m-1), odd -m..m.
  const Case cases[] = {
      {{4, 0, 0}, 1, {4, 0, 0}, {4, 0, 0}},
      {{-3, 0, 0}, 0, {5, 0, 0}, {-3, 0, 0}},
      {{0, 4, 0}, 0, {0, 4, 0}, {0, 4, 0}},
      {{0, -5, 0}, 1, {0, 4, 0}, {0, -5, 0}},
      {{0, 0, 3}, 1, {0, 0, 3}, {0, 0, -2}},
      {{-9, 18, -6}, 1, {7, 0, 4}, {-9, 9, -6}},
      {{3, -4, 2}, 0, {3, 5, 2}, {3, -4, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iskip(c.in.data()), c.skip) << c.in[0] << c.in[1] << c.in[2];
    V6 u = c.in;
    tounitcell(u.data());
    EXPECT_EQ(u, c.cell);
    V6 r = c.in;
    reduci(r.data());
    EXPECT_EQ(r, c.cell);
    V6 z = c.in;
    tobrillzone(z.data());
    EXPECT_EQ(z, c.zone);
  }
  // An index of a wide integer field: the most negative int32 does not fit.
  V6 far{std::numeric_limits<int32_t>::min(), 0, 0};
  EXPECT_EQ(iskip(far.data()), 1);
  V6 a{-1, 9, 0}, b{};
  reduci(a.data());
  EXPECT_EQ(a, (V6{7, 0, 0}));
  // Round trip over every grid point.
  for (int32_t j = 0; j < getnt(); ++j) {
    getitohkl(j, b.data());
    ASSERT_EQ(gethkltoj(b.data()), j);
    ASSERT_GE(b[0], -3);
    ASSERT_LE(b[0], 4);
    ASSERT_GE(b[1], -4);
    ASSERT_LE(b[1], 4);
  }
}

TEST_F(Grid, TranslationsInGridSteps) {
  rec::sym.nsymo = 3;
  setop(2, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0.5f});
  setop(3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1.0f / 3.0f, -1.0f / 3.0f, 0.75f});
  grid({8, 8, 8, 1, 1, 1});
  EXPECT_EQ(rec::sym1.itt[1][2], 4);
  EXPECT_EQ(rec::sym1.itt[2][0], 2);   // 8/3 truncated
  EXPECT_EQ(rec::sym1.itt[2][1], -2);  // sign of the dividend
  EXPECT_EQ(rec::sym1.itt[2][2], 6);
  V6 m{1, 2, 3}, mr{};
  getrxi(m.data(), mr.data(), 2, 0);
  EXPECT_EQ(mr[0], 7);
  EXPECT_EQ(mr[1], 6);
  EXPECT_EQ(mr[2], 7);
  getrxi(m.data(), mr.data(), 2, 1);  // -(-1,-2,7) = (1,2,-7) -> (1,2,1)
  EXPECT_EQ(mr[0], 1);
  EXPECT_EQ(mr[1], 2);
  EXPECT_EQ(mr[2], 1);
  getrxi(m.data(), m.data(), 2, 0);  // in place
  EXPECT_EQ(m[0], 7);
}

TEST_F(Grid, HmaxBelowOneStops) {
  for (int bad = 0; bad < 6; ++bad) {
    V6 hm{4, 4, 4, 1, 1, 1};
    hm[bad] = bad % 2 ? 0 : -2;
    out.str("");
    EXPECT_THROW(calmm(hm.data(), 3), control::Stop);
    EXPECT_NE(out.str().find("hmax"), std::string::npos);
  }
}

TEST_F(Grid, HugeGridSaturatesForTheDriverCheck) {
  V6 hm{100000, 100000, 100000, 1, 1, 1};
  rec::cdim.idm = 3;
  calmm(hm.data(), 3);
  EXPECT_GT(getnt(), rec::ntmax);
  EXPECT_TRUE(rec::abcdri.re.empty());
}

// Every grid point lies in exactly one orbit, the representatives are the
// smallest index of their orbit and come in increasing order.
void checkorbits(const std::vector<int32_t>& rep, bool recip) {
  const int32_t nt = getnt();
  std::vector<int> owner(nt, -1);
  V6 v{}, w{};
  for (size_t o = 0; o < rep.size(); ++o) {
    if (o > 0) {
      ASSERT_LT(rep[o - 1], rep[o]);
    }
    if (recip) {
      getitohkl(rep[o], v.data());
    } else {
      getitoxyz(rep[o], v.data());
    }
    for (int k = 1; k <= rec::sym.nsymo; ++k)
      for (int q = 0; q <= rec::sym.icent; ++q) {
        int32_t e;
        if (recip) {
          V6 hr{};
          for (int c = 1; c <= 3; ++c)
            for (int r = 1; r <= 3; ++r) hr[c - 1] += v[r - 1] * rec::sym.irot[rec::irotidx(r, c, k, 1)];
          if (q) {
            for (auto& z : hr) z = -z;
          }
          e = gethkltoj(hr.data());
        } else {
          getrxi(v.data(), w.data(), k, q);
          e = getxyztoj(w.data());
        }
        ASSERT_GE(e, rep[o]);
        ASSERT_TRUE(owner[e] == -1 || owner[e] == static_cast<int>(o));
        owner[e] = static_cast<int>(o);
      }
  }
  for (int32_t j = 0; j < nt; ++j) ASSERT_NE(owner[j], -1) << j;
}

TEST_F(Grid, OrbitCounts) {
  struct Case {
    const char* group;
    int icent;
    int32_t n, ntf0, ntx0;
  };
  const Case cases[] = {{"P1", 0, 4, 64, 64}, {"P-1", 1, 4, 36, 36}, {"m-3m", 1, 4, 10, 10},
                        {"m-3m", 1, 6, 20, 20}, {"P-1", 1, 5, 63, 63}};
  for (const auto& c : cases) {
    SetUp();
    if (std::string(c.group) == "m-3m") cubic();
    rec::sym.icent = c.icent;
    grid({c.n, c.n, c.n, 1, 1, 1});
    setindfindx();
    setindxindx();
    EXPECT_EQ(getntf0(), c.ntf0) << c.group << " " << c.n;
    EXPECT_EQ(getntx0(), c.ntx0) << c.group << " " << c.n;
    EXPECT_EQ(rec::abcdri0.xr0.size(), static_cast<size_t>(c.ntx0));
    checkorbits(rec::abcdri0.indf, true);
    checkorbits(rec::abcdri0.indx, false);
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(Grid, RepresentativeOrderWithTranslation) {
  // P2_1 along c on 2 x 2 x 4: x' = (-x, -y, z + 2).
  rec::sym.nsymo = 2;
  setop(2, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0.5f});
  grid({2, 2, 4, 1, 1, 1});
  setindxindx();
  // (x, y, z) ~ (x, y, z+2): z = 0, 1 represent.
  EXPECT_EQ(rec::abcdri0.indx, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  setindfindx();
  // h ~ (-h, -k, l): h, k in {0, 1} (1 = -1 mod 2) are fixed, so all 16 stay.
  EXPECT_EQ(getntf0(), 16);
  checkorbits(rec::abcdri0.indx, false);
}

TEST_F(Grid, IdentityWithCentre) {
  rec::sym.icent = 1;
  grid({3, 1, 1, 1, 1, 1});
  setindfindx();
  // 0 and one of the pair 1, -1 (j = 1, 2).
  EXPECT_EQ(rec::abcdri0.indf, (std::vector<int32_t>{0, 1}));
}

TEST_F(Grid, InconsistentOperatorReported) {
  // A first operator that is not the identity gives the "i,j=" line.
  setop(1, {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {});
  grid({4, 1, 1, 1, 1, 1});
  setindfindx();
  EXPECT_NE(out.str().find("i,j= 1 3"), std::string::npos) << out.str();
}

TEST_F(Grid, ListsBeyondTheOldCapacityOf746497) {
  grid({92, 92, 92, 1, 1, 1});  // 778688 points, P1
  setindfindx();
  setindxindx();
  EXPECT_EQ(rec::abcdri0.ntf0, 778688);
  EXPECT_EQ(rec::abcdri0.ntx0, 778688);
  EXPECT_EQ(rec::abcdri0.indx.back(), 778687);
}

// Operator sets on which the builds and the expansion are checked against a
// literal application of the operators, one image at a time: translations,
// different divisions per axis, a superspace row mixing two coordinates, and
// a first operator that is not the identity.
struct OpSet {
  const char* name;
  int idm, icent;
  V6 hmax;
  std::vector<std::pair<std::vector<std::array<int, 6>>, std::array<float, 6>>> ops;
};

const OpSet opsets[] = {
    {"P1", 3, 0, {5, 6, 7, 1, 1, 1}, {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}}},
    {"P21/c", 3, 1, {8, 12, 10, 1, 1, 1},
     {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}},
      {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0.5f, 0.5f}}}},
    {"superspace", 4, 1, {6, 5, 4, 7, 1, 1},
     {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {}},
      {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, -1}}, {1.0f / 3.0f, 0, 0.5f, 0.25f}},
      {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}, {0.5f, 0.5f, 0, 0.5f}}}},
    {"not a group", 3, 0, {4, 3, 1, 1, 1, 1},
     {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}, {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {0.25f, 0, 0}}}},
    // Without translations, and every transposed rotation in the set: the
    // real-space list is the reciprocal one.
    {"-3", 3, 1, {6, 6, 6, 1, 1, 1},
     {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}},
      {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {}},
      {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {}}}},
    {"P2/m on four axes", 4, 1, {6, 4, 5, 3, 1, 1},
     {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {}},
      {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}, {}}}},
    // A three-fold rotation without its inverse (its transpose).
    {"3 without its inverse", 3, 0, {5, 5, 5, 1, 1, 1},
     {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}, {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {}}}},
    // The same group led by a three-fold rotation: each list takes the
    // image under its own first operator.
    {"3 led by the three-fold", 3, 0, {3, 3, 3, 1, 1, 1},
     {{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {}},
      {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {}},
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}}},
    {"one division on axis 1", 3, 1, {1, 5, 4, 1, 1, 1},
     {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}, {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0.5f, 0}}}},
    {"two divisions on axis 1", 3, 0, {2, 3, 5, 1, 1, 1},
     {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}, {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0.5f, 0, 0.5f}}}},
    // Axes of different divisions exchanged: the centred reciprocal
    // coordinates give other images.
    {"x and y exchanged, 4 and 3 divisions", 3, 0, {4, 3, 2, 1, 1, 1},
     {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}}, {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {}}}},
};

// The lists as the operators define them: i in increasing order, an i not
// yet met takes the image under the first operator, every other image is met.
std::vector<int32_t> literalorbits(bool recip, std::string& diag) {
  const int32_t nt = getnt();
  std::vector<char> met(nt, 0);
  std::vector<int32_t> list;
  for (int32_t i = 0; i < nt; ++i) {
    if (met[i]) continue;
    V6 v{}, w{};
    if (recip) {
      getitohkl(i, v.data());
    } else {
      getitoxyz(i, v.data());
    }
    for (int n = 1; n <= rec::sym.nsymo; ++n)
      for (int q = 0; q <= rec::sym.icent; ++q) {
        int32_t e;
        if (recip) {
          crystal::gethr(v.data(), w.data(), n, q);
          e = gethkltoj(w.data());
        } else {
          getrxi(v.data(), w.data(), n, q);
          e = getxyztoj(w.data());
        }
        if (n == 1 && q == 0) {
          if (recip && e != i) diag += " i,j= " + std::to_string(i) + " " + std::to_string(e) + "\n";
          list.push_back(e);
        } else {
          met[e] = 1;
        }
      }
  }
  return list;
}

TEST_F(Grid, BuildsAndExpansionMatchTheOperatorsOneByOne) {
  for (const OpSet& g : opsets) {
    SetUp();
    out.str("");
    rec::cdim.idm = g.idm;
    rec::sym.icent = g.icent;
    rec::sym.nsymo = static_cast<int32_t>(g.ops.size());
    for (size_t k = 0; k < g.ops.size(); ++k) setop(static_cast<int>(k + 1), g.ops[k].first, g.ops[k].second);
    grid(g.hmax, g.idm);
    std::string diag;
    const auto wantf = literalorbits(true, diag);
    const auto wantx = literalorbits(false, diag);
    setindfindx();
    setindxindx();
    EXPECT_EQ(rec::abcdri0.indf, wantf) << g.name;
    EXPECT_EQ(rec::abcdri0.indx, wantx) << g.name;
    EXPECT_EQ(getntf0(), static_cast<int32_t>(wantf.size()));
    EXPECT_EQ(getntx0(), static_cast<int32_t>(wantx.size()));
    EXPECT_EQ(out.str(), diag) << g.name;

    // Every reflection that fits, with varied values, spread bit for bit as
    // the operators one by one give it (later stores replacing earlier ones).
    const int32_t nt = getnt();
    int32_t nind = 0;
    for (int32_t j = 0; j < nt; ++j) {
      V6 h{};
      getitohkl(j, h.data());
      if (iskip(h.data()) == 0) setari0(std::cos(0.7f * j), std::sin(1.3f * j) - 0.5f, 1.0f + j, nind, j);
    }
    rec::cnind.nind = nind;
    rec::abcdri0.br.assign(nind, 0.25f);
    rec::abcdri0.bi.assign(nind, -0.5f);
    std::vector<float> fre(nt, 0.0f), fim(nt, 0.0f), dre(nt, 0.0f), dim(nt, 0.0f);
    fre[0] = 9.0f;
    const float twopi = 2.0f * 3.1415927f;
    for (int32_t i = 0; i < nind; ++i) {
      V6 h{}, hr{};
      getitohkl(rec::cfobs.j[i], h.data());
      const float a = rec::cfobs.br[i], b = rec::cfobs.bi[i], sg = rec::cfobs.sig[i];
      const float ac = rec::abcdri0.br[i], bc = rec::abcdri0.bi[i];
      for (int n = 1; n <= rec::sym.nsymo; ++n)
        for (int q = 0; q <= rec::sym.icent; ++q) {
          crystal::gethr(h.data(), hr.data(), n, q);
          const int32_t jj = gethkltoj(hr.data());
          const float arg = twopi * crystal::getyt(h.data(), n, q);
          const float c = std::cos(arg), s = std::sin(arg);
          // F(h R) = F(h) exp(+2 pi i h.t).
          fre[jj] = a * c - b * s;
          fim[jj] = b * c + a * s;
          dre[jj] = ((a * c - b * s) - (ac * c - bc * s)) / sg;
          dim[jj] = ((b * c + a * s) - (bc * c + ac * s)) / sg;
        }
    }
    auto same = [&](const std::vector<float>& x, const std::vector<float>& y) {
      return std::memcmp(x.data(), y.data(), sizeof(float) * nt) == 0;
    };
    setffromf0(9.0f);
    EXPECT_TRUE(same(rec::abcdri.re, fre) && same(rec::abcdri.im, fim)) << g.name;
    // The difference coefficients are left folded into the half spectrum as
    // the synthesis folds a grid, H(h) = (C(h) + conj C(-h)) / 2, product
    // for product.
    const std::vector<float> dhc = foldedhalf(dre, dim, nt);
    setdf();
    EXPECT_TRUE(rec::abcdri.hc == dhc) << g.name;
    // The owners found by that call, with other values, give the bits of
    // the spread made afresh.
    auto bits = [] {
      const auto& hc = rec::abcdri.hc;
      return std::vector<uint32_t>(reinterpret_cast<const uint32_t*>(hc.data()),
                                   reinterpret_cast<const uint32_t*>(hc.data()) + hc.size());
    };
    for (int32_t i = 0; i < nind; ++i) rec::abcdri0.br[i] = i % 3 == 0 ? 0.0f : -0.125f * i;
    setdfdirect();
    const auto direct = bits();
    setdf();
    EXPECT_EQ(bits(), direct) << g.name;
    // Fewer reflections, same grid and operators: owners found again.
    std::vector<int32_t> keep;
    for (int32_t i = 0; i < nind; i += 2) keep.push_back(rec::cfobs.j[i]);
    std::reverse(keep.begin(), keep.end());
    std::copy(keep.begin(), keep.end(), rec::cfobs.j.begin());
    rec::cnind.nind = static_cast<int32_t>(keep.size());
    setdfdirect();
    const auto fewer = bits();
    setdf();
    EXPECT_EQ(bits(), fewer) << g.name;
  }
}

// Grids of several blocks of rows, whose bounds fall inside a word of the
// marks: the kept owners give the direct spread's bits on 1 and 3 threads.
// The P1 grid holds 80,000 reflections, more entries than 16-bit words
// number.
TEST_F(Grid, DifferenceCoefficientsOverBlocksOfRows) {
  for (const auto& [g, hmax] : {std::pair{opsets[0], V6{100, 60, 40, 1, 1, 1}},
                                std::pair{opsets[1], V6{100, 18, 20, 1, 1, 1}},
                                std::pair{opsets[2], V6{99, 5, 4, 9, 1, 1}},
                                std::pair{opsets[3], V6{99, 7, 25, 1, 1, 1}}}) {
    SetUp();
    rec::sym.icent = g.icent;
    rec::sym.nsymo = static_cast<int32_t>(g.ops.size());
    for (size_t k = 0; k < g.ops.size(); ++k) setop(static_cast<int>(k + 1), g.ops[k].first, g.ops[k].second);
    grid(hmax, g.idm);
    int32_t nind = 0;
    for (int32_t j = 0; j < getnt(); j += 3) setari0(std::cos(0.7f * j), 0.5f - std::sin(1.3f * j), 0.5f + j % 5, nind, j);
    rec::cnind.nind = nind;
    rec::abcdri0.br.assign(nind, 0.25f);
    rec::abcdri0.bi.assign(nind, -0.5f);
    setdfdirect();
    const std::vector<float> direct = rec::abcdri.hc;
    for (int th : {1, 3}) {
      numeric::setthreads(th);
      rec::abcdri.hc.assign(rec::abcdri.hc.size(), 7.0f);
      setdf();
      EXPECT_EQ(std::memcmp(rec::abcdri.hc.data(), direct.data(), direct.size() * sizeof(float)), 0)
          << g.name << " threads " << th;
    }
    numeric::setthreads(0);
  }
}

// The direct spread into the half spectrum against the grid path it
// replaces (spread, addfriedel or not, fold), bit for bit, on a unique set
// with gaps: h stored without -h, -h without h, neither.
TEST_F(Grid, HalfSpectrumSpreadMatchesTheGridPath) {
  HalfImages images;
  for (const OpSet& g : opsets) {
    for (int kind : {0, 1, 2}) {  // with Friedel mates, without, Patterson
      const bool friedel = kind != 1;
      SetUp();
      rec::cdim.idm = g.idm;
      rec::sym.icent = g.icent;
      rec::sym.nsymo = static_cast<int32_t>(g.ops.size());
      for (size_t k = 0; k < g.ops.size(); ++k) setop(static_cast<int>(k + 1), g.ops[k].first, g.ops[k].second);
      grid(g.hmax, g.idm);
      const int32_t nt = getnt();
      int32_t nind = 0;
      for (int32_t j = 1; j < nt; ++j) {
        V6 h{};
        getitohkl(j, h.data());
        // A scattered third left out: h and -h are not paired by the rule.
        if (iskip(h.data()) == 0 && (static_cast<uint32_t>(j) * 2654435761u >> 7) % 3 != 0)
          setari0(std::cos(0.7f * j), std::sin(1.3f * j) - 0.5f, 1.0f, nind, j);
      }
      rec::cnind.nind = nind;
      if (kind == 2) {
        setpatterson(9.0f);
      } else {
        setffromf0(9.0f);
      }
      if (friedel) addfriedel();
      const std::vector<float> want = foldedhalf(rec::abcdri.re, rec::abcdri.im, nt);
      std::fill_n(halfspectrum(), want.size(), -3.0f);  // stale values: every point is written
      if (kind == 2) {
        setpattersonhalf(9.0f);
      } else {
        sethalf(9.0f, rec::cfobs.br, rec::cfobs.bi, friedel);
      }
      const auto& hc = rec::abcdri.hc;
      ASSERT_EQ(hc.size(), want.size());
      EXPECT_EQ(std::memcmp(hc.data(), want.data(), sizeof(float) * want.size()), 0)
          << g.name << " " << kind;
      // The images held from one call to the next: first those of the case
      // before (another grid, operators or list, so found afresh), then
      // this call's own.
      const std::span<const int32_t> j{rec::cfobs.j.data(), std::size_t(nind)};
      auto held = [&] {
        std::fill_n(halfspectrum(), want.size(), -3.0f);
        if (kind == 2)
          setpattersonhalf(gridofrecords(), symmetryofrecords(), j, halfspectrum(), 9.0f,
                           rec::cfobs.br, rec::cfobs.bi, images);
        else
          sethalf(9.0f, rec::cfobs.br, rec::cfobs.bi, friedel, images);
      };
      for (int pass = 0; pass < 2; ++pass) {
        held();
        EXPECT_EQ(std::memcmp(hc.data(), want.data(), sizeof(float) * want.size()), 0)
            << g.name << " " << kind << " held " << pass;
      }
      // The list alone shorter: found afresh.
      if (kind == 1 && nind > 1) {
        rec::cnind.nind = nind - 1;
        sethalf(9.0f, rec::cfobs.br, rec::cfobs.bi, friedel);
        const std::vector<float> fresh = hc;
        std::fill_n(halfspectrum(), want.size(), -3.0f);
        sethalf(9.0f, rec::cfobs.br, rec::cfobs.bi, friedel, images);
        EXPECT_EQ(std::memcmp(hc.data(), fresh.data(), sizeof(float) * fresh.size()), 0)
            << g.name << " shorter list";
        rec::cnind.nind = nind;
      }
    }
  }
}

// ---------------------------------------------------------------- reflections

class Refl : public Grid {
 protected:
  std::string path;
  void SetUp() override {
    Grid::SetUp();
    rec::cdim.idm = 3;
    rec::tofofc.fmag = 1.0f;
    path = (std::filesystem::temp_directory_path() /
            ("fgrid_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".hkl"))
               .string();
  }
  void TearDown() override {
    std::filesystem::remove(path);
    Grid::TearDown();
  }
  void file(const std::string& text) { std::ofstream(path) << text; }
  // Runs rdiob1 and returns the exit status (-1 when it returned normally).
  int read(const std::string& layout) {
    try {
      rdiob1(layout + std::string(80 - layout.size(), ' '), path + "   ");
    } catch (const control::Stop& s) {
      return s.status();
    }
    return -1;
  }
};

TEST_F(Refl, MemLayoutWithTerminatorAndBlankLine) {
  rec::cplt.iplot = 4;
  rec::tofofc.fmag = 2.0f;
  file("   1   2   3    100.00     90.00    180.00      1.50\n"
       "\n"
       "  -1   0   2      5.25      4.00     90.00      0.25\n"
       " 999   0   0\n"
       "   7   7   7      1.00      1.00      0.00      1.00\n");
  EXPECT_EQ(read("(3i4,4f10.2)"), -1);
  const auto& f = rec::fhkl;
  ASSERT_EQ(f.nref, 3);
  EXPECT_EQ(f.hkl[0], (V6{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(f.hkl[1], (V6{}));
  EXPECT_EQ(f.hkl[2], (V6{-1, 0, 2, 0, 0, 0}));
  EXPECT_EQ(f.fo[0], 200.0f);
  EXPECT_EQ(f.fc[0], 180.0f);
  EXPECT_EQ(f.sig[0], 3.0f);
  EXPECT_EQ(f.fo[1], 0.0f);
  EXPECT_EQ(f.sig[2], 0.5f);
  EXPECT_EQ(rec::fphs.cphi[0], -1.0f);
  EXPECT_LT(std::fabs(rec::fphs.sphi[0]), 1e-6f);
  EXPECT_EQ(out.str(),
            " frmt=(3i4,4f10.2)\n"
            "   1   2   3    100.00     90.00    180.00      1.50\n"
            "   0   0   0      0.00      0.00      0.00      0.00\n"
            "  -1   0   2      5.25      4.00     90.00      0.25\n"
            " number of reflections= 3\n");
}

TEST_F(Refl, FourierLayoutIgnoresFourthRealAndImpliedDecimals) {
  rec::cplt.iplot = 2;
  rec::cdim.idm = 4;
  file("   1   0   0   1     12345      2.00     45.00  garbage\n");
  EXPECT_EQ(read("(4i4,3f10.2)"), -1);
  ASSERT_EQ(rec::fhkl.nref, 1);
  EXPECT_EQ(rec::fhkl.hkl[0], (V6{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(rec::fhkl.fo[0], 123.45f);
  EXPECT_EQ(rec::fhkl.sig[0], 0.0f);
  EXPECT_NE(out.str().find("   1   0   0   1    123.45      2.00     45.00\n"), std::string::npos)
      << out.str();
}

TEST_F(Refl, GroupSlashAndReversion) {
  // Patterson reads the Fourier layout: 3 indices, 3 reals. Line 1 the
  // indices, line 2 two reals, line 3 (reversion to the group) the third.
  rec::cplt.iplot = -1;
  file("   1   2   3\n    10.0    20.0\n    30.0\n"
       "   4   5   6\n    40.0    50.0\n    60.0\n");
  EXPECT_EQ(read("(3i4/2(f8.1))"), -1);
  ASSERT_EQ(rec::fhkl.nref, 2);
  EXPECT_EQ(rec::fhkl.hkl[1], (V6{4, 5, 6, 0, 0, 0}));
  EXPECT_EQ(rec::fhkl.fo[1], 40.0f);
  EXPECT_EQ(rec::fhkl.fc[1], 50.0f);
  EXPECT_EQ(rec::fphs.cphi[1], std::cos(60.0f * 3.1415927f / 180.0f));
  EXPECT_NE(out.str().find("   1   2   3\n    10.0    20.0\n    30.0\n   4"), std::string::npos)
      << out.str();
}

TEST_F(Refl, SlashesAfterTheLastValuePassOverLines) {
  // Fourier layout, 3 indices and 3 reals; the echo writes the same lines.
  rec::cplt.iplot = 2;
  struct Case {
    const char* layout;
    const char* text;
    const char* echo;
  };
  const Case cases[] = {
      {"(3i4,3f10.2/)",
       "   1   2   3      1.00      2.00      3.00\n skipped\n"
       "   4   5   6      4.00      5.00      6.00\n skipped\n",
       "   1   2   3      1.00      2.00      3.00\n\n   4   5   6      4.00      5.00      6.00\n\n"},
      {"(3i4/3f10.2/3i4)",
       "   1   2   3\n      1.00      2.00      3.00\n skipped\n"
       "   4   5   6\n      4.00      5.00      6.00\n",
       "   1   2   3\n      1.00      2.00      3.00\n\n   4   5   6\n      4.00      5.00      6.00\n\n"},
      {"(3i4,3f10.2,i4)",
       "   1   2   3      1.00      2.00      3.00   x\n   4   5   6      4.00      5.00      6.00\n",
       "   1   2   3      1.00      2.00      3.00\n   4   5   6      4.00      5.00      6.00\n"},
  };
  for (const auto& c : cases) {
    file(c.text);
    out.str("");
    EXPECT_EQ(read(c.layout), -1) << c.layout << out.str();
    ASSERT_EQ(rec::fhkl.nref, 2) << c.layout;
    EXPECT_EQ(rec::fhkl.hkl[1], (V6{4, 5, 6, 0, 0, 0})) << c.layout;
    EXPECT_EQ(rec::fhkl.fo[1], 4.0f) << c.layout;
    EXPECT_EQ(out.str(), " frmt=" + std::string(c.layout) + "\n" + c.echo + " number of reflections= 2\n");
  }
}

TEST_F(Refl, FirstRecord999AndEmptyFile) {
  rec::cplt.iplot = 4;
  for (const char* text : {" 999\n   1   1   1       1.0       1.0       1.0       1.0\n", ""}) {
    file(text);
    out.str("");
    EXPECT_EQ(read("(3i4,4f10.2)"), -1);
    EXPECT_EQ(rec::fhkl.nref, 0);
    EXPECT_EQ(out.str(), " frmt=(3i4,4f10.2)\n number of reflections= 0\n");
  }
}

TEST_F(Refl, ReadsBeyondTheOldCapacityOf45000) {
  rec::cplt.iplot = 2;
  std::string text;
  for (int r = 1; r <= 45001; ++r) text += "   1   0   0" + std::string(r == 45001 ? "      2.00" : "      1.00") + "\n";
  file(text);
  EXPECT_EQ(read("(3i4,3f10.2)"), -1);
  EXPECT_EQ(rec::fhkl.nref, 45001);
  EXPECT_EQ(rec::fhkl.fo.size(), 45001u);
  EXPECT_EQ(rec::fhkl.fo.back(), 2.0f);
  EXPECT_NE(out.str().find("      2.00      0.00      0.00\n number of reflections= 45001\n"), std::string::npos);
}

TEST_F(Refl, BadRecordNamesFileLineAndField) {
  rec::cplt.iplot = 2;
  file("   1   2   3      1.00      2.00      3.00\n"
       "   1   x   3      1.00      2.00      3.00\n");
  EXPECT_EQ(read("(3i4,3f10.2)"), 2);
  const std::string last = out.str().substr(out.str().rfind('\n', out.str().size() - 2) + 1);
  EXPECT_NE(last.find(path), std::string::npos) << last;
  EXPECT_NE(last.find("line 2"), std::string::npos) << last;
  EXPECT_NE(last.find("field 2"), std::string::npos) << last;
  // A real layout where an index belongs, and a malformed layout.
  EXPECT_EQ(read("(f4.0,2i4,3f10.2)"), 2);
  EXPECT_EQ(read("(3i4,3f10.2"), 2);
  EXPECT_EQ(read("(3i4,999999(999999(f10.2/)))"), 2);
  // A value no single-precision real holds.
  file("   1   2   3      1.00    1.E+39      3.00\n");
  out.str("");
  EXPECT_EQ(read("(3i4,3f10.2)"), 2);
  EXPECT_NE(out.str().find("line 1: field 5"), std::string::npos) << out.str();
  // The file ends after the first line of a two-line record.
  file("   1   2   3\n      1.00      2.00      3.00\n   4   5   6\n");
  out.str("");
  EXPECT_EQ(read("(3i4/3f10.2)"), 2);
  EXPECT_NE(out.str().find("line 3: the file ends inside a record"), std::string::npos) << out.str();
  // The terminator alone on the last line is not a cut record.
  file("   1   2   3\n      1.00      2.00      3.00\n 999   0   0\n");
  EXPECT_EQ(read("(3i4/3f10.2)"), -1);
  EXPECT_EQ(rec::fhkl.nref, 1);
}

TEST_F(Refl, MissingFile) {
  path += ".absent";
  EXPECT_EQ(read("(3i4,4f10.2)"), 1);
  EXPECT_NE(out.str().find(" can't open " + path + "\n"), std::string::npos);
}

TEST_F(Refl, HeaderScaledByFmag) {
  std::istringstream in("junk\nf000= 100.0 sg00= 1 sg0= 2 sg1= 3 fmag= 2\n");
  control::setcontrolinput(&in);
  control::setskp(1);
  for (int flag : {1, 0}) {
    in.clear();
    in.seekg(0);
    out.str("");
    rec::cwflag.iwflag[2] = flag;
    rdiob0();
    EXPECT_EQ(getf0(), 200.0f);
    EXPECT_EQ(rec::tofofc.fmag, 2.0f);
    EXPECT_EQ(rec::tofofc.sg1, 6.0f);
    EXPECT_EQ(out.str(), flag ? " f000=  100.000000 sg00=    1.000000 sg0=    2.000000 sg1=    "
                                "3.000000 fmag=    2.000000\n"
                              : "");
  }
  control::setcontrolinput(nullptr);
}

// ---------------------------------------------------------------- expansion

struct R {
  V6 h;
  float fo, fc, phase, sig;
};

class Expand : public Grid {
 protected:
  void refl(int iplot, float f000, const std::vector<R>& list) {
    rec::cplt.iplot = iplot;
    rec::tofofc.f000 = f000;
    auto& f = rec::fhkl;
    f = rec::Fhkl{};
    rec::fphs = rec::Fphs{};
    for (const R& r : list) {
      f.hkl.push_back(r.h);
      f.fo.push_back(r.fo);
      f.fc.push_back(r.fc);
      f.sig.push_back(r.sig);
      const float p = r.phase * 3.1415927f / 180.0f;
      rec::fphs.cphi.push_back(std::cos(p));
      rec::fphs.sphi.push_back(std::sin(p));
    }
    f.nref = static_cast<int32_t>(list.size());
    rec::fphs.iphs.assign(list.size(), 0);
    rec::fphs.spare.assign(list.size(), 0.0f);
  }
};

TEST_F(Expand, F000InEveryMode) {
  grid({8, 8, 8, 1, 1, 1});
  struct Case {
    int iplot;
    bool origin;
    const char* f000;
  };
  const Case cases[] = {{2, false, "50."},  {3, false, "0."},   {1, false, "50."},
                        {4, false, "50."},  {2, true, "100."},  {3, true, "70."},
                        {-1, true, "10000."}, {5, true, "100."}};
  for (const auto& c : cases) {
    std::vector<R> list = {{{1, 0, 0}, 20, 10, 0, 1}};
    if (c.origin) list.push_back({{0, 0, 0}, 100, 30, 0, 1});
    refl(c.iplot, 50.0f, list);
    out.str("");
    symstf();
    EXPECT_EQ(out.str(), " iplot= " + std::to_string(c.iplot) +
                             " nsymo= 1 icent= 0\n nsymo= 1\n f000 used in the calculation =  " +
                             c.f000 + "\n");
    EXPECT_EQ(getnind(), c.origin ? 2 : 1);
    EXPECT_EQ(rec::cfobs.j[0], c.origin ? 0 : 1);  // decreasing modulus
  }
}

TEST_F(Expand, EmptyList) {
  grid({4, 4, 4, 1, 1, 1});
  refl(4, 25.0f, {});
  symstf();
  EXPECT_EQ(getnind(), 0);
  EXPECT_EQ(getf0(), 25.0f);
  setffromf0(getf0());
  EXPECT_EQ(rec::abcdri.re[0], 25.0f);
}

TEST_F(Expand, SortPhaseAndFit) {
  grid({8, 8, 8, 1, 1, 1});
  refl(2, 0.0f, {{{1, 0, 0}, 5, 0, 0, 1},
                 {{4, 0, 0}, 50, 0, 0, 1},   // h = hmax/2: off the grid
                 {{0, -2, 1}, 30, 0, 90, 1},
                 {{2, 0, 0}, 10, 0, -45, 1}});
  symstf();
  ASSERT_EQ(getnind(), 3);
  const auto& c = rec::cfobs;
  V6 h{};
  getitohkl(c.j[0], h.data());
  EXPECT_EQ(h, (V6{0, -2, 1, 0, 0, 0}));
  EXPECT_LT(std::fabs(c.br[0]), 1e-5f);
  EXPECT_EQ(c.bi[0], 30.0f);
  EXPECT_EQ(rec::fphs.iphs[2], 90);
  EXPECT_EQ(rec::fphs.iphs[3], -45);
  EXPECT_EQ(c.j[1], 2);
  EXPECT_EQ(c.j[2], 1);
  EXPECT_EQ(rec::abcdri0.br.size(), 3u);
}

TEST_F(Expand, EqualIndicesWeakerWinsOnGrid) {
  grid({8, 8, 8, 1, 1, 1});
  refl(2, 7.0f, {{{1, 1, 0}, 5, 0, 0, 1}, {{1, 1, 0}, 9, 0, 0, 1}});
  symstf();
  ASSERT_EQ(getnind(), 2);
  EXPECT_EQ(rec::cfobs.br[0], 9.0f);
  EXPECT_EQ(rec::cfobs.br[1], 5.0f);
  setffromf0(getf0());
  int nonzero = 0;
  for (int32_t j = 0; j < getnt(); ++j) nonzero += rec::abcdri.re[j] != 0 || rec::abcdri.im[j] != 0;
  EXPECT_EQ(nonzero, 2);  // the origin and one point
  EXPECT_EQ(rec::abcdri.re[0], 7.0f);
  EXPECT_EQ(rec::abcdri.re[9], 5.0f);
}

TEST_F(Expand, SpreadOverGroupWithPhaseShift) {
  // 2_1 along c plus centre on 8 x 8 x 8.
  rec::sym.nsymo = 2;
  rec::sym.icent = 1;
  setop(2, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0.5f});
  grid({8, 8, 8, 1, 1, 1});
  refl(2, 0.0f, {{{1, 2, 1}, 10, 0, 0, 1}});
  symstf();
  setffromf0(3.0f);
  auto at = [](V6 h) { return gethkltoj(h.data()); };
  const auto& re = rec::abcdri.re;
  const auto& im = rec::abcdri.im;
  EXPECT_EQ(re[0], 3.0f);
  EXPECT_EQ(re[at({1, 2, 1})], 10.0f);
  EXPECT_EQ(re[at({-1, -2, -1})], 10.0f);
  // h.t = 0.5: factor exp(+i pi) = -1.
  EXPECT_EQ(re[at({-1, -2, 1})], -10.0f);
  EXPECT_EQ(re[at({1, 2, -1})], -10.0f);
  EXPECT_LT(std::fabs(im[at({1, 2, -1})]), 1e-5f);
  int nonzero = 0;
  for (int32_t j = 0; j < getnt(); ++j) nonzero += re[j] != 0 || im[j] != 0;
  EXPECT_EQ(nonzero, 5);

  // Difference map: (Fobs - Fcalc)/sig spread the same way.
  rec::cfobs.sig[0] = 2.0f;
  rec::abcdri0.br[0] = 4.0f;
  rec::abcdri0.bi[0] = 0.0f;
  setdf();
  // Read in the half spectrum it is left in (the real part of a Friedel
  // mate is the same).
  auto hcre = [&](V6 h) {
    bool conj = false;
    return rec::abcdri.hc[2 * sfindex(at(h), conj)];
  };
  EXPECT_EQ(hcre({0, 0, 0}), 0.0f);
  EXPECT_EQ(hcre({1, 2, 1}), 3.0f);
  EXPECT_EQ(hcre({-1, -2, 1}), -3.0f);
  EXPECT_EQ(hcre({1, 0, 0}), 0.0f);
}

TEST_F(Expand, MemRefusesNonPositiveSigma) {
  grid({8, 8, 8, 1, 1, 1});
  refl(4, 0.0f, {{{1, 0, 0}, 5, 0, 0, 1}, {{0, 2, -1}, 3, 0, 0, 0}});
  EXPECT_THROW(symstf(), control::Stop);
  EXPECT_NE(out.str().find("0 2 -1"), std::string::npos) << out.str();
  // Off the grid or outside MEM, a zero sigma is harmless.
  refl(4, 0.0f, {{{4, 0, 0}, 5, 0, 0, 0}});
  EXPECT_NO_THROW(symstf());
  refl(2, 0.0f, {{{1, 0, 0}, 5, 0, 0, 0}});
  EXPECT_NO_THROW(symstf());
}

}  // namespace
