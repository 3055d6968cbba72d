/*
 * Unit tests for the crystal module. They cover turning symmetry-operator text into integer
 * rotation rows and fractional translations, and writing operators back as text. They also cover
 * reading symmetry and lattice input through the control reader, building and checking groups,
 * applying operators to indices and coordinates, and reading axis-setting matrices. The fixture
 * resets the shared crystal and control records before each test, sends the listing to an
 * in-memory stream and feeds input from a string stream. Each test can therefore check both the
 * global records and the exact text written. Fatal errors come up as control::Stop exceptions,
 * which stops catches; loops that test many cases call SetUp again so each case starts from reset
 * records.
 */
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "control/reader.h"
#include "crystal/axes.h"
#include "crystal/lattice.h"
#include "crystal/symmetry.h"
#include "records/control.h"
#include "records/crystal.h"
#include "textio/textio.h"

namespace {

using namespace ssmem;
using records::irotidx;
using records::trnidx;

class Crystal : public ::testing::Test {
 protected:
  // Runs before every test, and again by hand inside several case loops, so both record sets start
  // empty with the same write flags each time.
  void SetUp() override {
    records::reset_crystal();
    records::reset_control();
    // Write flags stored into cwflag.iwflag; tests that zero iwflag[1] and iwflag[2] get a shorter
    // listing, for example MonoclinicLattice expects no listing at all.
    const std::int32_t flags[6] = {0, 1, 1, 4, 2, 3};
    for (int i = 0; i < 6; ++i) records::cwflag.iwflag[i] = flags[i];
    textio::setlisting(&out);
    control::setskp(1);
  }
  // The listing and input pointers are global while the streams belong to the fixture, so both are
  // detached before the fixture is destroyed.
  void TearDown() override {
    textio::setlisting(nullptr);
    control::setcontrolinput(nullptr);
  }
  // str replaces the buffer and clear drops the eof or fail state a previous read left, so one
  // stream can be refilled for case after case and read from its start.
  void input(const std::string& text) {
    in.str(text);
    in.clear();
    control::setcontrolinput(&in);
  }
  // Runs f; returns the message line written by quit, "" when it did not stop.
  // The exit status is kept in status.
  int status = -1;
  // Relies on quit writing its message as the last listing line, ending in a newline. pop_back
  // removes that newline, and rfind finds the one before it. For "ab\n msg\n" the result is "
  // msg"; with no earlier newline, rfind gives npos and npos + 1 wraps to 0, so the whole text is
  // returned.
  template <class F>
  std::string stops(F f) {
    // -1 marks a run that did not stop, so a status from an earlier case is never carried over.
    status = -1;
    try {
      f();
    } catch (const control::Stop& stop) {
      status = stop.status();
      std::string s = out.str();
      s.pop_back();
      return s.substr(s.rfind('\n') + 1);
    }
    return "";
  }
  // Collects the idm by idm rotation of operator k in subsystem s row by row through the 1-based
  // irotidx. With idm 3 that gives the nine-entry vectors used as e, c4, c2 and c43 below.
  std::vector<int> rot(int k, int s = 1) {
    std::vector<int> r;
    const int idm = crystal::getidm();
    for (int i = 1; i <= idm; ++i)
      for (int j = 1; j <= idm; ++j) r.push_back(records::sym.irot[irotidx(i, j, k, s)]);
    return r;
  }
  // Collects the idm translation components of operator k in subsystem s through the 1-based
  // trnidx.
  std::vector<float> trn(int k, int s = 1) {
    std::vector<float> t;
    for (int i = 1; i <= crystal::getidm(); ++i) t.push_back(records::sym.trn[trnidx(i, k, s)]);
    return t;
  }
  // Holds all listing text; tests that compare it clear it first with out.str("").
  std::ostringstream out;
  std::istringstream in;
};

// ---- decode ---------------------------------------------------------------

struct DecodeCase {
  // Operator text exactly as a user or a CIF would write it.
  const char* text;
  // Dimension passed to setidm before decoding, 3 or 4 here.
  int idm;
  int row;  // the component examined
  // Expected integer coefficients of that row on axes 1 to idm.
  std::vector<int> coeff;
  // Expected translation of that row, kept signed and not reduced: "x-1/3" gives -1/3 and
  // "x,y,z+1" gives 1.
  float t;
};

// Each case decodes into operator slot 2 of subsystem 1 and reads one row back. For
// "x,y,z+1/2+1/4" row 3 gives coefficients {0,0,1} and translation 1/2 + 1/4 = 0.75.
TEST_F(Crystal, DecodeComponentTable) {
  const DecodeCase cases[] = {
      {"x,y,z", 3, 1, {1, 0, 0}, 0.0f},
      {"x,-y,z", 3, 2, {0, -1, 0}, 0.0f},
      {"x,y,z+1/2", 3, 3, {0, 0, 1}, 0.5f},
      {"-x+y,y,z", 3, 1, {-1, 1, 0}, 0.0f},
      {"2x,y,z", 3, 1, {2, 0, 0}, 0.0f},
      {"-2x,y,z", 3, 1, {-2, 0, 0}, 0.0f},
      {"x+2y,y,z", 3, 1, {1, 2, 0}, 0.0f},
      {"x-1/3,y,z", 3, 1, {1, 0, 0}, -1.0f / 3.0f},
      {"x,y,z,-t+1/2", 4, 4, {0, 0, 0, -1}, 0.5f},
      {"x,y,-1/2+z", 3, 3, {0, 0, 1}, -0.5f},
      // As CIFs write them: blanks, quotes, decimals, x1..x6, capitals.
      {"-x, y+1/2, -z+1/2", 3, 2, {0, 1, 0}, 0.5f},
      {"'-x, y+1/2, -z+1/2'", 3, 3, {0, 0, -1}, 0.5f},
      {"  \"x, -y, z + 0.5\"  ", 3, 3, {0, 0, 1}, 0.5f},
      {"x,y+0.25,z", 3, 2, {0, 1, 0}, 0.25f},
      {"x,y,-z-.125", 3, 3, {0, 0, -1}, -0.125f},
      {"x1,x2,x3,-x4+x1+1/2", 4, 4, {1, 0, 0, -1}, 0.5f},
      {"X,-Y,Z", 3, 2, {0, -1, 0}, 0.0f},
      {"x,y,z+1/2+1/4", 3, 3, {0, 0, 1}, 0.75f},  // translation terms add
      {"x,y,z+1", 3, 3, {0, 0, 1}, 1.0f},
      {"x,y,1/12+z", 3, 3, {0, 0, 1}, 1.0f / 12.0f},
  };
  for (const auto& c : cases) {
    // Clears the slots so coefficients left by an earlier case cannot show up in a row this case
    // does not set.
    records::reset_crystal();
    crystal::setidm(c.idm);
    crystal::decode(c.text, records::sym.irot, records::sym.trn, 2);
    std::vector<int> got;
    // Row c.row of operator 2, subsystem 1, one coefficient per axis j.
    for (int j = 1; j <= c.idm; ++j) got.push_back(records::sym.irot[irotidx(c.row, j, 2, 1)]);
    EXPECT_EQ(got, c.coeff) << c.text;
    EXPECT_FLOAT_EQ(records::sym.trn[trnidx(c.row, 2, 1)], c.t) << c.text;
  }
}

// Every refusal stops with status 2, and the messages must match exactly, including their leading
// blanks. Decimals are accepted only when they equal a fraction with a denominator up to 12, so
// 0.333 is refused while 0.25 and .125 pass.
TEST_F(Crystal, DecodeRefusesBadText) {
  // A missing comma is refused; a fraction that cannot be read is a value
  // that cannot be converted.
  const struct {
    const char* text;
    const char* msg;
    int status;
  } cases[] = {
      {"x,y", "  incorrect symmetry operation", 2},
      {"x,y,z+1/0", "zero denominator in symmetry operation: x,y,z+1/0", 2},
      {"x,y,z+a/2", "incorrect fraction in symmetry operation: x,y,z+a/2", 2},
      {"x,y,/2+z", "incorrect fraction in symmetry operation: x,y,/2+z", 2},
      {"x,y,z+0.333",
       "incorrect symmetry operation: x,y,z+0.333 (0.333 is no fraction with a denominator up "
       "to 12: write it as a fraction, such as 1/3)",
       2},
      {"x,y,z;", "incorrect symmetry operation: x,y,z; (';' is not read)", 2},
      {"x,y,w", "incorrect symmetry operation: x,y,w ('w' is not read)", 2},
      {"x,y,z+t", "incorrect symmetry operation: x,y,z+t (an axis beyond the 3 dimensions)", 2},
      {"x,,z", "incorrect symmetry operation: x,,z (component 2 is empty)", 2},
      {"x,y,z,t", " incorrect symmetry operation: x,y,z,t has 4 components, 3 expected", 2},
  };
  for (const auto& c : cases) {
    // Clears the listing so the line stops returns is the message of this case alone.
    out.str("");
    crystal::setidm(3);
    EXPECT_EQ(stops([&] { crystal::decode(c.text, records::sym.irot, records::sym.trn, 1); }),
              c.msg);
    EXPECT_EQ(status, c.status) << c.text;
  }
  out.str("");
  crystal::setidm(4);
  // With idm 4, decod1 refuses a centring translation that has only three components.
  EXPECT_EQ(stops([&] { crystal::decod1("1/2,1/2,0", records::cctr.vctr, 1); }),
            "  incorrect centering translation");
}

TEST_F(Crystal, DecodeCentring) {
  crystal::setidm(4);
  // decod1 writes idm consecutive floats from the pointer it is given, here elements 6 to 9; -1/2
  // stays negative.
  crystal::decod1("1/2,0,-1/2,1/3", records::cctr.vctr + 6, 1);
  EXPECT_FLOAT_EQ(records::cctr.vctr[6], 0.5f);
  EXPECT_FLOAT_EQ(records::cctr.vctr[7], 0.0f);
  EXPECT_FLOAT_EQ(records::cctr.vctr[8], -0.5f);
  EXPECT_FLOAT_EQ(records::cctr.vctr[9], 1.0f / 3.0f);
}

// ---- listing texts ----------------------------------------------------------

TEST_F(Crystal, TranslationTexts) {
  // getwtt writes three characters. Integers are written as they are, so 1 and -1 stay " 1 " and
  // "-1 ". Fractions are reduced into [0,1): -1/2 and 3/2 become "1/2", and -1/3 becomes "2/3". A
  // value with no small denominator, such as 0.3, is written as ".30".
  const std::pair<float, const char*> cases[] = {
      {0.0f, " 0 "},  {1.0f, " 1 "},  {-1.0f, "-1 "},    {0.5f, "1/2"},  {-0.5f, "1/2"},
      {1.5f, "1/2"},  {-1.0f / 3, "2/3"}, {0.25f, "1/4"}, {5.0f / 6, "5/6"}, {0.3f, ".30"},
  };
  for (const auto& [t, want] : cases) {
    std::string s;
    crystal::getwtt(t, s);
    EXPECT_EQ(s, want) << t;
  }
}

// wtsmop puts the translation in front of the axis term and reduces it modulo 1. "x-1/3" is listed
// as "2/3+x" and "-z+1" as "1-z", with "; " after each operator.
TEST_F(Crystal, OperatorText) {
  crystal::setidm(3);
  crystal::decode("-x,-y,1/2+z", records::sym.irot, records::sym.trn, 1);
  crystal::decode("y,x-1/3,-z+1", records::sym.irot, records::sym.trn, 2);
  crystal::wtsmop(records::sym.irot, records::sym.trn, 2);
  EXPECT_EQ(out.str(), "-x,-y,1/2+z; y,2/3+x,1-z;\n");
}

// ---- symmetry input ---------------------------------------------------------

TEST_F(Crystal, OperatorListFullGroup) {
  // The listing echoes the header and then shows each operator as text and as a matrix whose last
  // column is the translation. "-1/2+z" is listed as "1/2+z", reduced modulo 1.
  input(
      "ndm= 0 nsymo= 4 icent= 1 ige= 0 nctr= 0\n"
      "remark\n"
      "symmetry operator\n"
      "x,y,z\n"
      "-x,-y,z\n"
      "-y,x,1/2+z\n"
      "y,-x,-1/2+z\n"
      "f000= ...\n");
  crystal::rdsymo(1);
  EXPECT_EQ(out.str(),
            "ndm= 0  nsymo=  4  icent= 1  ige= 0  nctr= 0\n"
            " before nsymo loop\n"
            " after nsymo loop\n"
            "symmetry operation          centrosymmetric\n"
            "\n"
            "x,y,z; -x,-y,z; -y,x,1/2+z; y,-x,1/2+z;\n"
            "\n"
            " 1 0 0  0   -1 0 0  0    0-1 0  0    0 1 0  0 \n"
            " 0 1 0  0    0-1 0  0    1 0 0  0   -1 0 0  0 \n"
            " 0 0 1  0    0 0 1  0    0 0 1 1/2   0 0 1 1/2\n"
            "\n");
  EXPECT_EQ(crystal::getnsymo(), 4);
  EXPECT_EQ(crystal::geticent(), 1);
  // ndm= 0 gives idm 3; SuperspaceWithCentring shows ndm= 1 giving 4.
  EXPECT_EQ(crystal::getidm(), 3);
}

// The Patterson group: rotations without translations, the centring part of
// each translation kept, repeats dropped, the centre added.
TEST_F(Crystal, PattersonGroup) {
  struct Case {
    const char* name;
    const char* ops;  // header line and operators
    // Whether pattersongroup reports any change: P-1 and P4/m already have centrosymmetric,
    // translation-free operators and give false.
    bool changed;
    // Expected operators after the change, one nine-entry rotation each. P2_1/c falls from four to
    // two because the centre now added covers -x,-y,-z and x,-y+1/2,z+1/2.
    std::vector<std::vector<int>> rots;  // rows of each kept operator
    std::vector<std::vector<float>> trns;
  };
  const std::vector<int> e = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<int> c4 = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<int> c2 = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  const std::vector<int> c43 = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const std::vector<float> z = {0, 0, 0}, h = {0.5f, 0.5f, 0.5f};
  const Case cases[] = {
      {"P2_1/c as four operators, no centre",
       "ndm= 0 nsymo= 4 icent= 0 ige= 0 nctr= 0\nsymmetry operator\n"
       "x,y,z\n-x,y+1/2,-z+1/2\n-x,-y,-z\nx,-y+1/2,z+1/2\n",
       true, {e, {-1, 0, 0, 0, 1, 0, 0, 0, -1}}, {z, z}},
      {"P-1", "ndm= 0 nsymo= 1 icent= 1 ige= 0 nctr= 0\nsymmetry operator\nx,y,z\n", false,
       {e}, {z}},
      {"P4/m", "ndm= 0 nsymo= 4 icent= 1 ige= 0 nctr= 0\nsymmetry operator\n"
       "x,y,z\n-y,x,z\n-x,-y,z\ny,-x,z\n",
       false, {e, c4, c2, c43}, {z, z, z, z}},
      {"P4_1", "ndm= 0 nsymo= 4 icent= 0 ige= 0 nctr= 0\nsymmetry operator\n"
       "x,y,z\n-y,x,z+1/4\n-x,-y,z+1/2\ny,-x,z+3/4\n",
       true, {e, c4, c2, c43}, {z, z, z, z}},
      {"I4_1 with the centred operators listed",
       "ndm= 0 nsymo= 8 icent= 0 ige= 0 nctr= 0\nsymmetry operator\n"
       "x,y,z\n-y,x+1/2,z+1/4\n-x+1/2,-y+1/2,z+1/2\ny+1/2,-x,z+3/4\n"
       "x+1/2,y+1/2,z+1/2\n-y+1/2,x,z+3/4\n-x,-y,z\ny,-x+1/2,z+1/4\n",
       true, {e, c4, c2, c43, e, c4, c2, c43}, {z, z, z, z, h, h, h, h}},
  };
  for (const Case& c : cases) {
    // Restores reset records and flags between cases, since rdsymo and pattersongroup change the
    // shared group.
    SetUp();
    // Each case gets the same closing line after its operators.
    input(std::string(c.ops) + "f000= ...\n");
    crystal::rdsymo(1);
    EXPECT_EQ(crystal::pattersongroup(), c.changed) << c.name;
    ASSERT_EQ(crystal::getnsymo(), static_cast<int>(c.rots.size())) << c.name;
    // Every case ends centrosymmetric, whether or not it started that way.
    EXPECT_EQ(crystal::geticent(), 1) << c.name;
    for (int k = 1; k <= crystal::getnsymo(); ++k) {
      EXPECT_EQ(rot(k), c.rots[k - 1]) << c.name << " operator " << k;
      EXPECT_EQ(trn(k), c.trns[k - 1]) << c.name << " operator " << k;
    }
  }
}

TEST_F(Crystal, GroupFromGenerators) {
  // -1 (order 2) and 4_2 (order 4) give P4_2/m in the generation order.
  input(
      "ndm=0 nsymo=2 icent=0 ige=1 nctr=0\n"
      "symmetry operator\n"
      "-x,-y,-z\n"
      "-y,x,1/2+z\n");
  // Clears one of the write flags SetUp set, as the other generator tests do before rdsymo.
  records::cwflag.iwflag[2] = 0;
  crystal::rdsymo(1);
  ASSERT_EQ(crystal::getnsymo(), 8);
  // Drops what rdsymo listed so that only the wtsmop output below is compared.
  out.str("");
  // The generated order starts with the identity, then the two generators, then their products.
  // Two generators of orders 2 and 4 give 8 operators.
  crystal::wtsmop(records::sym.irot, records::sym.trn, 8);
  EXPECT_EQ(out.str(),
            "x,y,z; -x,-y,-z; -y,x,1/2+z; y,-x,1/2-z; -x,-y,z; x,y,-z;\n"
            "y,-x,1/2+z; -y,x,1/2-z;\n");
  EXPECT_FLOAT_EQ(trn(8)[2], 0.5f);
  // Rows {0,-1,0}, {1,0,0} and {0,0,-1} are -y, x and -z, matching the listed eighth operator
  // "-y,x,1/2-z".
  EXPECT_EQ(rot(8), (std::vector<int>{0, -1, 0, 1, 0, 0, 0, 0, -1}));
}

TEST_F(Crystal, GeneratorOfOrderSevenIsReportedAndUsed) {
  // Companion matrix of x^6 + ... + 1: a 6-dimensional rotation of order 7.
  input(
      "ndm=3 nsymo=1 icent=0 ige=1 nctr=0\nk= 0.1 0 0\nk= 0 0.1 0\nk= 0 0 0.1\n"
      "symmetry operator\n-v,x-v,y-v,z-v,t-v,u-v\n");
  records::cwflag.iwflag[2] = 0;
  crystal::rdsymo(1);
  // The order-7 line is written as a report, but rdsymo does not stop and the group is still built
  // with its 7 operators.
  EXPECT_NE(out.str().find("error in symmetry operator ?  order:   7\n"), std::string::npos);
  EXPECT_EQ(crystal::getnsymo(), 7);
}

TEST_F(Crystal, GeneratorWithoutOrder) {
  // "2x" scales an axis, so no power of it returns to the identity.
  input("ndm=0 nsymo=1 icent=0 ige=1 nctr=0\nsymmetry operator\n2x,y,z\n");
  records::cwflag.iwflag[2] = 0;
  const std::string msg = stops([] { crystal::rdsymo(1); });
  EXPECT_EQ(msg, " generating element 1 has no order up to 7: the group cannot be built");
  // The order search goes past 7 and reports 8 before stopping, so 7 is the largest order it
  // accepts.
  EXPECT_NE(out.str().find("error in symmetry operator ?  order:   8\n"), std::string::npos);
}

TEST_F(Crystal, SymmetryLimits) {
  // Ranges checked on the header line: ndm 0 to 3, nsymo 1 to 48, or 0 to 5 with ige=1, nctr 0 to
  // 48, icent 0 or 1. The largest int for icent is refused and does not wrap.
  const std::pair<const char*, const char*> cases[] = {
      {"ndm=4 nsymo=1 icent=0 ige=0 nctr=0\n", " ndm must be 0 to 3"},
      {"ndm=0 nsymo=49 icent=0 ige=0 nctr=0\n", " nsymo must be 1 to 48"},
      {"ndm=0 nsymo=6 icent=0 ige=1 nctr=0\n", " nsymo must be 0 to 5 generating elements with ige=1"},
      {"ndm=0 nsymo=1 icent=0 ige=0 nctr=49\n", " nctr must be 0 to 48"},
      {"ndm=0 nsymo=1 icent=-1 ige=0 nctr=0\n", " icent must be 0 or 1"},
      {"ndm=0 nsymo=1 icent=2147483647 ige=0 nctr=0\n", " icent must be 0 or 1"},
      {"ndm=0 nsymo=2 icent=0 ige=0 nctr=0\nsymmetry operator\nx,y,z\n",
       " end of input inside the symmetry operators"},
      // 6/mmm-like generators with a cubic 3-fold exceed 48.
      {"ndm=0 nsymo=4 icent=0 ige=1 nctr=0\nsymmetry operator\n"
       "-x,-y,-z\nz,x,y\n-y,x,z\nx-y,x,z\n",
       " the generated group has more than 48 operators"},
  };
  for (const auto& [text, msg] : cases) {
    // Each case starts from reset crystal records and an empty listing, so stops returns this
    // case's message.
    records::reset_crystal();
    out.str("");
    records::cwflag.iwflag[2] = 0;
    input(text);
    EXPECT_EQ(stops([] { crystal::rdsymo(1); }), msg) << text;
  }
}

// A set that is no group is refused, naming the operators at fault; with
// ige= 1 the generated group is checked.
TEST_F(Crystal, GroupRefusals) {
  // The first case is refused because the second row of -x,1/2,1/2-z has no axis term, which makes
  // the determinant 0. The repeat case matches because y-1/2 equals y+1/2 modulo 1; the message
  // lists the operator reduced. In the closure cases -x,-y,1/4+z applied twice gives x,y,1/2+z,
  // which is not in the set.
  const std::pair<const char*, const char*> cases[] = {
      {"ndm=0 nsymo=2 icent=0 ige=0 nctr=0\nsymmetry operator\nx,y,z\n-x,1/2,1/2-z\n",
       " symmetry operator 2 (-x,1/2,1/2-z) is not unimodular: its rotation has determinant 0"},
      {"ndm=0 nsymo=3 icent=0 ige=0 nctr=0\nsymmetry operator\nx,y,z\n-x,y+1/2,-z\n"
       "-x,y-1/2,-z\n",
       " symmetry operator 3 (-x,1/2+y,-z) repeats operator 2"},
      {"ndm=0 nsymo=2 icent=1 ige=0 nctr=0\nsymmetry operator\nx,y,z\n-x,-y,-z\n",
       " symmetry operator 2 (-x,-y,-z) is the inverse of operator 1, which icent= 1 adds "
       "itself: leave it out or set icent= 0"},
      {"ndm=0 nsymo=2 icent=0 ige=0 nctr=0\nsymmetry operator\nx,y,z\n-y,x,z\n",
       " the symmetry operators are not closed: symmetry operator 2 (-y,x,z) after symmetry "
       "operator 2 (-y,x,z) gives -x,-y,z, which is not among them"},
      {"ndm=0 nsymo=2 icent=1 ige=0 nctr=0\nsymmetry operator\nx,y,z\n-x,-y,1/4+z\n",
       " the symmetry operators are not closed: symmetry operator 2 (-x,-y,1/4+z) after "
       "symmetry operator 2 (-x,-y,1/4+z) gives x,y,1/2+z, which is not among them"},
      // A 4_1 axis through a centre of symmetry: the generated set is no group.
      {"ndm=0 nsymo=2 icent=0 ige=1 nctr=0\nsymmetry operator\n-x,-y,-z\n-y,x,1/4+z\n",
       " the symmetry operators are not closed: generated symmetry operator 2 (-x,-y,-z) "
       "after generated symmetry operator 3 (-y,x,1/4+z) gives y,-x,3/4-z, which is not among "
       "them"},
      {"ndm=1 nsymo=2 icent=0 ige=0 nctr=0\nk= 0 0 0.3\nsymmetry operator\nx,y,z,t\n"
       "-x,-y,z,t+1/4\n",
       " the symmetry operators are not closed: symmetry operator 2 (-x,-y,z,1/4+t) after "
       "symmetry operator 2 (-x,-y,z,1/4+t) gives x,y,z,1/2+t, which is not among them"},
      {"ndm=0 nsymo=2 icent=0 ige=0 nctr=1\ncentering translation\n1/2,0,0\nsymmetry "
       "operator\nx,y,z\ny,x,z\n",
       " centering translation 1 (1/2,0,0) is not kept by symmetry operator 2 (y,x,z)"},
  };
  for (const auto& [text, msg] : cases) {
    // Full reset between cases, including the write flags, before one flag is cleared again.
    SetUp();
    records::cwflag.iwflag[2] = 0;
    input(text);
    EXPECT_EQ(stops([] { crystal::rdsymo(1); }), msg) << text;
  }
  // Closed modulo the centring translations: C2 listed without its centred half.
  SetUp();
  records::cwflag.iwflag[2] = 0;
  // -x,y,-z maps the centring 1/2,1/2,0 to -1/2,1/2,0, which equals it modulo 1, so the set passes
  // and stops returns "".
  input("ndm=0 nsymo=2 icent=1 ige=0 nctr=1\ncentering translation\n1/2,1/2,0\n"
        "symmetry operator\nx,y,z\n-x,y,-z\n");
  EXPECT_EQ(stops([] { crystal::rdsymo(1); }), "");
}

TEST_F(Crystal, SuperspaceWithCentring) {
  input(
      "ndm=1 nsymo=2 icent=0 ige=0 nctr=1\n"
      "k= 0.0 0.0 0.3125\n"
      "centering translation\n"
      "1/2,1/2,0,1/2\n"
      "symmetry operator\n"
      "x,y,z,t\n"
      "-x,-y,z,-t+1/2\n");
  crystal::rdsymo(1);
  EXPECT_EQ(out.str(),
            "ndm= 1  nsymo=  2  icent= 0  ige= 0  nctr= 1\n"
            "basic wavevectors\n"
            "wavevector k1    0.000000 0.000000 0.312500   icorc=  0  ilm=  1    commensurate\n"
            " before nsymo loop\n"
            " after nsymo loop\n"
            "\n"
            " centering translation\n"
            "1/2,1/2, 0 ,1/2;   \n"
            "symmetry operation          noncentrosymmetric\n"
            "\n"
            "x,y,z,t; -x,-y,z,1/2-t;\n"
            "\n"
            " 1 0 0 0  0   -1 0 0 0  0 \n"
            " 0 1 0 0  0    0-1 0 0  0 \n"
            " 0 0 1 0  0    0 0 1 0  0 \n"
            " 0 0 0 1  0    0 0 0-1 1/2\n"
            "\n");
  EXPECT_EQ(crystal::getidm(), 4);
  // kwidx(3,1,1) is component 3 of wave vector 1 in subsystem 1.
  EXPECT_FLOAT_EQ(records::kwave.k[records::kwidx(3, 1, 1)], 0.3125f);
  // setsym must run before getsym reads the counts back.
  crystal::setsym();
  std::int32_t n, ic, nc;
  crystal::getsym(n, ic, nc);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ic, 0);
  // The count returned is 2 although nctr= 1 was read.
  EXPECT_EQ(nc, 2);
}

