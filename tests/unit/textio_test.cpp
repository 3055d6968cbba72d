#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "textio/textio.h"

using namespace ssmem::textio;

namespace {

struct FmtCase {
  const char* layout;
  std::vector<Item> items;
  const char* want;
};

std::string run(const FmtCase& c) {
  return fmt(c.layout, std::span<const Item>(c.items.data(), c.items.size()));
}

std::vector<Item> ints(std::initializer_list<int> v) {
  std::vector<Item> out;
  for (int x : v) out.push_back(item(x));
  return out;
}

}  // namespace

TEST(Fmt, Descriptors) {
  const FmtCase cases[] = {
      // integers
      {"(i4,a,i4,a,i5)", {item(1), item(" x"), item(2), item(" y"), item(-3)}, "   1 x   2 y   -3\n"},
      {"(i3)", {item(1000)}, "***\n"},
      {"(i3)", {item(-100)}, "***\n"},
      {"(i3)", {item(-12)}, "-12\n"},
      {"(i4.2)", {item(5)}, "  05\n"},
      {"(i3.0)", {item(0)}, "   \n"},
      {"(i0)", {item(-42)}, "-42\n"},
      {"(f0.3,1x,f0.0)", {item(-0.5), item(2.0)}, "-.500 2.\n"},
      // fixed point: leading zero only with room, no sign on all-zero digits
      {"(f5.3)", {item(0.5)}, "0.500\n"},
      {"(f5.3)", {item(-0.5)}, "-.500\n"},
      {"(f4.3)", {item(-0.5)}, "****\n"},
      {"(f8.3)", {item(0.5f)}, "   0.500\n"},
      {"(f8.3)", {item(-0.5f)}, "  -0.500\n"},
      {"(f8.3)", {item(-0.0001f)}, "   0.000\n"},
      {"(f6.2)", {item(-0.0001)}, "  0.00\n"},
      {"(f8.3)", {item(1234.5678)}, "1234.568\n"},
      {"(f8.3)", {item(12345.6)}, "********\n"},
      {"(f6.0)", {item(100.0f)}, "  100.\n"},
      {"(f6.0)", {item(-0.4)}, "    0.\n"},
      {"(f2.0)", {item(0.0)}, "0.\n"},
      {"(f10.1)", {item(1e30)}, "**********\n"},
      {"(f5.2)", {item(0.125)}, " 0.12\n"},   // exact tie: to even
      {"(f5.2)", {item(0.375)}, " 0.38\n"},   // exact tie: to even
      {"(f5.2)", {item(0.135)}, " 0.14\n"},   // 0.135 is above the tie in binary
      // float items are rounded as the float value, double items as double
      {"(f12.9)", {item(0.3f)}, " 0.300000012\n"},
      {"(f12.9)", {item(0.3)}, " 0.300000000\n"},
      // exponent form
      {"(e12.5)", {item(1234.5)}, " 0.12345E+04\n"},
      {"(e10.3)", {item(0.01f)}, " 0.100E-01\n"},
      {"(e10.3)", {item(-0.01f)}, "-0.100E-01\n"},
      {"(e9.3)", {item(-0.01f)}, "-.100E-01\n"},
      {"(e8.3)", {item(-0.01f)}, "********\n"},
      {"(e10.3)", {item(0.0f)}, " 0.000E+00\n"},
      {"(e10.3)", {item(-0.0f)}, " 0.000E+00\n"},
      {"(e10.3)", {item(9.9996)}, " 0.100E+02\n"},
      {"(e10.3)", {item(1e-120)}, " 0.100-119\n"},
      {"(e10.3)", {item(-2.5e200)}, "-0.250+201\n"},
      // general form
      {"(g12.5)", {item(1.0)}, "  1.0000    \n"},
      {"(g12.5)", {item(0.0)}, "  0.0000    \n"},
      {"(g12.5)", {item(0.5)}, " 0.50000    \n"},
      {"(g12.5)", {item(12345.0)}, "  12345.    \n"},
      {"(g12.5)", {item(99999.5)}, " 0.10000E+06\n"},
      {"(g12.5)", {item(0.05)}, " 0.50000E-01\n"},
      {"(g12.5)", {item(0.099999999)}, " 0.10000    \n"},
      {"(g12.5)", {item(-3.25f)}, " -3.2500    \n"},
      {"(g8.3)", {item(-9.5f)}, "********\n"},
      // texts
      {"(a3)", {item("abcdef")}, "abc\n"},
      {"(a6)", {item("ab")}, "    ab\n"},
      {"(a)", {item("ab  ")}, "ab  \n"},
      {"(1x,'f000=',f12.6)", {item(12.5f)}, " f000=   12.500000\n"},
      {"(\"it's\",2x,'a''b')", {}, "it's  a'b\n"},
      {"(3hab ,i2)", {item(7)}, "ab  7\n"},
      // items of another kind than the descriptor
      {"(i5)", {item("ab")}, "   ab\n"},
      {"(f6.2)", {item("abcdefgh")}, "abcdef\n"},
      {"(i4)", {item(-3.7)}, "  -3\n"},
      {"(i4)", {item(std::numeric_limits<double>::quiet_NaN())}, "****\n"},
      {"(f6.2)", {item(3)}, "  3.00\n"},
      {"(a,a)", {item(5), item(2.5f)}, "52.5\n"},
      {"(f8.2)", {item(std::numeric_limits<float>::infinity())}, "Infinity\n"},
      {"(f6.2)", {item(-std::numeric_limits<float>::infinity())}, "  -Inf\n"},
      {"(f6.2)", {item(std::nanf(""))}, "   NaN\n"},
      // positioning
      {"(a,t6,a,tl2,a,tr1,a)", {item("abc"), item("x"), item("yz"), item("w")}, "abc yz w\n"},
      {"(i2,5x)", {item(1)}, " 1\n"},
  };
  for (const FmtCase& c : cases) EXPECT_EQ(run(c), c.want) << c.layout;
}

