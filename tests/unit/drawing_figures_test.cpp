// The figures: read back from the image files, each must have its size, not
// be blank, and show at the pixel of a known peak the colour of the map's
// value there (within one step of the colour scale); one section per kind
// of axes (orthogonal, oblique, superspace x1-x4), the section of a run that
// draws none, the convergence figure, and the vector kinds.
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/figures.h"
#include "fourier/grid.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/drawing.h"
#include "records/driver.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "records/plot.h"
#include "textio/textio.h"

using namespace ssmem;
namespace fs = std::filesystem;

namespace {

struct Png {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  explicit Png(const std::string& file) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      w = cairo_image_surface_get_width(s);
      h = cairo_image_surface_get_height(s);
      const int stride = cairo_image_surface_get_stride(s);
      const unsigned char* d = cairo_image_surface_get_data(s);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          px.push_back(reinterpret_cast<const std::uint32_t*>(d + std::size_t(stride) * y)[x] &
                       0xffffff);
    }
    cairo_surface_destroy(s);
  }
  int colours() const { return int(std::set<std::uint32_t>(px.begin(), px.end()).size()); }
  void rgb(double fx, double fy, unsigned char out[3]) const {
    const std::uint32_t v = px[std::size_t(int(fy)) * w + int(fx)];
    out[0] = (v >> 16) & 255;
    out[1] = (v >> 8) & 255;
    out[2] = v & 255;
  }
};

class Figures : public ::testing::Test {
 protected:
  std::ostringstream out;
  fs::path home, scratch;
  std::vector<float> map;

  void SetUp() override {
    records::reset_drawing();
    records::reset_control();
    records::reset_crystal();
    records::reset_fourier();
    records::reset_plot();
    records::reset_driver();
    records::reset_mem();
    home = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch = fs::path(SSMEM_BINARY_DIR) / "figures_scratch" / info->name();
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::current_path(scratch);
    textio::setlisting(&out);
    records::options.figures = "png";
    records::cplt.iplot = 2;
    records::cjbc.jbc = 1;
    records::cpathn.pathn = "calcomp1.ps";
    records::ctitle.title = "three atoms";
  }
  void TearDown() override {
    textio::setlisting(nullptr);
    fs::current_path(home);
  }
  // Cell from its metric; the grid; a Gaussian peak of height 10 and width
  // sigma (A) at grid point pk (and its images), 0.5 wide along x4.
  void crystal(const float G[9], std::vector<int> hm, std::vector<int> pk, float q1 = 0) {
    const int idm = int(hm.size());
    records::cdim.idm = idm;
    records::cdim.ndm = idm - 3;
    std::copy(G, G + 9, records::mtrtns.m[2]);
    records::kwave.k[0] = q1;
    std::int32_t h[6] = {1, 1, 1, 1, 1, 1};
    for (int g = 0; g < idm; ++g) h[g] = hm[g];
    fourier::setng(h);
    fourier::calmm(h, idm);
    const int nt = fourier::getnt();
    map.assign(nt, 0);
    for (int j = 0; j < nt; ++j) {
      std::int32_t m[6];
      fourier::getitoxyz(j, m);
      double d[6], r2 = 0;
      for (int g = 0; g < idm; ++g) {
        d[g] = double(m[g] - pk[g]) / hm[g];
        d[g] -= std::round(d[g]);
      }
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) r2 += d[a] * G[a + 3 * b] * d[b];
      double t2 = 0;
      for (int g = 3; g < idm; ++g) t2 += d[g] * d[g] / 0.25;
      map[j] = float(10 * std::exp(-r2 / (2 * 0.6 * 0.6) - t2 / 2) - 0.5);
    }
  }
  // The section of the sheet's window through xs, drawn as the drawing
  // stage draws it, then its figure.
  drawing::FigLayout section(int a1, int a2, std::vector<float> xs, float xmin, float xmax,
                             float ymin, float ymax, float step, int& nx, int& ny) {
    auto& cj = records::cjbc;
    for (int g = 0; g < 6; ++g) cj.xs[g] = g < int(xs.size()) ? xs[g] : 0;
    cj.iax[0] = a1;
    cj.iax[1] = a2;
    records::cabtxy = {xmin, xmax, ymin, ymax, 0, 0};
    records::cdivxy = {step, step, 1, 1};
    records::cabxy.ax = records::cabxy.bx = 0;
    drawing::setaxbx();
    drawing::setamg(2, 2);
    drawing::setxyt(records::cabxy.ax, records::cabxy.bx, records::cabxy.coscx, 0);
    nx = drawing::npoints(xmin, xmax, step);
    ny = drawing::npoints(ymin, ymax, step);
    std::vector<float> dxy(std::size_t(nx + 1) * (ny + 1));
    drawing::cxtoxy(map.data(), dxy.data(), nx, ny);
    const float hmin = 1, div = 1;
    const std::int32_t lf = 8;
    return drawing::figsheet(dxy.data(), nx, ny, 1, &hmin, &div, &lf);
  }
  // Pixels of the section's origin and of the ends of its two unit edges.
  struct Edges {
    double x0, y0, x1, y1, x2, y2;
  };
  static Edges edges(const drawing::FigLayout& L) {
    Edges e;
    L.topixel(0, 0, e.x0, e.y0);
    L.topixel(1, 0, e.x1, e.y1);
    L.topixel(0, 1, e.x2, e.y2);
    return e;
  }
  // Readable, not blank, and the peak's colour maps back to its value.
  void expectpeak(const drawing::FigLayout& L, const std::string& file, double u, double v,
                  float value) {
    ASSERT_TRUE(L.drawn);
    Png img(file);
    ASSERT_EQ(img.w, 1600);
    EXPECT_EQ(img.h, L.height);
    EXPECT_GT(img.h, 500);
    EXPECT_GT(img.colours(), 100);
    double px, py;
    L.topixel(u, v, px, py);
    ASSERT_TRUE(px >= 0 && px < img.w && py >= 0 && py < img.h);
    unsigned char rgb[3];
    img.rgb(px, py, rgb);
    const float step = (L.hi - L.lo) / (drawing::kLut - 1);
    EXPECT_NEAR(drawing::figvalue(rgb, L.lo, L.hi, L.diverging), value, step * 1.01f)
        << "pixel " << px << " " << py;
  }
};