TEST_F(Crystal, SystematicAbsences) {
  struct Case {
    const char* group;
    // Reflections are passed as six ints, and only the first idm are set.
    std::vector<std::array<std::int32_t, 6>> absent, present;
  };
  for (const auto& c : {
           // P2_1/n: 0k0 with k odd (the screw), h0l with h+l odd (the glide).
           Case{"ndm=0 nsymo=2 icent=1 ige=0 nctr=0\n"
                "symmetry operator\nx,y,z\n1/2-x,1/2+y,1/2-z\n",
                {{-1, 0, 0}, {0, 3, 0}, {1, 0, 2}, {0, -1, 0}},
                {{0, 0, 0}, {0, 2, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, 0}}},
           // (3+1)-D: the centring 1/2,1/2,0,1/2 forbids h+k+m odd.
           Case{"ndm=1 nsymo=2 icent=0 ige=0 nctr=1\nk= 0.0 0.0 0.3125\n"
                "centering translation\n1/2,1/2,0,1/2\n"
                "symmetry operator\nx,y,z,t\n-x,-y,z,1/2-t\n",
                {{1, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 0, 1}},
                {{1, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}, {0, 0, 0, 2}}},
       }) {
    // Each group needs fresh records, because pattersongroup below rewrites the group of the
    // previous case.
    SetUp();
    input(c.group);
    crystal::rdsymo(1);
    for (const auto& h : c.absent) EXPECT_TRUE(crystal::isabsent(h.data())) << h[0] << h[1] << h[2];
    for (const auto& h : c.present) EXPECT_FALSE(crystal::isabsent(h.data())) << h[0] << h[1] << h[2];
    // A Patterson run keeps judging by the structure's own group.
    crystal::pattersongroup();
    for (const auto& h : c.absent) EXPECT_TRUE(crystal::isabsent(h.data()));
    for (const auto& h : c.present) EXPECT_FALSE(crystal::isabsent(h.data()));
  }
}