TEST(Fmt, RecordControl) {
  std::vector<Item> reversion = {item("n="), item(3), item(":")};
  for (int k = 1; k <= 25; ++k) reversion.push_back(item(k));
  const FmtCase cases[] = {
      // reversion to the last group: twenty values per further line
      {"(a,i3,a,(20i3))", reversion,
       "n=  3:  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20\n"
       " 21 22 23 24 25\n"},
      {"(2i3)", ints({1, 2, 3, 4, 5}), "  1  2\n  3  4\n  5\n"},
      {"(a,2(i2,'x'))", {item("s"), item(1), item(2), item(3), item(4), item(5)}, "s 1x 2x\n 3x 4x\n 5x\n"},
      {"(i2,2(i2,1x,(i1)))", ints({1, 2, 3, 4, 5, 6, 7, 8}), " 1 2 3 4 5\n 6 7 8\n"},
      {"(2(a,2(i2,\"-\")),\"/\")", {item("a"), item(1), item(2), item("b"), item(3), item(4), item("c"), item(5)},
       "a 1- 2-b 3- 4-/\nc 5-\n"},
      {"(3(i2),2x,\"t\")", ints({1, 2, 3, 4, 5, 6, 7}), " 1 2 3  t\n 4 5 6  t\n 7\n"},
      {"(i5,t2,i1)", ints({12345, 9}), "19345\n"},
      {"(2(3i2,/))", ints({1, 2, 3, 4, 5, 6}), " 1 2 3\n 4 5 6\n\n"},
      {"(2(3i2,/))", ints({1, 2, 3, 4}), " 1 2 3\n 4\n"},
      // output stops at the first data descriptor without an item
      {"(a,i3,' end')", {item("x"), item(5)}, "x  5 end\n"},
      {"(a,i3,' end')", {item("x")}, "x\n"},
      {"(' hello',i3)", {}, " hello\n"},
      {"(i2,:,' more')", {item(1)}, " 1\n"},
      {"(/)", {}, "\n\n"},
      {"(a,/,a)", {item("a"), item("b")}, "a\nb\n"},
      {"(2/,a)", {item("a")}, "\n\na\n"},
      {"(a,$)", {item("prompt")}, "prompt"},
      {"('abc')", {item(1)}, "abc\n"},  // no field for the item: dropped
      {"  ( I3 , 2 X , A )  ", {item(1), item("z")}, "  1  z\n"},
      // the rows of the histogram (layout built per row)
      {"(i4,a,i4,a,i5)", {item(951), item("--"), item(1000), item("| "), item(12345)}, " 951--1000| 12345\n"},
      {"(i4,a,i4,a,i1)", {item(0), item("--"), item(50), item("| "), item(7)}, "   0--  50| 7\n"},
      // 6i3 matrix rows
      {"(6i3)", ints({1, 0, 0, 0, 0, 0}), "  1  0  0  0  0  0\n"},
      {"(6i3)", ints({0, -1, 0, 0, 0, 0}), "  0 -1  0  0  0  0\n"},
      {"(1x,a,6i3)", {item("output control flags  "), item(0), item(1), item(1), item(4), item(2), item(3)},
       " output control flags    0  1  1  4  2  3\n"},
      {"(1x,a,6f12.6,/,1x,a,i3,/,1x,a,6i3)",
       {item("coordinates of origin"), item(0.f), item(0.5f), item(0.f), item(0.f), item(0.f), item(-0.25f),
        item("iwmlp="), item(1), item("first to sixth axis in map"), item(1), item(2), item(3), item(4),
        item(5), item(6)},
       " coordinates of origin    0.000000    0.500000    0.000000    0.000000    0.000000   -0.250000\n"
       " iwmlp=  1\n"
       " first to sixth axis in map  1  2  3  4  5  6\n"},
      {"(4(a,f10.1))", {item("rhomax"), item(123.45f) /* 123.449997 */, item(" rhomin"), item(-1.25f), item(" rho sresh"),
                        item(-0.04f), item(" rav"), item(7.0f)},
       "rhomax     123.4 rhomin      -1.2 rho sresh       0.0 rav       7.0\n"},
  };
  for (const FmtCase& c : cases) EXPECT_EQ(run(c), c.want) << c.layout;
}

