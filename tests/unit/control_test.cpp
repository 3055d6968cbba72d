#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/reader.h"
#include "control/run.h"
#include "records/control.h"
#include "textio/textio.h"

using namespace ssmem;
using namespace ssmem::control;

namespace {

struct Outcome {
  int status = -1;  // -1: no stop
  std::string message;  // what the stop carries to a caller in the process
  std::string listing;
  std::string errors;  // the standard error
};

// Runs body on the control input text with the given skip mode.
Outcome run(const std::string& input, int skip, const std::function<void()>& body) {
  records::reset_control();
  std::istringstream in(input);
  std::ostringstream out, err;
  setcontrolinput(&in);
  textio::setlisting(&out);
  setnotestream(&err);
  setskp(skip);
  Outcome o;
  try {
    body();
  } catch (const Stop& s) {
    o.status = s.status();
    o.message = s.message;
  }
  setcontrolinput(nullptr);
  textio::setlisting(nullptr);
  setnotestream(nullptr);
  o.listing = out.str();
  o.errors = err.str();
  return o;
}

}  // namespace

TEST(Reader, IntegerVectors) {
  struct Case {
    const char* input;
    int skip;
    int want[6];
  } cases[] = {
      {"hmax=8,8,8,1,1,1\n", 0, {8, 8, 8, 1, 1, 1}},
      {"hmax= 8 8 8 1 1 1\n", 0, {8, 8, 8, 1, 1, 1}},
      {"hmax=  -8, +8 8,1 1,1 \n", 0, {-8, 8, 8, 1, 1, 1}},
      {"title\nremark hmax\nhmax= 1 2 3 4 5 6\n", 1, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    std::int32_t v[6] = {};
    Outcome o = run(c.input, c.skip, [&] { freadiv("hmax=", 6, v, 1); });
    EXPECT_EQ(o.status, -1) << c.input << o.listing;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], c.want[i]) << c.input;
  }
}