// ---- application ------------------------------------------------------------

TEST_F(Crystal, ApplyOperator) {
  crystal::setidm(3);
  // decode fills only the slots, so the operator count is set by hand.
  records::sym.nsymo = 2;
  crystal::decode("x,y,z", records::sym.irot, records::sym.trn, 1);
  crystal::decode("-x,-y,1/2+z", records::sym.irot, records::sym.trn, 2);
  // Entries 4 to 6 are 9 on purpose: gethr writes zeros there, so it uses only idm components.
  const std::int32_t h[6] = {1, 2, 3, 9, 9, 9};
  std::int32_t hr[6];
  crystal::gethr(h, hr, 1, 0);
  EXPECT_EQ(std::vector<int>(hr, hr + 6), (std::vector<int>{1, 2, 3, 0, 0, 0}));
  // A last argument of 1 negates the result, here turning the identity image into -h.
  crystal::gethr(h, hr, 1, 1);
  EXPECT_EQ(std::vector<int>(hr, hr + 6), (std::vector<int>{-1, -2, -3, 0, 0, 0}));
  crystal::gethr(h, hr, 2, 0);
  EXPECT_EQ(std::vector<int>(hr, hr + 3), (std::vector<int>{-1, -2, 3}));
  // h·t is 3 × 1/2 = 1.5, expected as 0.5, that is modulo 1; the flag 1 call gives the negative.
  EXPECT_FLOAT_EQ(crystal::getyt(h, 2, 0), 0.5f);
  EXPECT_FLOAT_EQ(crystal::getyt(h, 2, 1), -0.5f);
  const float x[6] = {0.1f, 0.2f, 0.3f, 0, 0, 0};
  float xr[6] = {7, 7, 7, 7, 7, 7};
  // The rotation gives -0.1, -0.2 and 0.3, and the translation adds 1/2 to the third, giving 0.8.
  // xr[3] keeps 7, so only idm entries are written.
  crystal::getrx(x, xr, 2, 0);
  EXPECT_FLOAT_EQ(xr[0], -0.1f);
  EXPECT_FLOAT_EQ(xr[1], -0.2f);
  EXPECT_FLOAT_EQ(xr[2], 0.8f);
  EXPECT_EQ(xr[3], 7.0f);
  crystal::getrx(x, xr, 2, 1);
  EXPECT_FLOAT_EQ(xr[2], -0.8f);
  const std::int32_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 2, 3, 0, 0, 0}, c[6] = {1, 2, 4};
  // icomp compares only the first idm components, so a and b match although their entries 4 to 6
  // differ.
  EXPECT_EQ(crystal::icomp(a, b), 1);
  EXPECT_EQ(crystal::icomp(a, c), 0);
}