TEST(Fmt, CycleLine) {
  const char* layout = "(a,i3,a,e12.5,2(a,f8.5),a,f6.0,a,f9.5,a,f10.1,a,e10.3)";
  EXPECT_EQ(fmt(layout, {item("ic="), item(1), item(" c2="), item(1.2345678f), item(" rfact="),
                         item(0.123456f), item(" rwfact="), item(0.0987654f), item(" f0="), item(100.0f),
                         item(" dmin="), item(0.00123f), item(" dmax="), item(1234.5f), item(" ex1="),
                         item(0.01f)}),
            "ic=  1 c2= 0.12346E+01 rfact= 0.12346 rwfact= 0.09877 f0=  100. dmin=  0.00123 dmax="
            "    1234.5 ex1= 0.100E-01\n");
  EXPECT_EQ(fmt(layout, {item("ic="), item(123), item(" c2="), item(0.0f), item(" rfact="), item(1.5f),
                         item(" rwfact="), item(-0.000001f), item(" f0="), item(-0.4f), item(" dmin="),
                         item(-1.0f), item(" dmax="), item(1e12f), item(" ex2="), item(1e-10f)}),
            "ic=123 c2= 0.00000E+00 rfact= 1.50000 rwfact= 0.00000 f0=    0. dmin= -1.00000 dmax="
            "********** ex2= 0.100E-09\n");
}

TEST(Fmt, BadLayoutsThrow) {
  for (const char* bad : {"(i3", "(i3))", "(q5)", "(f8)", "(e10.0)", "('abc)", "(0i3)", "(i999999)", "(a0)",
                          "(99999(99999('x')))", "(9999(9999(i1)))"})
    EXPECT_THROW(fmt(bad, {item(1)}), std::invalid_argument) << bad;
}

TEST(Fmt, WritesToListing) {
  std::ostringstream os;
  setlisting(&os);
  wfmt("(a,i2)", {item("k="), item(3)});
  wfree({item("done")});
  std::vector<Item> v = {item(1), item(2)};
  wfmt("(2i2)", std::span<const Item>(v));
  wfree(std::span<const Item>(v));
  setlisting(nullptr);
  EXPECT_EQ(os.str(), "k= 3\n done\n 1 2\n 1 2\n");
}

