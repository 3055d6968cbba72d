// Grid geometry and index maps, reflection input, structure-factor expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/reader.h"
#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/reflections.h"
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
  calmm(hm.data(), 3);
  EXPECT_GT(getnt(), rec::nts);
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

TEST_F(Grid, TooManyOrbitsStops) {
  grid({92, 92, 92, 1, 1, 1});  // 778688 points, P1
  EXPECT_THROW(setindfindx(), control::Stop);
  EXPECT_NE(out.str().find("746497"), std::string::npos);
  out.str("");
  EXPECT_THROW(setindxindx(), control::Stop);
  EXPECT_NE(out.str().find("746497"), std::string::npos);
}

}  // namespace