// ---- lattice ----------------------------------------------------------------

TEST_F(Crystal, CubicLattice) {
  // The listing pads the title to 80 columns before the newline.
  input("title='cubic test'\na= 10 b= 10 c= 10 cosa= 0 cosb= 0 cosc= 0\n");
  crystal::rdlc();
  EXPECT_EQ(out.str(),
            "cubic test" + std::string(70, ' ') +
                "\na=  10.0000 b=  10.0000 c=  10.0000 cosa=  0.00000 cosb=  0.00000 "
                "cosc=  0.00000\n");
  crystal::setidm(3);
  crystal::getgij(records::czmtrx.zmtrx, 1);
  const float* m = records::mtrtns.m[0];
  // The diagonal product 10 × 10 × 10 equals the cell volume, 1000.
  EXPECT_FLOAT_EQ(m[0] * m[4] * m[8], 1000.0f);
  EXPECT_FLOAT_EQ(m[1], 0.0f);
  float as, bs, cs, ca, cb, cc;
  crystal::getltcs(as, bs, cs, ca, cb, cc);
  EXPECT_FLOAT_EQ(as, 0.1f);
  EXPECT_FLOAT_EQ(cs, 0.1f);
  EXPECT_FLOAT_EQ(ca, 0.0f);
  EXPECT_FLOAT_EQ(records::ltccnt.ltccnt[17], 1.0f);
  // a squared = 100.
  EXPECT_FLOAT_EQ(records::mtrtns.m[2][0], 100.0f);  // G of subsystem 1
  EXPECT_FLOAT_EQ(records::kwave.vol[0], 1000.0f);
}