TEST(Free, Items) {
  struct Case {
    std::vector<Item> items;
    const char* want;
  };
  const Case cases[] = {
      {{}, "\n"},
      {{item("frmt="), item("(3i4,4f10.2)")}, " frmt=(3i4,4f10.2)\n"},
      {{item("number of reflections="), item(5)}, " number of reflections= 5\n"},
      {{item(-5), item(0)}, " -5 0\n"},
      {{item(0.0f)}, "  0.\n"},
      {{item(-0.0f)}, "  0.\n"},
      {{item(1.0f)}, "  1.\n"},
      {{item(0.5f)}, "  0.5\n"},
      {{item(-2.5)}, " -2.5\n"},
      {{item(1e10f)}, "  1.E+10\n"},
      {{item(1.5e-5)}, "  1.5E-05\n"},
      {{item(1e-10)}, "  1.E-10\n"},
      {{item(1e-5)}, "  1.E-05\n"},
      {{item(1e-4)}, "  0.0001\n"},    // equal length: fixed
      {{item(1e4)}, "  10000.\n"},     // equal length: fixed
      {{item(1e5)}, "  1.E+05\n"},
      {{item(0.001)}, "  0.001\n"},
      {{item(100.0)}, "  100.\n"},
      {{item(123456789.0)}, "  123456789.\n"},
      {{item(1234567890.0)}, "  1234567890.\n"},
      {{item(12345678900.0)}, "  12345678900.\n"},
      {{item(1.23456789e15)}, "  1.23456789E+15\n"},
      {{item(1e100)}, "  1.E+100\n"},
      {{item(-1.5e-300)}, " -1.5E-300\n"},
      {{item(0.1f)}, "  0.100000001\n"},   // nine digits of the float value
      {{item(0.1)}, "  0.1\n"},
      {{item(3.14159265f)}, "  3.14159274\n"},
      {{item(2.0f / 3.0f)}, "  0.666666687\n"},
      {{item(999999999.6)}, "  1.E+09\n"},  // rounding carries into a new digit
      {{item("rmx = "), item(1.5f)}, " rmx =   1.5\n"},
      {{item("zero is "), item(100), item(" at histgram")}, " zero is  100 at histgram\n"},
      {{item(1), item("a"), item("b")}, " 1ab\n"},
      {{item(std::numeric_limits<double>::infinity())}, "  Infinity\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ffree(std::span<const Item>(c.items.data(), c.items.size())), c.want) << c.want;
}

TEST(Free, NewLineBeforeColumn80) {
  std::vector<Item> v;
  for (int k = 0; k < 20; ++k) v.push_back(item(1000 + k));
  std::string s = ffree(std::span<const Item>(v));
  // 15 items of 5 columns end in column 75; the 16th would reach column 80.
  std::string first, second;
  for (int k = 0; k < 15; ++k) first += " " + std::to_string(1000 + k);
  for (int k = 15; k < 20; ++k) second += " " + std::to_string(1000 + k);
  EXPECT_EQ(s, first + "\n" + second + "\n");

  // A text that moves to a new line gets the blank of a line start.
  std::string t70(70, 'x');
  EXPECT_EQ(ffree({item(t70), item("abcdefghij")}), " " + t70 + "\n abcdefghij\n");
  EXPECT_EQ(ffree({item(t70), item("abcdefgh")}), " " + t70 + "abcdefgh\n");
  // The file-name line: 80-column names keep their trailing blanks, so each
  // takes a line of its own and the separators go to the next.
  std::string w80 = "map.win" + std::string(73, ' '), r80 = "map.rho" + std::string(73, ' ');
  EXPECT_EQ(ffree({item("flnm3="), item(w80), item(","), item("flnm4="), item(r80)}),
            " flnm3=\n " + w80 + "\n ,flnm4=\n " + r80 + "\n");
  // An item longer than a line stays whole.
  std::string t100(100, 'y');
  EXPECT_EQ(ffree({item(t100)}), " " + t100 + "\n");
}

TEST(Readrec, Fields) {
  std::vector<Field> f;
  std::string err;
  ASSERT_TRUE(readrec("(3i4,2f8.2,f8.1)", "   1  -2  13    1.50   12345     2.5", f, err)) << err;
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].kind, 'i');
  EXPECT_EQ(f[0].i, 1);
  EXPECT_EQ(f[1].i, -2);
  EXPECT_EQ(f[2].i, 13);
  EXPECT_EQ(f[3].kind, 'r');
  EXPECT_DOUBLE_EQ(f[3].r, 1.5);
  EXPECT_DOUBLE_EQ(f[4].r, 123.45);  // no point: two implied decimals
  EXPECT_DOUBLE_EQ(f[5].r, 2.5);

  // A short record reads as padded with blanks, blank fields are zero.
  ASSERT_TRUE(readrec("(6i4,3f10.3)", "   1   2", f, err)) << err;
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[1].i, 2);
  EXPECT_EQ(f[2].i, 0);
  EXPECT_EQ(f[8].r, 0.0);
}