TEST(Reader, Reports) {
  struct Case {
    const char* input;
    int skip;
    std::function<void()> body;
    int status;
    const char* listing;
  } cases[] = {
      // the keyword must be on the next line once skip mode is off
      {"title\nhmax= 1 2 3 4 5 6\n", 0,
       [] { std::int32_t v[6]; freadiv("hmax=", 6, v, 1); }, 2, "hmax= not found\n  \n"},
      {"", 1, [] { std::int32_t v; freadi("iplot=", 1, v, 1); }, 2, "iplot= not found\n  \n"},
      {"iwflag= 1 2 3\n", 1, [] { std::int32_t v[6]; freadiv("iwflag=", 6, v, 1); }, 2,
       "value of iwflag= not fund\n  \n"},
      // every value, the last one too, needs its separator on the line
      {"iwflag= 1 2 3 4 5 6", 1, [] { std::int32_t v[6]; freadiv("iwflag=", 6, v, 1); }, -1,
       ""},
      {"flnm1=obs.dat\n", 1, [] { std::string s(80, ' '); freadc("flnm1=", 1, s, 1); }, 2,
       "value of flnm1= not fund\n  \n"},
      {"flnm1='obs.dat\n", 1, [] { std::string s(80, ' '); freadc("flnm1=", 1, s, 1); }, 2,
       "value of flnm1= not fund\n  \n"},
      // a vector cannot continue on the next line
      {"hmax= 1 2 3\n4 5 6\n", 1, [] { std::int32_t v[6]; freadiv("hmax=", 6, v, 1); }, 2,
       "value of hmax= not fund\n  \n"},
      {"a =1.0\n", 0, [] { float v; freadr("a=", 1, v, 1); }, 2, "a= not found\n  \n"},
      {"hmax= 8 8 8x 1 1 1\n", 0, [] { std::int32_t v[6]; freadiv("hmax=", 6, v, 1); }, 2,
       "hmax= cannot read \"8x\" as an integer\n"},
      {"hmax= 8 8 8.0 1 1 1\n", 0, [] { std::int32_t v[6]; freadiv("hmax=", 6, v, 1); }, 2,
       "hmax= cannot read \"8.0\" as an integer\n"},
      {"iplot= 99999999999\n", 0, [] { std::int32_t v; freadi("iplot=", 1, v, 1); }, 2,
       "iplot= cannot read \"99999999999\" as an integer\n"},
      {"pkmin= 1e99 \n", 0, [] { float v; freadr("pkmin=", 1, v, 1); }, 2,
       "pkmin= cannot read \"1e99\" as a real number\n"},
      {"pkmin= ,\n", 0, [] { float v; freadr("pkmin=", 1, v, 1); }, 2,
       "pkmin= cannot read \"\" as a real number\n"},
      {"title=\"abc' \n", 0, [] { std::string s(80, ' '); freadc("title=", 1, s, 1); }, 2,
       "title= cannot read \"\"abc'\" as a quoted text\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.input, c.skip, c.body);
    EXPECT_EQ(o.status, c.status) << c.input;
    EXPECT_EQ(o.listing, c.listing) << c.input;
  }
}

TEST(Reader, Reals) {
  struct Case {
    const char* text;
    float want;
  } cases[] = {{"1.5", 1.5f}, {"2", 2.0f}, {"-.25", -0.25f}, {"1.e2", 100.0f},
               {"1.0d-1", 0.1f}, {"+3E+1", 30.0f}, {"5.", 5.0f}, {"0.1", 0.1f}};
  for (const auto& c : cases) {
    float v = -1;
    Outcome o = run(std::string("x= ") + c.text + " \n", 0, [&] { freadr("x=", 1, v, 1); });
    EXPECT_EQ(o.status, -1) << c.text << o.listing;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(Reader, SharedLineSearch) {
  // "a=" is first found inside "cosa=": the order of items on a line matters.
  float a = 0, cosa = 0;
  run("cosa= 0.5 a= 3.0 \n", 0, [&] { freadr("a=", 1, a, 1); });
  EXPECT_EQ(a, 0.5f);

  // iplot, hmax, pkmin on one line: one call with a new line, two without.
  std::int32_t iplot = 0, hmax[6] = {};
  float pkmin = 0;
  Outcome o = run("iplot=4 hmax=8 8 8 1 1 1 pkmin=0.5 \n", 0, [&] {
    freadi("iplot=", 1, iplot, 1);
    freadiv("hmax=", 6, hmax, 0);
    freadr("pkmin=", 1, pkmin, 0);
  });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(iplot, 4);
  EXPECT_EQ(hmax[5], 1);
  EXPECT_EQ(pkmin, 0.5f);

  // Skip mode off: a keyword that stands before the current column is missing.
  o = run("pkmin=0.5 iplot=4 \n", 0, [&] {
    freadi("iplot=", 1, iplot, 1);
    freadr("pkmin=", 1, pkmin, 0);
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.listing, "pkmin= not found\n  \n");

  // Skip mode on: any order; the nearest occurrence to the left is taken.
  o = run("b= 2 a= 1 \n", 1, [&] {
    freadr("a=", 1, a, 1);
    freadr("b=", 1, cosa, 0);
  });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(cosa, 2.0f);
  EXPECT_EQ(records::cbuf.ipos, 6);  // after the blank that ends "2"

  // Skip mode on, same line, nowhere on the line: the skip-off report.
  o = run("a= 1 \n", 1, [&] {
    freadr("a=", 1, a, 1);
    freadr("b=", 1, cosa, 0);
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.listing, "b= not found\n  \n");
}

TEST(Reader, Texts) {
  std::string s8(8, ' '), s3(3, ' '), s80(80, ' ');
  Outcome o = run("flnm1= 'obs.dat' x='abcdef' y='' \n", 0, [&] {
    freadc("flnm1=", 1, s8, 1);
    freadc("x=", 1, s3, 0);
    freadc("y=", 1, s80, 0);
  });
  EXPECT_EQ(o.status, -1) << o.listing;
  EXPECT_EQ(s8, "obs.dat ");
  EXPECT_EQ(s3, "abc");
  EXPECT_EQ(s80, std::string(80, ' '));

  std::string v[2] = {std::string(4, ' '), std::string(4, ' ')};
  o = run("t= 'ab' 'cd' \n", 0, [&] { freadcv("t=", 2, v, 1); });
  EXPECT_EQ(o.status, -1) << o.listing;
  EXPECT_EQ(v[0], "ab  ");
  EXPECT_EQ(v[1], "cd  ");

  // n = 0 only locates the header; the destination is untouched.
  std::string h = "keep";
  o = run("x\n symmetry operator\n", 1, [&] { freadc("symmetry operator", 0, h, 1); });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(h, "keep");
  EXPECT_EQ(records::cbuf.ipos, 2);
}

TEST(Reader, LineLength) {
  // A value that runs into column 256 is missing; the rest of a long line
  // is dropped.
  std::int32_t v = 0;
  std::string line = "iplot=" + std::string(249, ' ') + "7";  // '7' at column 256
  Outcome o = run(line + "\n", 0, [&] { freadi("iplot=", 1, v, 1); });
  EXPECT_EQ(o.listing, "value of iplot= not fund\n  \n");
  line = "iplot=" + std::string(248, ' ') + "7" + std::string(10000, '9') + " \n";
  o = run(line, 0, [&] { freadi("iplot=", 1, v, 1); });
  EXPECT_EQ(o.listing, "value of iplot= not fund\n  \n");
  o = run("iplot= 7 " + std::string(10000, 'x') + "\n", 0, [&] { freadi("iplot=", 1, v, 1); });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(records::cbuf.buf.size(), 256u);
  // Binary garbage is passed over in skip mode.
  o = run(std::string("\x01\xff\0\x7f", 4) + "\nx= 3 \n", 1, [&] { freadi("x=", 1, v, 1); });
  EXPECT_EQ(v, 3);
  // CR LF line ends
  o = run("x= 4\r\n", 0, [&] { freadi("x=", 1, v, 1); });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(v, 4);
}

TEST(Reader, PlainLines) {
  // Plain lines (operator lines) go through the reader's line store.
  std::string a, b, c = "kept";
  bool got[3] = {};
  Outcome o = run("x, y, z\n" + std::string(300, 'q') + "\n", 1, [&] {
    got[0] = rdline(a);
    got[1] = rdline(b);
    got[2] = rdline(c);
  });
  EXPECT_EQ(o.status, -1);
  EXPECT_TRUE(got[0] && got[1]);
  EXPECT_FALSE(got[2]);
  EXPECT_EQ(a, "x, y, z" + std::string(249, ' '));
  EXPECT_EQ(b, std::string(256, 'q'));
  EXPECT_EQ(c, "kept");
  EXPECT_EQ(records::cbuf.buf, b);
  // The empty keyword reads a line too, and its end of input is the report.
  o = run("-x, -y, z \n", 0, [&] { freadcv("", 0, nullptr, 1); });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(records::cbuf.buf.substr(0, 11), "-x, -y, z  ");
  o = run("", 0, [&] { freadcv("", 0, nullptr, 1); });
  EXPECT_EQ(o.listing, " not found\n  \n");
}

TEST(Reader, CommentLines) {
  // A line whose first character other than blanks and tabs is "#" is
  // passed over wherever it stands, also where skip mode is off, among
  // plain lines, and when it holds the keyword sought.
  std::int32_t v[3] = {};
  Outcome o = run("# the grid\n  \t# hmax= 9 9 9\nhmax= 4 5 6\n", 0,
                  [&] { freadiv("hmax=", 3, v, 1); });
  EXPECT_EQ(o.status, -1) << o.listing;
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 456);
  std::string a, b;
  o = run("x,y,z\n#\n-x,-y,-z\n# the end\n", 1, [&] {
    rdline(a);
    rdline(b);
    EXPECT_FALSE(rdline(a));
  });
  EXPECT_EQ(b.substr(0, 9), "-x,-y,-z ");
  // A "#" later in the line is no comment; a comment is no keyword line.
  o = run("iplot= 2 # Fourier\n", 0, [&] { freadiv("iplot=", 1, v, 1); });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(v[0], 2);
  o = run("#\n", 0, [&] { freadiv("iplot=", 1, v, 1); });
  EXPECT_EQ(o.listing, "iplot= not found\n  \n");
}

TEST(Reader, IstrlnAndQuit) {
  EXPECT_EQ(istrln("    "), 0);
  EXPECT_EQ(istrln(""), 0);
  EXPECT_EQ(istrln("abc   "), 3);
  EXPECT_EQ(istrln(" a\tb "), 4);
  Outcome o = run("", 0, [] { quit("lgr is wrong"); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.listing, " lgr is wrong\n");
  EXPECT_EQ(o.errors, "ssmem: error: lgr is wrong\n");
  EXPECT_EQ(o.message, "lgr is wrong");
  // The message without the listing's leading blanks, with the line at fault.
  o = run("", 0, [] { quit(" incorrect symmetry operation", "line 3", "x,y,z"); });
  EXPECT_EQ(o.message, "incorrect symmetry operation (line 3): x,y,z");
  // A library call's stop reaches its caller alone: nothing is written.
  o = run("", 0, [] {
    const QuietStops quiet;
    stop(Exit::refused, "  a modulus beyond the bounds");
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.message, "a modulus beyond the bounds");
  EXPECT_EQ(o.errors, "");
  o = run("", 0, [] { stop(Exit::refused, "after the guard"); });
  EXPECT_EQ(o.errors, "ssmem: error: after the guard\n");
  int u = 0;
  setinp(5);
  getinp(u);
  EXPECT_EQ(u, 5);
}

// Every refusal names on the standard error the control-input line at
// fault, counted from 1 with comment lines, and what would be accepted.
TEST(Reader, ErrorsNameTheLine) {
  struct Case {
    const char* input;
    int skip;
    std::function<void()> body;
    const char* errors;
  } cases[] = {
      {"# grid\nlgr= 'mmm'\niplot= 2 hmx= 8\n", 0,
       [] {
         std::string s(5, ' ');
         std::int32_t v[6];
         freadc("lgr=", 1, s, 1);
         freadi("iplot=", 1, v[0], 1);
         freadiv("hmax=", 6, v, 0);
       },
       "ssmem: error: hmax= not found (control input line 3: \"iplot= 2 hmx= 8\"): from lgr= "
       "on, each line holds the keywords of its place in the order of the manual\n"},
      {"title\n#\n", 1, [] { std::int32_t v; freadi("iplot=", 1, v, 1); },
       "ssmem: error: iplot= not found: the control input ends after line 2\n"},
      {"\n\nhmax= 1 2 3\n", 1, [] { std::int32_t v[6]; freadiv("hmax=", 6, v, 1); },
       "ssmem: error: value of hmax= not found (control input line 3): hmax= wants 6 values, "
       "each followed by a blank or a comma, on its line\n"},
      {"flnm1=obs.dat\n", 1, [] { std::string s(80, ' '); freadc("flnm1=", 1, s, 1); },
       "ssmem: error: value of flnm1= not found (control input line 1): flnm1= wants 1 text "
       "between apostrophes on its line\n"},
      {"#\nnsub= one\n", 1, [] { std::int32_t v; freadi("nsub=", 1, v, 1); },
       "ssmem: error: nsub= cannot read \"one\" as an integer (control input line 2)\n"},
      // the line a keyword was found on, not the line the reader holds now
      {"pkmin= -1 \n#\nex1= 1 \n", 1,
       [] {
         float v;
         freadr("pkmin=", 1, v, 1);
         freadr("ex1=", 1, v, 1);
         quit("pkmin should be positive", keyline("pkmin="), "a peak height");
       },
       "ssmem: error: pkmin should be positive (control input line 1): a peak height\n"},
      // leading blanks are the listing's own
      {"x,y\n", 1,
       [] {
         std::string l;
         rdline(l);
         quit(" incorrect symmetry operation", thisline());
       },
       "ssmem: error: incorrect symmetry operation (control input line 1)\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.input, c.skip, c.body);
    EXPECT_EQ(o.status, 2) << c.input;
    EXPECT_EQ(o.errors, c.errors) << c.input;
  }
}

// "lgr=": the table's names in their five columns, and the Hermann-Mauguin
// spellings of cctbx and CIF; anything else is refused with the list.
TEST(Run, LaueClasses) {
  struct Case {
    const char* text;
    int lgr;
  } cases[] = {{"m3m", 1},    {"m-3m", 1},  {"m -3 m", 1}, {"m3", 2},     {"m-3", 2},
               {"4/mmm", 3},  {"4/m", 4},   {"mmm", 5},    {"2/m", 6},    {"12/m1", 6},
               {"112/m", 6},  {"-1", 7},    {"6/mmm", 8},  {"6/m", 9},    {"-3m", 10},
               {"-3m1", 10},  {"-31m", 10}, {"-31", 11},   {"-3", 11},    {"2/m  x", 6},
               {"2/M", 0},    {"m3M", 0},   {"", 0},       {"-6m2", 0},   {"P2/m", 0}};
  for (const auto& c : cases) EXPECT_EQ(laueclass(c.text), c.lgr) << c.text;
  const std::string names = lauenames();
  for (const char* n : {"m3m", "4/mmm", "-31", "m-3m", "-3m1"})
    EXPECT_NE(names.find(n), std::string::npos) << n;
}

// "iwflag= 0" alone is the defaults; only a single 0 with its separator.
TEST(Reader, LoneZero) {
  struct Case {
    const char* input;
    bool lone;
  } cases[] = {{"iwflag= 0\n", true},      {"iwflag=0,\n", true},   {"iwflag= 0 1\n", false},
               {"iwflag= 00\n", false},    {"iwflag= 1\n", false},  {"iwflag=\n", false},
               {"iwflag= 0 x\n", false}};
  for (const auto& c : cases) {
    bool lone = false;
    Outcome o = run(c.input, 1, [&] {
      std::int32_t v[6];
      freadiv("iwflag=", 0, v, 1);
      lone = lonezero("iwflag=");
    });
    EXPECT_EQ(o.status, -1) << c.input;
    EXPECT_EQ(lone, c.lone) << c.input;
  }
  // at column 256 the 0 has no separator: missing, as for the readers
  const std::string edge = "iwflag=" + std::string(248, ' ') + "0\n";
  bool lone = true;
  run(edge, 1, [&] {
    std::int32_t v[6];
    freadiv("iwflag=", 0, v, 1);
    lone = lonezero("iwflag=");
  });
  EXPECT_FALSE(lone);
}

TEST(Reader, ToInteger) {
  struct {
    const char* text;
    bool ok;
    std::int32_t v;
  } cases[] = {{"0", true, 0},          {"+17", true, 17},         {"-2147483648", true, INT32_MIN},
               {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"-2147483649", false, 0},
               {"", false, 0},          {"-", false, 0},           {"1.0", false, 0},
               {"1e3", false, 0},       {" 1", false, 0},          {"99999999999999999999", false, 0}};
  for (const auto& c : cases) {
    std::int32_t v = -7;
    EXPECT_EQ(tointeger(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.v : -7) << c.text;
  }
}

// The reset of the run-wide records closes the open units and forgets a
// redirected control input.
TEST(Run, ResetClosesUnits) {
  namespace fs = std::filesystem;
  const fs::path name = fs::temp_directory_path() / ("ssmem_reset_" + std::to_string(::getpid()));
  std::istringstream in("x\n");
  setcontrolinput(&in);
  openfile(9, name.string(), "UNKNOWN") << "kept";
  ASSERT_TRUE(isopen(9));
  records::reset_control();
  EXPECT_FALSE(isopen(9));
  EXPECT_EQ(records::cinput, nullptr);
  std::ifstream back(name);
  std::string s;
  back >> s;
  EXPECT_EQ(s, "kept");  // flushed and closed, not dropped
  fs::remove(name);
}

TEST(Run, MapKinds) {
  struct Case {
    int iplot;
    bool mem, patt, dfour, lde;
    std::string name;
  } cases[] = {{0, true, false, false, false, ""},
               {1, false, true, false, false, "Patterson map"},
               {-2, false, false, false, false, "Fourier map"},
               {3, false, false, true, false, "difference-Fourier map"},
               {4, true, false, false, false, "MEM map"},
               {-5, true, false, false, true, "MEM map"},
               {6, true, false, false, true, "MEM map"},
               {9, true, false, false, true, ""},
               {std::numeric_limits<int>::min() + 1, true, false, false, true, ""}};
  for (const auto& c : cases) {
    records::reset_control();
    records::cplt.iplot = c.iplot;
    const MapKind& k = mapkind();
    EXPECT_EQ(&k, &mapkind(c.iplot));
    EXPECT_EQ(&k, &mapkind(-c.iplot));
    EXPECT_EQ(getiplot(), c.iplot);
    EXPECT_EQ(k.mem, c.mem) << c.iplot;
    EXPECT_EQ(k.patterson, c.patt) << c.iplot;
    EXPECT_EQ(k.difference, c.dfour) << c.iplot;
    EXPECT_EQ(k.lde, c.lde) << c.iplot;
    EXPECT_EQ(k.name, c.name) << c.iplot;
    const int a = std::abs(c.iplot);
    EXPECT_EQ(k.phases, a != 1) << c.iplot;
    EXPECT_EQ(k.rwmin, a == 5) << c.iplot;
    EXPECT_EQ(k.denmodlog, a > 4) << c.iplot;
    EXPECT_EQ(k.normalize, a != 6) << c.iplot;
    EXPECT_EQ(k.diverging, a == 1 || a == 3) << c.iplot;
    EXPECT_EQ(k.supported, a >= 1 && a <= 6) << c.iplot;
    EXPECT_EQ(std::string(k.unit), a == 1 ? "e²/Å³" : "e/Å³") << c.iplot;
    EXPECT_EQ(textgrid(), c.iplot < 0) << c.iplot;
  }
}

TEST(Run, Prefix) {
  struct Case {
    const char* name;
    const char* prefix;
    int n;
  } cases[] = {{"map", "map", 3}, {"a.b.map", "a.b", 3}, {".map", "", 0}, {"map.", "map", 3},
               {"", "", 0}};
  for (const auto& c : cases) {
    std::string name(c.name), prefix(80, ' ');
    name.resize(80, ' ');
    std::int32_t n = -1;
    getflnmprfx(name, prefix, n);
    EXPECT_EQ(n, c.n) << c.name;
    EXPECT_EQ(prefix.size(), 80u);
    EXPECT_EQ(prefix.substr(0, n), c.prefix);
    EXPECT_EQ(istrln(prefix), c.n);
  }
}

TEST(Run, Openers) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ssmem_control_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string name = (dir / "new.map").string();
  std::string padded = name + std::string(20, ' ');

  Outcome o = run("", 0, [&] { openfileu(3, padded, "OLD"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.listing, " can't open " + name + "\n");
  // The standard error adds the system's reason.
  EXPECT_EQ(o.errors, "ssmem: error: can't open " + name + ": no such file\n");

  o = run("", 0, [&] {
    openfileu(3, padded, "UNKNOWN") << "data";
    closeunit(3);
  });
  EXPECT_EQ(o.status, -1);
  EXPECT_TRUE(fs::exists(name));
  // An existing file opened with UNKNOWN keeps its content.
  o = run("", 0, [&] {
    std::string s;
    openfile(7, padded, "UNKNOWN") >> s;
    EXPECT_EQ(s, "data");
    EXPECT_TRUE(isopen(7));
    closeallunits();
    EXPECT_FALSE(isopen(7));
  });
  EXPECT_EQ(o.status, -1);
  o = run("", 0, [&] { openfile(3, (dir / "no" / "x").string(), "UNKNOWN"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.errors, "ssmem: error: can't open " + (dir / "no" / "x").string() +
                          ": no such directory " + (dir / "no").string() + "\n");
  if (::geteuid() != 0) {  // root reads every file
    const std::string locked = (dir / "locked").string();
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    o = run("", 0, [&] { openfile(2, locked, "OLD"); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors, "ssmem: error: can't open " + locked + ": permission denied\n");
  }
  // The name is an item of its own: a long one moves to the next line.
  const std::string longname = "no/" + std::string(70, 'n');
  o = run("", 0, [&] { openfile(3, longname, "OLD"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.listing, " can't open \n " + longname + "\n");
  o = run("", 0, [&] { openfile(2, dir.string(), "OLD"); });
  EXPECT_EQ(o.status, 1);
  o = run("", 0, [&] { unitstream(4); });
  EXPECT_EQ(o.status, 3);
  // An input is opened for reading only: a stray write cannot reach it.
  o = run("", 0, [&] {
    std::fstream& in = openfile(2, padded, "OLD");
    in << "lost";
    in.flush();
    EXPECT_FALSE(in);
    closeunit(2);
  });
  EXPECT_EQ(o.status, -1);
  std::ifstream back(name);
  std::string kept;
  back >> kept;
  EXPECT_EQ(kept, "data");
  // A pipe would block the run.
  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  o = run("", 0, [&] { openfile(2, pipe, "OLD"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.listing, " can't open " + pipe + ": a pipe or a directory\n");
  fs::remove_all(dir);
}