TEST_F(Crystal, MonoclinicLattice) {
  input("title='mono'\na= 5 b= 6 c= 7 cosa= 0 cosb= -0.5 cosc= 0\n");
  // With both flags cleared, rdlc writes nothing, as the empty listing check shows.
  records::cwflag.iwflag[1] = 0;
  records::cwflag.iwflag[2] = 0;
  crystal::rdlc();
  EXPECT_EQ(out.str(), "");
  EXPECT_NEAR(records::ltccnt.ltccnt[13], 0.5f, 1e-6);
  crystal::setidm(3);
  crystal::getgij(records::czmtrx.zmtrx, 1);
  const float* m = records::mtrtns.m[0];
  EXPECT_FLOAT_EQ(m[2], -2.5f);  // M(3,1) = a cos beta
  EXPECT_FLOAT_EQ(m[5], 0.0f);
  EXPECT_FLOAT_EQ(m[8], 7.0f);
  // Checked again after getgij, which must leave this entry as rdlc set it.
  EXPECT_NEAR(records::ltccnt.ltccnt[13], 0.5f, 1e-6);
}

// The direct cell back from the metric tensor of a triclinic cell; the order
// of the indices picks the element of G, which is symmetric only to rounding.
TEST_F(Crystal, CellFromMetric) {
  input("title='tri'\na= 5.1 b= 6.3 c= 7.7 cosa= 0.21 cosb= -0.33 cosc= 0.12\n");
  records::cwflag.iwflag[1] = 0;
  records::cwflag.iwflag[2] = 0;
  crystal::rdlc();
  crystal::setidm(3);
  crystal::getgij(records::czmtrx.zmtrx, 1);
  const double want[6] = {5.1, 6.3, 7.7, 0.21, -0.33, 0.12};
  const float got[6] = {crystal::celllen(1),    crystal::celllen(2),    crystal::celllen(3),
                        crystal::cellcos(2, 3), crystal::cellcos(3, 1), crystal::cellcos(1, 2)};
  // The tolerance is relative for lengths and 2e-5 for cosines, because the cell is rebuilt in
  // floats from G.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 2e-5 * std::max(1.0, want[i])) << i;
  const float* g = records::mtrtns.m[2];
  const float a = crystal::celllen(1), c = crystal::celllen(3);
  // Exact equality: each order of indices reads its own element of G, g[6] for (1,3) and g[2] for
  // (3,1), and uses the same expression as the test.
  EXPECT_EQ(crystal::cellcos(1, 3), g[6] / (a * c));
  EXPECT_EQ(crystal::cellcos(3, 1), g[2] / (c * a));
}