TEST(Readrec, RealAndIntegerTexts) {
  struct Case {
    const char* field;
    double want;
  };
  const Case reals[] = {
      {"      1.5", 1.5},    {"  1.5E+02", 150},  {"     15E1", 1.5}, {"   -1.5-3", -0.0015},
      {"    1.5d2", 150},    {"         ", 0},    {"   12 345", 123.45}, {"     -.25", -0.25},
      {"      123", 1.23},   {"       1.", 1},    {"    +0.01", 0.01},  {"   1.5e+2", 150},
      {"        -", 0},      {"        .", 0},    {"  1.5 E+2", 150},   {"   1.5+ 2", 150},
  };
  std::vector<Field> f;
  std::string err;
  for (const Case& c : reals) {
    ASSERT_TRUE(readrec("(f9.2)", c.field, f, err)) << c.field << ": " << err;
    EXPECT_DOUBLE_EQ(f[0].r, c.want) << c.field;
  }
  ASSERT_TRUE(readrec("(e9.3,g9.3)", "     1234     1234", f, err)) << err;
  EXPECT_DOUBLE_EQ(f[0].r, 1.234);
  EXPECT_DOUBLE_EQ(f[1].r, 1.234);
  // The value is the correctly rounded nearest of the decimal text.
  ASSERT_TRUE(readrec("(f20.0)", "0.1", f, err));
  EXPECT_EQ(f[0].r, 0.1);

  const std::pair<const char*, std::int64_t> ints[] = {
      {"  12", 12}, {" -12", -12}, {"1 2 ", 12}, {"    ", 0}, {"  +7", 7}, {"-000", 0}};
  for (const auto& [text, want] : ints) {
    ASSERT_TRUE(readrec("(i4)", text, f, err)) << text << ": " << err;
    EXPECT_EQ(f[0].i, want) << text;
  }
}

// Every decimal text reads as its correctly rounded double, as the C
// library's strtod has it: short fields and fields of 15 to 17 digits, with
// and without a point (the layout's decimals then place it), with signs.
TEST(Readrec, RealsCorrectlyRounded) {
  std::vector<Field> f;
  std::string err;
  std::uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int n = 0; n < 20000; ++n) {
    const int digits = 1 + int(next() % 17);
    std::string d;
    for (int i = 0; i < digits; ++i) d.push_back(char('0' + next() % 10));
    const int point = int(next() % (digits + 2)) - 1;  // -1: no point
    std::string text = (next() % 3 == 0) ? "-" : "";
    if (point < 0) {
      text += d;
    } else {
      text += d.substr(0, std::size_t(point)) + "." + d.substr(std::size_t(point));
    }
    // Without a point the last three digits are decimals (f30.3).
    std::string ref = text;
    if (point < 0) ref += "e-3";
    const std::string field = std::string(30 - text.size(), ' ') + text;
    ASSERT_TRUE(readrec("(f30.3)", field, f, err)) << field << ": " << err;
    EXPECT_EQ(f[0].r, std::strtod(ref.c_str(), nullptr)) << field;
  }
}