TEST_F(Figures, OrthogonalSectionAtTheTrueAspect) {
  const float G[9] = {36, 0, 0, 0, 49, 0, 0, 0, 64};
  crystal(G, {24, 28, 32}, {6, 7, 16});
  int nx, ny;
  const auto L = section(1, 2, {0, 0, 0.5f}, 0, 1, 0, 1, 0.025f, nx, ny);
  expectpeak(L, "calcomp1_1.png", 0.25, 0.25, 9.5f);
  // One cell edge each way: 6 A across, 7 A up, at right angles.
  const Edges e = edges(L);
  EXPECT_NEAR((e.y0 - e.y2) / (e.x1 - e.x0), 7.0 / 6.0, 1e-5);
  EXPECT_NEAR(e.x2, e.x0, 1e-6);
  EXPECT_NEAR(e.y1, e.y0, 1e-6);
  // A value between the levels maps back too: the corner of the cell.
  expectpeak(L, "calcomp1_1.png", 0.75, 0.75,
             map[fourier::getxyztoj(std::array<std::int32_t, 6>{18, 21, 16, 0, 0, 0}.data())]);
}

TEST_F(Figures, ObliqueSectionKeepsTheCellAngle) {
  // a = 10, b = 12, gamma = 120 degrees.
  const float G[9] = {100, -60, 0, -60, 144, 0, 0, 0, 25};
  crystal(G, {20, 24, 10}, {5, 6, 5});
  int nx, ny;
  const auto L = section(1, 2, {0, 0, 0.5f}, 0, 1, 0, 1, 0.025f, nx, ny);
  expectpeak(L, "calcomp1_1.png", 0.25, 0.25, 9.5f);
  const Edges e = edges(L);
  EXPECT_NEAR(std::atan2(-(e.y2 - e.y0), e.x2 - e.x0) * 180 / M_PI, 120, 1e-3);
  EXPECT_NEAR(std::hypot(e.x2 - e.x0, e.y2 - e.y0) / std::hypot(e.x1 - e.x0, e.y1 - e.y0), 1.2, 1e-5);
}