TEST_F(Crystal, DegenerateCells) {
  // For cosines 0.9, 0.9 and -0.9, 1 - 3 × 0.81 + 2 × 0.9 × 0.9 × (-0.9) = -2.888, so V' would be
  // the root of a negative number.
  const std::pair<const char*, const char*> cases[] = {
      {"a= 5 b= 5 c= 5 cosa= 1 cosb= 0 cosc= 0", " degenerate cell: |cos| >= 1"},
      {"a= 5 b= 5 c= 5 cosa= 0.9 cosb= 0.9 cosc= -0.9", " degenerate cell: V' not real"},
      {"a= 0 b= 5 c= 5 cosa= 0 cosb= 0 cosc= 0", " degenerate cell: a, b and c must be positive"},
  };
  for (const auto& [line, msg] : cases) {
    out.str("");
    input(std::string("title='x'\n") + line + "\n");
    EXPECT_EQ(stops([] { crystal::rdlc(); }), msg) << line;
  }
}

TEST_F(Crystal, CompositeTwoSubsystems) {
  input(
      "title='composite'\na= 4 b= 5 c= 6 cosa= 0 cosb= 0 cosc= 0\n"
      "ndm=1 nsymo=2 icent=0 ige=0 nctr=0\n"
      "k= 0.625 0 0\n"
      "symmetry operator\n"
      "x,y,z,t\n"
      "-x,y,z,-t+1/2\n");
  records::cwflag.iwflag[1] = 0;
  records::cwflag.iwflag[2] = 0;
  // zmtrx holds six entries per subsystem column. Column 2, {4,2,3,1,5,6}, swaps vectors 1 and 4,
  // so subsystem 2 takes k1, b* and c* as its reciprocal basis.
  records::czmtrx.nsub = 2;
  const std::int32_t col2[6] = {4, 2, 3, 1, 5, 6};
  for (int i = 0; i < 6; ++i) records::czmtrx.zmtrx[6 + i] = col2[i];
  crystal::rdlc();
  crystal::rdsymo(1);
  crystal::getgij(records::czmtrx.zmtrx, 2);
  EXPECT_EQ(out.str(),
            " before nsymo loop\n"
            " after nsymo loop\n"
            " substructure 2\n"
            "x,y,z,t; 1/2-x,y,z,-t;\n"
            "\n"
            " 1 0 0 0  0   -1 0 0 0 1/2\n"
            " 0 1 0 0  0    0 1 0 0  0 \n"
            " 0 0 1 0  0    0 0 1 0  0 \n"
            " 0 0 0 1  0    0 0 0-1  0 \n"
            "\n"
            " substructure 1\n"
            " a=   4.0000 b=   5.0000 c=   6.0000 cosa=  0.00000 cosb=  0.00000 cosc=  0.00000\n"
            " k=   0.62500   0.00000   0.00000\n"
            " substructure 2\n"
            " a=   6.4000 b=   5.0000 c=   6.0000 cosa=  0.00000 cosb=  0.00000 cosc=  0.00000\n"
            " k=   1.60000   0.00000   0.00000\n");
  // Subsystem 2: reciprocal basis k1, b*, c*; its first wave vector is a*.
  EXPECT_NEAR(records::kwave.vol[1], 192.0f, 1e-3);
  EXPECT_NEAR(records::mtrtns.m[6][0], (0.625f / 4) * (0.625f / 4), 1e-7);
}