TEST(Readrec, Layouts) {
  std::vector<Field> f;
  std::string err;
  // groups, repeat counts, skipped columns and texts, tabs
  ASSERT_TRUE(readrec("(2(i2,1x),'xx',a3,t2,i1)", " 1  2 xxabc", f, err)) << err;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].i, 1);
  EXPECT_EQ(f[1].i, 2);
  EXPECT_EQ(f[2].kind, 'a');
  EXPECT_EQ(f[2].a, "abc");
  EXPECT_EQ(f[3].i, 1);
  // a text field of a short record is blank-padded to its width
  ASSERT_TRUE(readrec("(i2,a4)", " 5ab", f, err)) << err;
  EXPECT_EQ(f[1].a, "ab  ");
  // the record ends at a slash
  ASSERT_TRUE(readrec("(i2,/,i2)", " 1 2", f, err)) << err;
  EXPECT_EQ(f.size(), 1u);
  // a carriage return at the end of a line is no data
  ASSERT_TRUE(readrec("(i4)", "  12\r", f, err)) << err;
  EXPECT_EQ(f[0].i, 12);
}

TEST(Readrec, Errors) {
  std::vector<Field> f;
  std::string err;
  // the fields before the bad one are kept
  EXPECT_FALSE(readrec("(3i4,f8.2)", "   1   2  ab    1.00", f, err));
  EXPECT_EQ(f.size(), 2u);
  EXPECT_NE(err.find("field 3"), std::string::npos) << err;
  EXPECT_NE(err.find("\"  ab\""), std::string::npos) << err;

  for (const char* bad : {"  1.2.3", "     1e+", "     nan", "     inf", "  1.5x ", "     -e2", "1e99999", "   5E", "  1,5"}) {
    EXPECT_FALSE(readrec("(f7.2)", bad, f, err)) << bad;
    EXPECT_NE(err.find("field 1"), std::string::npos) << err;
  }
  for (const char* bad : {"1.5", "  - ", "9999999999", "0x1"})
    EXPECT_FALSE(readrec("(i10)", bad, f, err)) << bad;
  EXPECT_FALSE(readrec("(3i4", "   1", f, err));
  EXPECT_NE(err.find("missing )"), std::string::npos) << err;
}

TEST(Readrecs, RecordsAcrossLines) {
  struct Case {
    const char* layout;
    std::vector<std::string> lines;
    std::size_t n;
    RecRead want;
    std::vector<double> values;  // integers and reals alike
    std::size_t used;            // lines taken
    const char* err;             // part of the error
  };
  const Case cases[] = {
      // slash
      {"(3i4/2f8.1)", {"   1   2   3", "    10.0    20.0", "   4"}, 5, RecRead::record,
       {1, 2, 3, 10, 20}, 2, ""},
      // reversion to the last top-level group and on to the end of the layout
      {"(i2,(f4.1),i2)", {" 1 1.0 2", " 3.0 4", " 5.0 6", "next"}, 6, RecRead::record,
       {1, 1, 2, 3, 4, 5}, 3, ""},
      {"(i4/2(f8.1))", {"   1", "     1.0     2.0", "     3.0"}, 4, RecRead::record,
       {1, 1, 2, 3}, 3, ""},
      // plain reversion to the start
      {"(i4,f8.1)", {"   1     2.0", "   3     4.0", "   5     6.0"}, 5, RecRead::record,
       {1, 2, 3, 4, 5}, 3, ""},
      // slashes after the last value pass over lines, up to a data field or
      // ":" or the end of the layout
      {"(2i4//)", {"   1   2", "skip", "skip", "   3"}, 2, RecRead::record, {1, 2}, 3, ""},
      {"(i4/i4/i4)", {"   1", "   2", "skip", "   3"}, 2, RecRead::record, {1, 2}, 3, ""},
      {"(2i4,:/)", {"   1   2", "   3"}, 2, RecRead::record, {1, 2}, 1, ""},
      {"(2i4/)", {"   1   2"}, 2, RecRead::record, {1, 2}, 1, ""},
      // a short line reads as blank-padded; a bad field past the values is never read
      {"(3i4,f8.2)", {"   7"}, 4, RecRead::record, {7, 0, 0, 0}, 1, ""},
      {"(2i4,i4)", {"   1   2  xy"}, 2, RecRead::record, {1, 2}, 1, ""},
      // end of input before and inside a record
      {"(i4)", {}, 1, RecRead::end, {}, 0, ""},
      {"(i4/i4)", {"   1"}, 2, RecRead::cut, {1}, 1, ""},
      {"(i4)", {"   1"}, 2, RecRead::cut, {1}, 1, ""},
      // a bad field: its number on its line and its text
      {"(i4/2i4)", {"   1", "   2  xy"}, 3, RecRead::bad, {1, 2}, 2, "field 2 \"  xy\" is not"},
      {"(1x/1x)", {"", ""}, 1, RecRead::bad, {}, 2, "the layout has no field for the values"},
      {"(i4,(1x))", {"   1", ""}, 2, RecRead::bad, {1}, 2, "no field for the values"},
      {"(i4/i4", {"   1"}, 1, RecRead::bad, {}, 0, "missing )"},
  };
  for (const Case& c : cases) {
    std::size_t used = 0;
    const auto next = [&](std::string& line) {
      if (used == c.lines.size()) return false;
      line = c.lines[used++];
      return true;
    };
    std::vector<Field> f;
    std::string err;
    EXPECT_EQ(readrecs(c.layout, next, c.n, f, err), c.want) << c.layout << ": " << err;
    EXPECT_EQ(used, c.used) << c.layout;
    ASSERT_EQ(f.size(), c.values.size()) << c.layout;
    for (std::size_t k = 0; k < f.size(); ++k)
      EXPECT_EQ(f[k].kind == 'i' ? double(f[k].i) : f[k].r, c.values[k]) << c.layout << " value " << k;
    EXPECT_NE(err.find(c.err), std::string::npos) << c.layout << ": " << err;
  }
}