TEST_F(Figures, SuperspaceSectionTakesTheSheetsAxes) {
  const float G[9] = {36, 0, 0, 0, 49, 0, 0, 0, 64};
  crystal(G, {24, 28, 32, 16}, {6, 7, 16, 4}, 0.3f);
  int nx, ny;
  const auto L = section(1, 4, {0, 0.25f, 0.5f, 0}, 0, 1, 0, 1, 0.025f, nx, ny);
  expectpeak(L, "calcomp1_1.png", 0.25, 0.25, 9.5f);
  // The internal axis drawn 5 long against a = 6, at the sheet's angle.
  EXPECT_FLOAT_EQ(L.ax, 12);
  EXPECT_FLOAT_EQ(L.bx, 10);
  EXPECT_FLOAT_EQ(L.coscx, -5 * 0.3f / 6);
}

TEST_F(Figures, DifferenceMapsAreCentredOnZero) {
  records::cplt.iplot = 3;
  const float G[9] = {36, 0, 0, 0, 49, 0, 0, 0, 64};
  crystal(G, {24, 28, 32}, {6, 7, 16});
  int nx, ny;
  const auto L = section(1, 2, {0, 0, 0.5f}, 0, 1, 0, 1, 0.025f, nx, ny);
  EXPECT_TRUE(L.diverging);
  EXPECT_FLOAT_EQ(L.lo, -L.hi);
  expectpeak(L, "calcomp1_1.png", 0.25, 0.25, 9.5f);
}

TEST_F(Figures, RunWithoutSectionsGetsThePlaneThroughTheHighestPoint) {
  const float G[9] = {36, 0, 0, 0, 49, 0, 0, 0, 64};
  crystal(G, {24, 28, 32}, {6, 7, 16});
  const auto L = drawing::figdefault(map.data(), "run");
  expectpeak(L, "run_section.png", 0, 0, 9.5f);
  // Superspace: the x1-x4 plane.
  records::reset_fourier();
  crystal(G, {24, 28, 32, 16}, {6, 7, 16, 4}, 0.3f);
  const auto S = drawing::figdefault(map.data(), "ss");
  expectpeak(S, "ss_section.png", 0, 0, 9.5f);
  EXPECT_FLOAT_EQ(S.bx, 5);
}

TEST_F(Figures, ConvergenceAndTheVectorKinds) {
  for (int c = 1; c <= 40; ++c) {
    records::CycleRow r;
    r.cycle = c;
    r.step = 0.01 * std::pow(0.95, c);
    r.c2 = 500 * std::pow(0.8, c);
    r.rfact = 0.5 * std::pow(0.95, c);
    r.rwfact = 0.6 * std::pow(0.95, c);
    r.kept = c % 7 != 0;
    records::cycles.push_back(r);
  }
  drawing::wtconvergence("conv.png", 1);
  Png img("conv.png");
  EXPECT_EQ(img.w, 1600);
  EXPECT_EQ(img.h, 1500);
  EXPECT_GT(img.colours(), 20);
  EXPECT_FALSE(fs::exists("conv.png.part"));

  const float G[9] = {36, 0, 0, 0, 49, 0, 0, 0, 64};
  crystal(G, {24, 28, 32}, {6, 7, 16});
  for (const char* kind : {"svg", "pdf"}) {
    records::options.figures = kind;
    const auto L = drawing::figdefault(map.data(), "v");
    EXPECT_TRUE(L.drawn);
    std::ifstream f(std::string("v_section.") + kind);
    std::string head(5, ' ');
    f.read(head.data(), 5);
    EXPECT_EQ(head, std::string(kind) == "svg" ? "<?xml" : "%PDF-") << kind;
  }
}

}  // namespace