TEST_F(Crystal, SingularSubsystemBasis) {
  struct Case {
    float cosa, cosb, cosc;
    int ndm;
    float k[3];
    std::int32_t col2[6];
    const char* msg;
  };
  // The cases cover vector 1 named twice, vector 4 with ndm 0, vector 5 with ndm 1, and a basis
  // k1, a*, c* in which k1 is a combination of a* and c*.
  const Case cases[] = {
      {0, 0, 0, 0, {0, 0, 0}, {1, 1, 3, 4, 5, 6}, " singular subsystem basis (zmtrx column 2)"},
      {0, 0, 0, 0, {0, 0, 0}, {4, 2, 3, 1, 5, 6}, " zmtrx column 2 names vector 4 beyond 3+ndm"},
      {0, 0, 0, 1, {0.5f, 0, 0}, {1, 2, 3, 5, 4, 6}, " zmtrx column 2 names vector 5 beyond 3+ndm"},
      // k1 = 0.3a* + 0.7c* in a triclinic cell: singular only up to rounding.
      {0.1f, -0.2f, 0.3f, 1, {0.3f, 0, 0.7f}, {4, 1, 3, 2, 5, 6},
       " singular subsystem basis (zmtrx column 2)"},
  };
  for (const auto& c : cases) {
    records::reset_crystal();
    out.str("");
    // The cell and ndm are set directly without rdlc, so each case changes only the angles, the
    // wave vector and column 2.
    float* l = records::ltccnt.ltccnt;
    l[0] = l[1] = l[2] = 5.0f;
    l[3] = c.cosa, l[4] = c.cosb, l[5] = c.cosc;
    records::cdim.ndm = c.ndm;
    crystal::setidm(3 + c.ndm);
    for (int i = 0; i < 3; ++i) records::kwave.k[i] = c.k[i];
    // Column 1 stays the identity 1..6, so only column 2 can be at fault.
    std::int32_t z[12] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) z[6 + i] = c.col2[i];
    EXPECT_EQ(stops([&] { crystal::getgij(z, 2); }), c.msg) << c.col2[0] << c.col2[1];
  }
}

// ---- axis settings ----------------------------------------------------------