TEST(Readline, LinesAsTheyStandOnAFileAndOnATiedStream) {
  // A file's stream and one tied to another (the standard input's way) read
  // alike: empty lines, a carriage return kept, a NUL inside, a last line
  // without its end, a line of exactly maxline characters and one longer.
  const std::string full(maxline, 'x');
  std::string text = std::string("ab\n\nc\r\nd") + '\0' + "e\n" + full + "\n" + "last";
  std::string longer = full + "yz\nnext\n";
  for (const bool tied : {false, true}) {
    std::stringstream in(text), in2(longer), none("");
    if (tied) in.tie(&std::cout), in2.tie(&std::cout), none.tie(&std::cout);
    std::string line;
    std::vector<std::string> got;
    while (readline(in, line) == LineRead::line) got.push_back(line);
    const std::vector<std::string> want = {"ab", "", "c\r", std::string("d") + '\0' + "e", full,
                                           "last"};
    EXPECT_EQ(got, want) << tied;
    EXPECT_EQ(readline(in, line), LineRead::end) << tied;
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(readline(in2, line), LineRead::toolong) << tied;
    EXPECT_EQ(readline(none, line), LineRead::end) << tied;
  }
}

TEST(Readrecs, RefusedValueAndLineCap) {
  std::vector<std::string> lines = {"   1", "   2   3"};
  std::size_t used = 0;
  const auto next = [&](std::string& line) {
    if (used == lines.size()) return false;
    line = lines[used++];
    return true;
  };
  std::vector<Field> f;
  std::string err;
  const AcceptField odd = [](std::size_t, const Field& v, std::string& why) {
    why = "is even";
    return v.i % 2 != 0;
  };
  EXPECT_EQ(readrecs("(i4/2i4)", next, 3, f, err, odd), RecRead::bad);
  EXPECT_EQ(err, "field 1 is even");
  EXPECT_EQ(used, 2u);

  EXPECT_TRUE(checkreclayout("(i4,999(/))", err)) << err;
  for (const char* l : {"(i4,1000/)", "(i4,2(500(/)))", "(i4,9(9(9(9(/)))))"}) {
    EXPECT_FALSE(checkreclayout(l, err)) << l;
    EXPECT_EQ(err, "more than 1000 lines per record") << l;
  }
}

