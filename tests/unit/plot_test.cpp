/*
 * Drives the PostScript plotting layer and compares what it writes: number packing, string
 * helpers, and whole sheets written by plots and plote into calcomp<n>.ps. PlotTest runs each test
 * in a fresh scratch directory with CLCMPPATH pointing at the source prolog. It resets the shared
 * plot records and captures the listing, so that body() can strip the copied prolog and compare
 * the drawing commands line by line. The records (window, pen position, open count, path) are
 * global, which is why reset_plot runs around every test and between sheets inside one. Failures
 * surface as control::Stop, with status 1 for a file that cannot be opened and 2 for a deliberate
 * stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/reader.h"
#include "control/run.h"
#include "plot/plot.h"
#include "plot/prolog.h"
#include "control/notes.h"
#include "records/plot.h"
#include "textio/textio.h"

namespace fs = std::filesystem;
using namespace ssmem;

namespace {

std::vector<std::string> readlines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  // A file that cannot be opened gives an empty vector, because the first getline fails.
  for (std::string s; std::getline(in, s);) v.push_back(s);
  return v;
}

const fs::path kPrologDir = fs::path(SSMEM_SOURCE_DIR) / "share" / "ssmem";

// Every test runs in its own scratch directory; every PostScript file left
// there is rendered by Ghostscript at the end and must render cleanly.
class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, hence the writable data() buffer. The new path is
    // then kept.
    std::string tmpl = (fs::path(SSMEM_BINARY_DIR) / "plot_scratch_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    // The calcomp files are written to the current directory, so the change of directory confines
    // them to the scratch one.
    fs::current_path(dir_);
    setenv("CLCMPPATH", kPrologDir.c_str(), 1);
    records::reset_plot();
    textio::setlisting(&listing_);
    // body() assumes the prolog is copied line for line, so its line count marks where the drawing
    // begins.
    prolog_lines_ = readlines(kPrologDir / "gprim.ps").size();
  }
  void TearDown() override {
    records::reset_plot();
    textio::setlisting(nullptr);
    // The directory is restored before rendering, and rendering runs before the scratch directory
    // is removed. keep_ keeps the directory for inspection.
    fs::current_path(old_);
    if (!HasFailure()) render_all();
    if (!keep_) fs::remove_all(dir_);
  }

  void render_all() {
    // Without Ghostscript, the rendering check is skipped rather than failed.
    if (std::system("gs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gs is absent";
    for (auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() != ".ps") continue;
      fs::path png = e.path();
      png.replace_extension(".png");
      fs::path log = dir_ / "gs.log";
      // Each sheet is rendered at 30 dpi with output captured in a log. A non-zero exit or any
      // "Error" text in the log fails the sheet.
      std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r30 -sOutputFile=" +
                        png.string() + " " + e.path().string() + " >" + log.string() + " 2>&1";
      int rc = std::system(cmd.c_str());
      std::ifstream in(log);
      std::stringstream ss;
      ss << in.rdbuf();
      EXPECT_EQ(rc, 0) << e.path() << "\n" << ss.str();
      EXPECT_EQ(ss.str().find("Error"), std::string::npos) << e.path() << "\n" << ss.str();
    }
  }

  // The lines of a plot file after the prolog.
  std::vector<std::string> body(const std::string& name) {
    auto v = readlines(dir_ / name);
    // A file shorter than the prolog (for example one that never got its prolog) gives an empty
    // body.
    if (v.size() < prolog_lines_) return {};
    return {v.begin() + prolog_lines_, v.end()};
  }
  std::vector<std::string> drawn(const std::string& name, std::size_t from) {
    auto b = body(name);
    // from is clamped, so a short body gives an empty vector instead of running past the end.
    return {b.begin() + std::min(from, b.size()), b.end()};
  }

  fs::path dir_, old_;
  std::ostringstream listing_;
  std::size_t prolog_lines_ = 0;
  bool keep_ = false;
};

// The set-up of plots(0, 0, ldev) with a line width written: 12 + 5 lines.
constexpr std::size_t kSetup = 17;

std::string pk(float v) {
  std::string t;
  // Starting n at -1 shows whether pack1 fails to set the length.
  std::int32_t n = -1;
  plot::pack1(v, t, n);
  EXPECT_EQ(n, static_cast<std::int32_t>(t.size()));
  return t;
}

}  // namespace

TEST(PlotNumber, TextTable) {
  struct {
    float v;
    const char* text;
  } cases[] = {{0, "0"},         {0.5f, ".5"},          {0.034f, ".034"},  {1, "1"},
               {2.1f, "2.1"},    {12.25f, "12.25"},     {100, "100"},      {1234.5f, "1234.5"},
               {-5, "-5"},       {-0.5f, "-0.5"},       {0.0004f, "0"},    {20000, "********"},
               {29.7f, "29.7"},  {21.1f, "21.1"},       {0.71043771f, ".71"},
               {0.03367f, ".034"}, {-0.0f, "0"},        {-0.0004f, "0"},   {101, "101"},
               {10.5f, "10.5"},  {-999.5f, "-999.5"},   {9999.999f, "9999.999"},
               {-1000, "********"}, {10000, "********"}, {0.0625f, ".062"}, {-0.0625f, "-0.062"},
               {0.1875f, ".188"},   {0.0005f, ".001"},     {999.9995f, "1000"}};
  for (auto& c : cases) {
    EXPECT_EQ(pk(c.v), c.text) << c.v;
    // numtext is true exactly when the packed text is a number rather than asterisks; NaN and 1e10
    // are also refused.
    EXPECT_EQ(plot::numtext(c.v), c.text[0] != '*') << c.v;
  }
  EXPECT_FALSE(plot::numtext(std::nanf("")));
  EXPECT_FALSE(plot::numtext(1e10f));
  std::string t;
  std::int32_t n;
  // Leading blanks and an all-zero fraction are dropped from already formatted text.
  plot::pack2("    .000", t, n);
  EXPECT_EQ(t, "0");
}

TEST(PlotNumber, JstrlnAndStrcpy) {
  // jstrln counts up to the last non-blank, within the given length.
  EXPECT_EQ(plot::jstrln("ab  ", 4), 2);
  EXPECT_EQ(plot::jstrln("    ", 4), 0);
  EXPECT_EQ(plot::jstrln("abc", 2), 2);
  std::string d = "xxxxx";
  // The results show strcpy(dest, src, destpos, srcpos, count) with 1-based positions. Here "cde"
  // from position 3 lands at position 2.
  plot::strcpy(d, "abcdef", 2, 3, 3);
  EXPECT_EQ(d, "xcdex");
  // A source shorter than the count is padded with blanks, and the destination grows from 5 to 7
  // characters.
  plot::strcpy(d, "ab", 5, 1, 3);
  EXPECT_EQ(d, "xcdeab ");
}

TEST_F(PlotTest, PageSetupAndOriginMove) {
  plot::plots(0, 0, 1);
  plot::plote("end of plot");
  std::vector<std::string> want = {
      "%*****begin program*****",
      " 1 cm 1 cm scale ",
      "/cmtx matrix currentmatrix def",
      "cmtx setmatrix initclip",
      "29.7 29.7 scale 0 0 translate .034 .034 scale 0 0 translate ",
      "0 0 21.1 29.7  cliparea ",
      "clip ",
      "% view 0 0 .71 1",
      "clippath 1 setgray fill",
      " 0 setgray ",
      "/Courier-Bold findfont setfont",
      ".02 setlinewidth ",
  };
  // The set-up ends by repeating the five clip lines from want[3] to want[7], giving 17 lines
  // before showpage.
  for (int i = 3; i <= 7; ++i) want.push_back(want[i]);
  want.push_back("showpage ");
  EXPECT_EQ(body("calcomp1.ps"), want);
  EXPECT_EQ(readlines(dir_ / "calcomp1.ps")[0], "%!PS ");
  // The line width persists across files: the next set-up omits it.
  plot::plots(0, 0, 1);
  plot::plote(" ");
  // The second sheet overwrites calcomp1.ps and lacks only the line-width line.
  EXPECT_EQ(body("calcomp1.ps").size(), want.size() - 1);
}

TEST_F(PlotTest, OriginMovesAccumulate) {
  plot::plots(0, 0, 1);
  // Pen -3 moves the origin. Two moves of (5, 1) shift the window to (-10, -2), and the far corner
  // to 21.1-10 = 11.1 and 29.7-2 = 27.7.
  plot::plot(5, 1, -3);
  plot::plot(5, 1, -3);
  EXPECT_FLOAT_EQ(records::cwndw.wx0, -10);
  EXPECT_FLOAT_EQ(records::cwndw.wy0, -2);
  EXPECT_FLOAT_EQ(records::cwndw.wx1, 11.1f);
  EXPECT_FLOAT_EQ(records::cwndw.wy1, 27.7f);
  // Pen 3 moves without drawing and pen 2 draws, so a single segment "2 3 4 3 plt" comes out, and
  // plot2 keeps the pen at (4, 3).
  plot::plot(2, 3, 3);
  plot::plot(4, 3, 2);
  EXPECT_EQ(records::plot2.x, 4);
  EXPECT_EQ(records::plot2.y, 3);
  plot::plot(1, 1, -2);  // segment, then origin move
  plot::plote(" ");
  auto b = drawn("calcomp1.ps", kSetup);
  std::vector<std::string> want = {
      "cmtx setmatrix initclip",
      "29.7 29.7 scale 0 0 translate .034 .034 scale 5 1 translate ",
      "-5 -1 16.1 28.7  cliparea ",
      "clip ",
      "% view 0 0 .71 1",
      "cmtx setmatrix initclip",
      "29.7 29.7 scale 0 0 translate .034 .034 scale 10 2 translate ",
      "-10 -2 11.1 27.7  cliparea ",
      "clip ",
      "% view 0 0 .71 1",
      "2 3 4 3 plt",
      "4 3 1 1 plt",
      "cmtx setmatrix initclip",
      "29.7 29.7 scale 0 0 translate .034 .034 scale 11 3 translate ",
      "-11 -3 10.1 26.7  cliparea ",
      "clip ",
      "% view 0 0 .71 1",
      "showpage ",
  };
  EXPECT_EQ(b, want);
  // After the origin moves to the pen position (1, 1), the pen lies at the new origin, so plot2.x
  // is 0.
  EXPECT_EQ(records::plot2.x, 0);
}

TEST_F(PlotTest, FileRotation) {
  // With three files in rotation, sheets 4 and 5 overwrite calcomp1 and calcomp2, while nopen
  // counts all five sheets.
  plot::setnfil(3);
  for (int s = 1; s <= 5; ++s) {
    plot::plots(0, 0, 1);
    EXPECT_EQ(records::cpathn.pathn, "calcomp" + std::to_string((s - 1) % 3 + 1) + ".ps");
    std::string t = "sheet " + std::to_string(s);
    plot::symbol(2, 2, 0.5f, t, 0, static_cast<std::int32_t>(t.size()));
    plot::plote(" ");
  }
  EXPECT_EQ(records::cnopen.nopen, 5);
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"calcomp1.ps", "calcomp2.ps", "calcomp3.ps"}));
  // The label is the line just before showpage.
  auto label = [&](const char* f) { return body(f).at(body(f).size() - 2); };
  EXPECT_EQ(label("calcomp1.ps"), "2 2 .83 0 (sheet 4) textout ");
  EXPECT_EQ(label("calcomp2.ps"), "2 2 .83 0 (sheet 5) textout ");
  EXPECT_EQ(label("calcomp3.ps"), "2 2 .83 0 (sheet 3) textout ");
}

TEST_F(PlotTest, PenCodeAbove31StartsNextSheet) {
  plot::plots(0, 0, 2);
  plot::plot(0, 0, 7);  // ignored pen code
  // Pen 7 has no effect, while 99 ends the sheet and starts the next one, so nopen reaches 2.
  plot::plot(0, 0, 99);
  plot::plote(" ");
  EXPECT_EQ(records::cnopen.nopen, 2);
  EXPECT_EQ(body("calcomp1.ps").back(), "showpage ");
  // The second sheet (same file, one in rotation) omits the unchanged pen.
  EXPECT_EQ(body("calcomp1.ps").size(), kSetup - 1 + 1);
}

TEST_F(PlotTest, PsoutBlanksAndPieces) {
  plot::plots(0, 0, 1);
  // Trailing blanks are cut to a single blank, text without one is written as it is, and only the
  // first n characters count.
  plot::psout("newpath     ", 12);
  plot::psout("stroke ", 7);
  plot::psout("gsave", 5);
  plot::psout("grestore  xyz", 10);  // only the first n characters
  // An all-blank piece writes a single blank, and a count of 0 writes nothing.
  plot::psout("      ", 6);
  plot::psout("ignored", 0);
  std::string t510, t600;
  for (int i = 0; i < 85; ++i) t510 += "1 pop ";
  for (int i = 0; i < 100; ++i) t600 += "1 pop ";
  t510 += "   ";
  plot::psout(t600, 600);
  plot::psout(t510, static_cast<std::int32_t>(t510.size()));
  plot::psout("newpath ", 8);  // continues the unended line
  plot::plote(" ");
  auto b = drawn("calcomp1.ps", kSetup);
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[0], "newpath ");
  EXPECT_EQ(b[1], "stroke ");
  EXPECT_EQ(b[2], "gsave");
  EXPECT_EQ(b[3], "grestore ");
  EXPECT_EQ(b[4], " ");
  EXPECT_EQ(b[5], t600);
  // The 513-character piece is trimmed to 510 and left without a line end, so the next psout
  // continues the same line.
  EXPECT_EQ(b[6], t510.substr(0, 510) + "newpath ");
  EXPECT_EQ(b[7], "showpage ");
}

TEST_F(PlotTest, LineBatches) {
  struct {
    int n;
    std::vector<std::string> ends;  // batch ends in order
  } cases[] = {{5, {" 5  0 0 line "}},
               {50, {"50  0 0 line "}},
               {120, {"50  0 0 line ", "51  0 0 line ", "21  0 0 line "}}};
  plot::plots(0, 0, 1);
  for (auto& c : cases) {
    // The two extra entries per axis are the scale pair: coordinates are written as (v - first) /
    // second, so x is halved and y stays as it is.
    std::vector<float> x(c.n + 2), y(c.n + 2);
    for (int i = 0; i < c.n; ++i) {
      x[i] = 2.0f * (i + 1) / 10;  // halved by the scale entries below
      y[i] = static_cast<float>(i % 7);
    }
    x[c.n] = 0;
    x[c.n + 1] = 2;
    y[c.n] = 0;
    y[c.n + 1] = 1;
    plot::line(x.data(), y.data(), c.n, 1, 0, 0);
  }
  plot::plote(" ");
  auto b = drawn("calcomp1.ps", kSetup);
  // Three lines for n = 5, four for n = 50 (an extra newpath follows), nine for the three batches
  // of n = 120, and showpage.
  ASSERT_EQ(b.size(), 3u + 4u + 9u + 1u);
  // n = 5
  EXPECT_EQ(b[0], "newpath ");
  EXPECT_EQ(b[1], ".1 0 .2 1 .3 2 .4 3 .5 4  5  0 0 line ");
  EXPECT_EQ(b[2], "stroke ");
  // n = 50: ends with stroke and newpath
  EXPECT_EQ(b[3], "newpath ");
  EXPECT_TRUE(b[4].ends_with("5 0 50  0 0 line ")) << b[4];
  EXPECT_EQ(b[5], "stroke ");
  EXPECT_EQ(b[6], "newpath ");
  // n = 120: batches of 50, 51, 21 joined at points 50 and 100
  std::vector<std::size_t> batch = {8, 11, 14};
  // 50 + 51 + 21 = 122 points for 120, because each later batch repeats the point that joins it to
  // the one before.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(b[batch[k] - 1], "newpath ");
    EXPECT_TRUE(b[batch[k]].ends_with(cases[2].ends[k])) << b[batch[k]];
    EXPECT_EQ(b[batch[k] + 1], "stroke ");
  }
  EXPECT_TRUE(b[8].starts_with(".1 0 .2 1 ")) << b[8];
  EXPECT_TRUE(b[11].starts_with("5 0 ")) << b[11];   // point 50: x 5, y 49 % 7 = 0
  EXPECT_TRUE(b[14].starts_with("10 1 ")) << b[14];  // point 100: y 99 % 7 = 1
  EXPECT_GT(b[8].size(), 255u);  // written whole through the 255-character pieces
}

TEST_F(PlotTest, NewpenRepetition) {
  plot::plots(0, 0, 1);  // pen 0 written
  // A pen equal to the current one writes nothing. Pen 1 gives .01, and pens 0 and 2 give .02.
  plot::newpen(1);
  plot::newpen(1);
  plot::newpen(2);
  plot::newpen(1);
  plot::newpen(0);
  plot::plote(" ");
  EXPECT_EQ(drawn("calcomp1.ps", kSetup),
            (std::vector<std::string>{".01 setlinewidth ", ".02 setlinewidth ",
                                      ".01 setlinewidth ", ".02 setlinewidth ", "showpage "}));
}

TEST_F(PlotTest, Colours) {
  plot::plots(0, 0, 1);
  // On device 1, colours are grey levels: index 5 gives .5 and 10 gives 1.
  plot::fillcolor(5);
  plot::fillcolor(5);  // unchanged: nothing
  plot::setcol(10);
  plot::plote(" ");
  EXPECT_EQ(drawn("calcomp1.ps", kSetup),
            (std::vector<std::string>{".5 setgray ", "1 setgray ", "showpage "}));
  records::reset_plot();
  // On device 2, fill and line colours share the current index: a call that matches it writes
  // nothing, and every other call writes one sethsbcolor line with the values listed below.
  plot::plots(0, 0, 2);
  plot::fillcolor(5);
  plot::fillcolor(25);
  plot::linecolor(25);  // both indices are 25 now
  plot::linecolor(26);
  plot::linecolor(25);
  plot::fillcolor(27);
  plot::linecolor(0);
  plot::fillcolor(1095);  // k / 18 above 6: the hue is not wrapped
  plot::linecolor(1094);
  plot::plote(" ");
  EXPECT_EQ(drawn("calcomp1.ps", kSetup),
            (std::vector<std::string>{"0 0 .5 sethsbcolor ", ".722 1 1 sethsbcolor ",
                                      ".778 1 .6 sethsbcolor ", ".778 1 .5 sethsbcolor ",
                                      ".722 .6 1 sethsbcolor ",
                                      "0 0 0 sethsbcolor ", "5.667 1 1 sethsbcolor ",
                                      "5.722 1 .4 sethsbcolor ", "showpage "}));
}

TEST_F(PlotTest, CircleStrokedAndFilled) {
  plot::plots(0, 0, 1);
  float c[2] = {1, 1};
  // Each arc is written with centre, radius and start and end angles. After fillarea(1), the next
  // arc is filled instead of stroked.
  plot::circle(0, 360, 0.5f, c, 0);
  plot::fillarea(1);
  plot::circle(0, 180, 2, c, 0);
  plot::plote(" ");
  EXPECT_EQ(drawn("calcomp1.ps", kSetup),
            (std::vector<std::string>{"newpath ", "1 1 .5 0 360 arc ", "stroke ", "newpath ",
                                      "1 1 2 0 180 arc ", "fill ", "showpage "}));
}

TEST_F(PlotTest, Labels) {
  plot::plots(0, 0, 1);
  plot::symbol(2, 27, 0.5f, "Fourier map", 0, 11);
  plot::symbol(2, 26, 0.5f, "second", 0, 6);
  plot::symbol(2, 25, 0.25f, "third", 90, 5);
  // Only n characters are drawn, and parentheses and backslashes are escaped for a PostScript
  // string. A count of 0 or less draws nothing.
  plot::symbol(2, 24, 0.5f, "a(b)c   ", 0, 5);
  plot::symbol(2, 23, 0.5f, "x\\) show", 0, 8);
  plot::symbol(2, 22, 0.5f, "none", 0, 0);
  plot::symbol(2, 22, 0.5f, "none", 0, -3);
  std::string l255(254, 'm');
  l255 += ')';
  // A 255-character label with a ')' becomes 256 characters once escaped, and it is still written
  // whole.
  plot::symbol(1, 1, 0.5f, l255, 0, 255);
  plot::setfont("/Helvetica");
  plot::symbol(1.5f, 2, 0.3f, "after font", 45, 10);
  plot::plote(" ");
  auto b = drawn("calcomp1.ps", kSetup);
  ASSERT_EQ(b.size(), 9u);
  EXPECT_EQ(b[0], "2 27 .83 0 (Fourier map) textout ");
  EXPECT_EQ(b[1], "2 26 1 0 (second) textout ");
  EXPECT_EQ(b[2], "2 25 .5 90 (third) textout ");
  EXPECT_EQ(b[3], "2 24 2 0 (a\\(b\\)c) textout ");
  EXPECT_EQ(b[4], "2 23 1 0 (x\\\\\\) show) textout ");
  EXPECT_EQ(b[5], "1 1 1 0 (" + std::string(254, 'm') + "\\)) textout ");  // whole line
  EXPECT_EQ(b[6], "/Helvetica findfont setfont");
  EXPECT_EQ(b[7], "1.5 2 .498 45 (after font) textout ");
  std::string t = "a(b)c";
  std::int32_t n = 5;
  // rplprn escapes in place and raises the count from 5 to 7.
  plot::rplprn(t, n);
  EXPECT_EQ(t, "a\\(b\\)c");
  EXPECT_EQ(n, 7);
}

TEST_F(PlotTest, OverlongLabelStops) {
  for (int len : {256, 257}) {
    records::reset_plot();
    listing_.str("");
    plot::plots(0, 0, 1);
    std::string l(len - 1, 'q');
    l += '(';
    try {
      // A label this long makes rplprn stop with status 2. The sheet is first closed with
      // showpage, so the body is the set-up plus one line.
      plot::symbol(1, 1, 0.5f, l, 0, len);
      FAIL() << "no stop";
    } catch (const control::Stop& s) {
      EXPECT_EQ(s.status(), 2);
    }
    EXPECT_NE(listing_.str().find("text is too long in rplprn"), std::string::npos);
    EXPECT_EQ(body("calcomp1.ps").back(), "showpage ");
    EXPECT_EQ(body("calcomp1.ps").size(), kSetup + 1);
  }
}

TEST_F(PlotTest, RefusedDeviceWritesNothing) {
  plot::plots(0, 0, 1);  // a sheet left open: nothing more may reach it
  listing_.str("");
  // Device 3 is refused with a listing message and opens nothing, so nopen stays at 1.
  plot::plots(0, 0, 3);
  EXPECT_EQ(listing_.str(), " ldev= 3 not allowd\n");
  EXPECT_EQ(records::cnopen.nopen, 1);
  float x[4] = {0, 1, 0, 1}, y[4] = {0, 1, 0, 1}, c[2] = {0, 0};
  plot::newpen(2);
  plot::line(x, y, 2, 1, 0, 0);
  plot::plot(1, 1, 2);
  plot::plot(1, 1, -3);
  plot::circle(0, 360, 1, c, 0);
  plot::setcol(5);
  plot::symbol(1, 1, 1, "x", 0, 1);
  // Pen 40 would start a new sheet, but while the device is refused it does not, so calcomp2.ps
  // never appears.
  plot::plot(0, 0, 40);
  plot::plote("end");
  plot::psclose();  // the sheet as it stood when the device was refused
  records::reset_plot();
  // The earlier sheet keeps only its set-up and has no showpage, since plote also wrote nothing.
  EXPECT_EQ(body("calcomp1.ps").size(), kSetup);
  EXPECT_FALSE(fs::exists(dir_ / "calcomp2.ps"));
  // A pen taken while refused reached no file: the next sheet still gets
  // its line width.
  plot::plots(0, 0, 3);
  plot::newpen(0);
  plot::plots(0, 0, 1);
  plot::plote(" ");
  EXPECT_EQ(body("calcomp1.ps").at(11), ".02 setlinewidth ");
}

TEST_F(PlotTest, PrologCopyAndLongDirectory) {
  // A directory name well past 50 characters must be used whole.
  fs::path pro = dir_ / std::string(60, 'd') / "prolog";
  fs::create_directories(pro);
  {
    std::ifstream in(kPrologDir / "gprim.ps");
    std::ofstream out(pro / "gprim.ps");
    // The copy appends a blank to each prolog line, turns an empty line into a single blank, cuts
    // trailing blanks down to one, and truncates a 300-character line to 256 characters.
    out << in.rdbuf() << "/a { 1 } def\n\n/b { 2 } def    \n%" << std::string(299, 'c') << "\n";
  }
  // Trailing blanks in CLCMPPATH are ignored.
  setenv("CLCMPPATH", (pro.string() + "   ").c_str(), 1);
  plot::plots(0, 0, 1);
  plot::plote(" ");
  auto v = readlines(dir_ / "calcomp1.ps");
  ASSERT_GT(v.size(), prolog_lines_ + 4);
  EXPECT_EQ(v[prolog_lines_], "/a { 1 } def ");
  EXPECT_EQ(v[prolog_lines_ + 1], " ");
  EXPECT_EQ(v[prolog_lines_ + 2], "/b { 2 } def ");
  EXPECT_EQ(v[prolog_lines_ + 3], "%" + std::string(255, 'c'));
  EXPECT_EQ(v[prolog_lines_ + 4], "%*****begin program*****");
}

TEST_F(PlotTest, MissingPrologStops) {
  setenv("CLCMPPATH", "/nonexistent", 1);
  try {
    plot::plots(0, 0, 1);
    FAIL() << "no stop";
  } catch (const control::Stop& s) {
    EXPECT_EQ(s.status(), 1);  // a file that cannot be opened
  }
  std::string path = "/nonexistent/gprim.ps";
  // The message shows the path blank-padded to 50 characters.
  path.resize(50, ' ');
  EXPECT_NE(listing_.str().find("can not open " + path), std::string::npos) << listing_.str();
  // The sheet never began: the end of the run leaves no file of it, and
  // would leave an older calcomp1.ps as it was.
  control::closeallunits();
  records::reset_plot();
  EXPECT_TRUE(fs::is_empty(dir_));
  // Without CLCMPPATH the prolog is looked for where an installed program
  // keeps it; the test binary has none beside it.
  unsetenv("CLCMPPATH");
  listing_.str("");
  std::ostringstream notes;
  control::setnotestream(&notes);
  // This path is checked only when no installed prolog exists there, in which case both the
  // listing and the note name it.
  const std::string where = plot::prologpath();
  if (!fs::exists(where)) {
    EXPECT_THROW(plot::plots(0, 0, 1), control::Stop);
    EXPECT_NE(listing_.str().find("can not open " + where), std::string::npos) << listing_.str();
    EXPECT_NE(notes.str().find("ssmem: note: the PostScript prolog is in neither " + where),
              std::string::npos)
        << notes.str();
    control::closeallunits();
    records::reset_plot();
  }
  control::setnotestream(nullptr);
  // A directory in place of the prolog file cannot be copied either.
  fs::create_directories(dir_ / "pro" / "gprim.ps");
  setenv("CLCMPPATH", (dir_ / "pro").c_str(), 1);
  listing_.str("");
  EXPECT_THROW(plot::plots(0, 0, 1), control::Stop);
  EXPECT_NE(listing_.str().find("can not open " + (dir_ / "pro" / "gprim.ps").string()),
            std::string::npos)
      << listing_.str();
  records::reset_plot();
  fs::remove(dir_ / "calcomp1.ps");
}

TEST_F(PlotTest, PsquitEndsPageAndRun) {
  plot::plots(0, 0, 1);
  try {
    // psquit writes its message to the listing, ends the page with showpage and stops with status
    // 2.
    plot::psquit("giving up");
    FAIL() << "no stop";
  } catch (const control::Stop& s) {
    EXPECT_EQ(s.status(), 2);
  }
  EXPECT_NE(listing_.str().find("giving up"), std::string::npos);
  EXPECT_EQ(body("calcomp1.ps").back(), "showpage ");
}

// A sheet in the shape the map drawing makes: frame, contours, title. The
// rendered page is kept (SSMEM_KEEP_PLOT=1) for a look by eye.
TEST_F(PlotTest, SectionSheetRenders) {
  keep_ = std::getenv("SSMEM_KEEP_PLOT") != nullptr;
  plot::setnfil(1);
  plot::plots(0, 0, 2);
  plot::newpen(1);
  plot::plot(3, 5, -3);
  plot::newpen(2);
  float fx[7] = {0, 15, 15, 0, 0, 0, 1}, fy[7] = {0, 0, 15, 15, 0, 0, 1};
  // The trailing entries (0, 1) of each array are an identity scale, so the frame is 15 cm square.
  plot::line(fx, fy, 5, 1, 0, 0);
  std::vector<float> cx(122), cy(122);
  for (int i = 0; i < 120; ++i) {
    // The ellipse closes because point 119 lands back on point 0.
    double a = 2 * 3.14159265358979 * i / 119;
    cx[i] = static_cast<float>(7.5 + 5 * std::cos(a));
    cy[i] = static_cast<float>(7.5 + 3 * std::sin(a));
  }
  cx[120] = cy[120] = 0;
  cx[121] = cy[121] = 1;
  plot::line(cx.data(), cy.data(), 120, 1, 0, 0);
  plot::linecolor(25);
  plot::plot(2, 2, 3);
  plot::plot(13, 13, 2);
  plot::fillarea(1);
  plot::setcol(45);
  float c[2] = {7.5f, 7.5f};
  plot::circle(0, 360, 0.4f, c, 0);
  plot::setcol(0);
  plot::symbol(0, 16, 0.6f, "Fourier map (x,y,0)", 0, 19);
  plot::plote("end of plot");
  if (keep_) std::printf("kept in %s\n", dir_.c_str());
}

TEST_F(PlotTest, UnusableSheetStops) {
  // A directory already named calcomp1.ps blocks the sheet, which stops with status 1.
  fs::create_directory(dir_ / "calcomp1.ps");  // cannot be opened as a file
  try {
    plot::plots(0, 0, 1);
    FAIL() << "no stop";
  } catch (const control::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  EXPECT_NE(listing_.str().find("can't open calcomp1.ps"), std::string::npos) << listing_.str();
  fs::remove(dir_ / "calcomp1.ps");
  records::reset_plot();
  listing_.str("");
  plot::setnfil(0);
  // A rotation count of 0 is refused with a stop before any file is created.
  EXPECT_THROW(plot::plots(0, 0, 1), control::Stop);
  EXPECT_NE(listing_.str().find("nfil= 0"), std::string::npos) << listing_.str();
  EXPECT_TRUE(fs::is_empty(dir_));
}