TEST_F(Crystal, JbcMinusOne) {
  // The first line has a seventh value, 99, that does not become part of the matrix, and the
  // second row is continued on the next line. Values are therefore taken in order up to six per
  // row, whatever the line breaks.
  input(
      "1 0 0 0 0 0 99\n"
      "0 1 0\n0 0 0\n"
      "0 0 1 0 0 0\n"
      "0 0 0 1 0 0\n"
      "0 0 0 0 1 0\n"
      "0,0,0,0,0,1\n"
      "s1= 1 0 0 0 1 0 0 0 1\n"
      "s2= 1 0 0 0 1 0 0 0 1\n"
      "s3= 0 0 0 0 0 0 0 0 0\n"
      "s4= 0 0 0 0 0 0 0 0 0\n");
  control::setskp(0);
  crystal::readitr();
  crystal::reads1234();
  std::string want =
      "  1  0  0  0  0  0\n  0  1  0  0  0  0\n  0  0  1  0  0  0\n"
      "  0  0  0  1  0  0\n  0  0  0  0  1  0\n  0  0  0  0  0  1\n"
      " transformation matrix for q system\nsr\n";
  const char* rows[6] = {"   1.00000   0.00000   0.00000   0.00000   0.00000   0.00000\n",
                         "   0.00000   1.00000   0.00000   0.00000   0.00000   0.00000\n",
                         "   0.00000   0.00000   1.00000   0.00000   0.00000   0.00000\n",
                         "   0.00000   0.00000   0.00000   1.00000   0.00000   0.00000\n",
                         "   0.00000   0.00000   0.00000   0.00000   1.00000   0.00000\n",
                         "   0.00000   0.00000   0.00000   0.00000   0.00000   1.00000\n"};
  for (auto r : rows) want += r;
  want += "si\n";
  for (auto r : rows) want += r;
  EXPECT_EQ(out.str(), want);
  // Indices 0, 7, ..., 35 are the diagonal of the 6×6 matrix.
  for (int i = 0; i < 36; ++i) EXPECT_EQ(records::ctr.ctr[i], i % 7 == 0 ? 1 : 0);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(records::otrfm.m[0][i], i % 7 == 0 ? 1.0f : 0.0f);
}

TEST_F(Crystal, JbcMinusOneTransposeAndErrors) {
  input("1 2 3 4 5 6\n0 1 0 0 0 0\n0 0 1 0 0 0\n0 0 0 1 0 0\n0 0 0 0 1 0\n0 0 0 0 0 1\n");
  crystal::readitr();
  EXPECT_EQ(records::ctr.ctr[1], 2);  // line 1 becomes column 1
  EXPECT_EQ(records::ctr.ctr[6], 0);
  // List-directed forms: repeat counts, null values, "/" ending a row.
  input("2*1,,3*0 9\n0 1 /\n,0\n1 2*\n0\n3*0 1 2*0\n4*0 , 1,0\n0 0 0 0 0 1\n");
  crystal::readitr();
  const int want[6][6] = {{1, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
                          {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(records::ctr.ctr[c + 6 * r], want[r][c]) << r << c;
  out.str("");
  input("1 0 0 0 0 0\n0 x 0 0 0 0\n");
  EXPECT_EQ(stops([] { crystal::readitr(); }), "jbc=-1 matrix: x is not an integer");
  EXPECT_EQ(status, 2);
  out.str("");
  input("0*1 0 0 0 0 0\n");
  // A repeat count of zero is refused as not an integer.
  EXPECT_EQ(stops([] { crystal::readitr(); }), "jbc=-1 matrix: 0*1 is not an integer");
  EXPECT_EQ(status, 2);
  out.str("");
  input("1 0 0 0 0 0\n");
  // Running out of input partway through the matrix stops with its own message.
  EXPECT_EQ(stops([] { crystal::readitr(); }), " end of input inside the jbc=-1 matrix");
}

TEST_F(Crystal, JbcMinusTwo) {
  // Cubic cell a = 10 with one wave vector (0, 0, 1/2).
  crystal::setidm(4);
  records::cdim.ndm = 1;
  // Only the cell lengths are set, so the cosines keep their reset values.
  for (int i = 0; i < 3; ++i) records::ltccnt.ltccnt[i] = 10.0f;
  records::kwave.k[records::kwidx(3, 1, 1)] = 0.5f;
  crystal::getgij(records::czmtrx.zmtrx, 1);
  EXPECT_FLOAT_EQ(records::ltccnt2.l[0], 0.1f);
  EXPECT_FLOAT_EQ(records::ltccnt2.l[8], 1.0f);
  input(
      "iseging= 0 v= 0 0 0 1 0 0  0 0 0 0 1 0  0 0 0 0 0 1\n"
      "s1= 1 0 0 0 1 0 0 0 1\ns2= 1 0 0 0 1 0 0 0 1\n"
      "s3= 0 0 0 0 0 0 0 0 0\ns4= 0 0 0 0 0 0 0 0 0\n");
  for (int setting : {1, 2, 3}) {
    // Cleared before each setting so values from the previous setting cannot pass the checks.
    records::cu1u2 = {};
    crystal::setumtrx(setting);
    const float* q = records::cuvmtrx.m;
    EXPECT_FLOAT_EQ(q[0], 0.1f) << setting;
    EXPECT_FLOAT_EQ(q[7], 0.1f) << setting;
    EXPECT_FLOAT_EQ(q[14], 0.1f) << setting;
    // 0.05 = 1/2 × 1/10, the wave-vector component times the reciprocal length.
    EXPECT_FLOAT_EQ(q[3 + 12], 0.05f) << setting;  // U2(1,3): k1 along z
  }
  crystal::readvmtrx();
  crystal::setdqmtrx();
  crystal::setdr();
  crystal::reads1234();
  EXPECT_NEAR(records::cgetd.d, 0.001f, 1e-8);
  const float x[6] = {1, 2, 3, 4, 5, 6};
  float xe[6];
  crystal::getxe(x, xe);
  EXPECT_FLOAT_EQ(xe[0], 0.01f);
  EXPECT_FLOAT_EQ(xe[2], 0.03f);
  EXPECT_FLOAT_EQ(xe[3], 4.0f + 0.015f);
  EXPECT_FLOAT_EQ(xe[5], 6.0f);
  // getxe reads x and writes only xe.
  EXPECT_EQ(x[0], 1.0f);
  // Any other setting leaves U1 zero.
  records::cu1u2 = {};
  // 7 is not one of the settings 1 to 3 above.
  crystal::setumtrx(7);
  EXPECT_EQ(records::cuvmtrx.m[0], 0.0f);
}

}  // namespace