TEST(Fmt, LayoutsOfTheListingParse) {
  const char* layouts[] = {
      "(a,i3,a,e12.5,2(a,f8.5),a,f6.0,a,f9.5,a,f10.1,a,e10.3)",
      "(1x,a,6f12.6,/,1x,a,i3,/,1x,a,6i3)",
      "(a,i2,(a,6i2))",
      "1X,'f000=',f12.6,' sg00=',f12.6,' sg0=',f12.6,' sg1=',f12.6,' fmag=',f12.6",
      "('a=', f9.4, 1X, 'b=', f9.4, 1X, 'c=', f9.4, 1X, 'cosa=', f9.5, 1X, 'cosb=', f9.5, 1X, 'cosc=', f9.5)",
      "('ndm=', i2, 2X, 'nsymo=', i3, 2X, 'icent=', i2, 2X, 'ige=', i2, 2X, 'nctr=', i2)",
      "('wavevector k', i1, 3X, 3f9.6, 3X, 'icorc=', i3, 2X, 'ilm=', i3, 2X, a2, 'commensurate')",
      "6(a, 1X)", "6i4,4f9.2", "i4,1x,i4,1x,f10.2,6f10.5", "a,i4,a,(30i3)", "(4(a,f10.1))",
      "a, f10.2, a, 6f10.5", "(2x, a, f12.6)", "(a, e10.3, 3X)", "(3i4,4f10.2)",
  };
  std::string err;
  for (const char* l : layouts) EXPECT_TRUE(checklayout(l, err)) << l << ": " << err;
  EXPECT_FALSE(checklayout("(3i4,4f10.2", err));
  EXPECT_FALSE(err.empty());
  // the nsub line: a new line for each subsystem after the first
  std::vector<Item> v = {item(" nsub="), item(3), item(" zmtrx=")};
  int z2[6] = {1, 2, 3, 4, 6, 5}, z3[6] = {3, 2, 1, 4, 5, 6};
  additems(v, z2, 6);
  v.push_back(item(" zmtrx="));
  additems(v, z3, 6);
  EXPECT_EQ(fmt("(a,i2,(a,6i2))", std::span<const Item>(v)),
            " nsub= 3 zmtrx= 1 2 3 4 6 5\n zmtrx= 3 2 1 4 5 6\n");
  // blanks of a trailing nX are not written, even on a line left open
  EXPECT_EQ(fmt("(a,2x,$)", {item("ab")}), "ab");
  float row[3] = {1.5f, -2.0f, 0.25f};
  auto r = items(row, 3);
  EXPECT_EQ(fmt("(3f6.2)", std::span<const Item>(r)), "  1.50 -2.00  0.25\n");
  EXPECT_EQ(fmt("(/)", {}), "\n\n");
}

// Reals written under F: the exact decimal value of the number rounded to d
// places (ties to even), as the C library prints it, for single-precision
// values on the short path and for others.
TEST(Wfmt, FixedDigitsAsPrinted) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const double scales[] = {1e-4, 1e-2, 1.0, 1e2, 1e4, 1e6, 1e9};
  for (int n = 0; n < 30000; ++n) {
    const int d = int(next() % 11);
    const double s = scales[next() % 7];
    const float f = float(double(next() % 1000000007) / 1000000007.0 * s) + float(next() % 4);
    const double v = (n % 3 == 2) ? double(f) * (1.0 + 1e-12) : double(f);
    char want[96];
    std::snprintf(want, sizeof want, "%40.*f", d, v);
    std::string w = want;
    if (d == 0) w = w.substr(1) + ".";
    const std::string layout = "(f40." + std::to_string(d) + ")";
    EXPECT_EQ(fmt(layout, {item(v)}), w + "\n") << v << " d=" << d;
  }
  // Ties of the exact value go to the even digit.
  EXPECT_EQ(fmt("(f6.2)", {item(0.125f)}), "  0.12\n");
  EXPECT_EQ(fmt("(f6.2)", {item(0.375f)}), "  0.38\n");
  EXPECT_EQ(fmt("(f6.0)", {item(2.5f)}), "    2.\n");
}
