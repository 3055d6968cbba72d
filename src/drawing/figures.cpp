// Figures through cairo: sections as colour maps under their contours, and
// the convergence of a MEM run.
#include "drawing/figures.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "crystal/lattice.h"
#include "crystal/symmetry.h"
#include "drawing/drawing.h"
#include "fourier/grid.h"
#include "fourier/peaks.h"
#include "numeric/numeric.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/drawing.h"
#include "records/driver.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "records/plot.h"

namespace ssmem::drawing {

namespace {

// The cairo functions of the figures, taken from the library when the first
// figure is drawn: a run without figures does not load cairo and the two
// dozen libraries it needs, a few milliseconds of every start.
#define SSMEM_CAIRO(X) \
  X(arc) X(close_path) X(create) X(destroy) X(fill) X(fill_preserve) X(font_extents) \
  X(get_source) X(image_surface_create) X(image_surface_get_data) X(image_surface_get_stride) \
  X(line_to) X(move_to) X(new_sub_path) X(paint) X(pattern_set_filter) X(pdf_surface_create) \
  X(rectangle) X(restore) X(rotate) X(save) X(scale) X(select_font_face) X(set_dash) \
  X(set_font_size) X(set_line_join) X(set_line_width) X(set_source_rgb) X(set_source_rgba) \
  X(set_source_surface) X(show_text) X(status) X(stroke) X(surface_destroy) X(surface_finish) \
  X(surface_flush) X(surface_mark_dirty) X(surface_status) X(surface_write_to_png) \
  X(svg_surface_create) X(text_extents)

// One function pointer per name in SSMEM_CAIRO. Each is declared with the type of the cairo
// function it stands for (decltype of ::cairo_f), so calls through the table check their arguments
// as direct calls would. All pointers start null.
struct Cairo {
#define SSMEM_CAIRO_MEMBER(f) decltype(&::cairo_##f) f = nullptr;
  SSMEM_CAIRO(SSMEM_CAIRO_MEMBER)
#undef SSMEM_CAIRO_MEMBER
};

// The table, or the reason it could not be made.
const Cairo* loadcairo(std::string& why) {
  // Holds the first reason the one load attempt met. Because it is static, every later call
  // reports the same text.
  static std::string failed;
  // The lambda runs only on the first call. A failed load is never retried: later calls get the
  // same null table and the same reason.
  static const Cairo* table = [] {
    // RTLD_NOW resolves all of cairo's symbols while loading, so a broken library fails here
    // rather than in the middle of a figure. RTLD_LOCAL keeps its symbols out of the global
    // namespace.
    void* lib = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      failed = e != nullptr ? e : "libcairo.so.2 cannot be loaded";
      return static_cast<const Cairo*>(nullptr);
    }
    // Static, so the address handed out outlives the lambda.
    static Cairo c;
// Each name is looked up with the cairo_ prefix. Only the first missing name is recorded, but all
// lookups still run, and any missing one makes the whole table null.
#define SSMEM_CAIRO_TAKE(f)                                           \
  c.f = reinterpret_cast<decltype(c.f)>(dlsym(lib, "cairo_" #f)); \
  if (c.f == nullptr && failed.empty()) failed = "libcairo.so.2 has no cairo_" #f;
    // Fills every member of c in the order of SSMEM_CAIRO.
    SSMEM_CAIRO(SSMEM_CAIRO_TAKE)
#undef SSMEM_CAIRO_TAKE
    return failed.empty() ? static_cast<const Cairo*>(&c) : nullptr;
  }();
  // why is refreshed on every call and is empty when the table exists.
  why = failed;
  // Either the complete table or null; a partly filled table is never returned.
  return table;
}

// Every drawing call goes through here. The first call runs figready, which hands a missing
// library to control::stop with the loader's reason; the table pointer is then cached for all
// later calls.
const Cairo& cx() {
  static const Cairo* const c = [] {
    // Checked before the pointer is cached, so the reason reaches the user through control::stop
    // rather than as a bare null.
    figready();
    std::string why;
    return loadcairo(why);
  }();
  // Dereferenced on the understanding that figready has dealt with a missing table.
  return *c;
}

}  // namespace

// Lets a run check for cairo before any drawing starts. loadcairo caches its result, so repeated
// calls only read the statics.
void figready() {
  std::string why;
  // Exit::cantopen, with the dlopen or dlsym reason appended to the message.
  if (loadcairo(why) == nullptr)
    control::stop(control::Exit::cantopen, "figures need the cairo library: " + why);
}

namespace {

constexpr int kWidth = 1600;          // pixels of a PNG, 200 dpi
// 72/200 = 0.36: a 1600-pixel-wide figure becomes 576 points, 8 inches, in SVG and PDF.
constexpr double kPt = 72.0 / 200.0;  // points per pixel in SVG and PDF
constexpr const char* kFont = "DejaVu Sans";

// Components are on the 0..255 scale; Lut interpolates them and rounds to bytes.
struct Rgb {
  double r, g, b;
};

// viridis at eleven equal steps (perceptually uniform, legible in grey).
constexpr Rgb kViridis[11] = {{0x44, 0x01, 0x54}, {0x48, 0x24, 0x75}, {0x41, 0x44, 0x87},
                              {0x35, 0x5f, 0x8d}, {0x2a, 0x78, 0x8e}, {0x21, 0x91, 0x8c},
                              {0x22, 0xa8, 0x84}, {0x44, 0xbf, 0x70}, {0x7a, 0xd1, 0x51},
                              {0xbd, 0xdf, 0x26}, {0xfd, 0xe7, 0x25}};
// Blue - white - red, white at the middle (ColorBrewer RdBu, reversed).
constexpr Rgb kDiverging[11] = {{0x05, 0x30, 0x61}, {0x21, 0x66, 0xac}, {0x43, 0x93, 0xc3},
                                {0x92, 0xc5, 0xde}, {0xd1, 0xe5, 0xf0}, {0xf7, 0xf7, 0xf7},
                                {0xfd, 0xdb, 0xc7}, {0xf4, 0xa5, 0x82}, {0xd6, 0x60, 0x4d},
                                {0xb2, 0x18, 0x2b}, {0x67, 0x00, 0x1f}};

// kLut colours resampled linearly from an 11-stop table. Entry i lies at t = 10 i/(kLut-1) stops,
// blended between stop a and stop a+1 with weight w = t - a. Capping a at 9 keeps a+1 within the
// table at the last entry, where t = 10 and w = 1 give stop 10 exactly. An entry at t = 5 lands
// exactly on the middle stop.
struct Lut {
  unsigned char c[kLut][3];
  explicit Lut(const Rgb* k) {
    for (int i = 0; i < kLut; ++i) {
      const double t = 10.0 * i / (kLut - 1);
      const int a = std::min(int(t), 9);
      const double w = t - a;
      const double v[3] = {k[a].r + w * (k[a + 1].r - k[a].r), k[a].g + w * (k[a + 1].g - k[a].g),
                           k[a].b + w * (k[a + 1].b - k[a].b)};
      // lround moves each blended component to the nearest byte.
      for (int m = 0; m < 3; ++m) c[i][m] = (unsigned char)std::lround(v[m]);
    }
  }
};
// Both tables are built once, on first use, and shared by figcolour, figvalue and the colour bar.
const Lut& lut(bool diverging) {
  static const Lut v(kViridis), d(kDiverging);
  return diverging ? d : v;
}

// Maps c linearly onto entries 0..kLut-1, lo to 0 and hi to the last, rounding to the nearest
// entry. Values outside the range clamp to the ends. NaN fails t > 0 and gives entry 0, and so
// does an empty or inverted range.
int lutindex(float c, float lo, float hi) {
  if (!(hi > lo)) return 0;
  const double t = (double(c) - lo) / (double(hi) - lo) * (kLut - 1);
  if (!(t > 0)) return 0;
  if (t >= kLut - 1) return kLut - 1;
  return int(std::lround(t));
}

// The output file: written under a part name, renamed when complete, so a
// failed run never leaves half a figure under the final name.
struct Canvas {
  // file is the final name; part is the temporary name from control::openpart. finish clears part,
  // so the destructor drops only files that were never finished.
  std::string file, part;
  // True for SVG and PDF, whose surfaces are sized in points rather than pixels.
  bool vector = false;
  cairo_surface_t* surf = nullptr;
  cairo_t* cr = nullptr;
  int w = 0, h = 0;
  // The extension chooses the format: .svg, .pdf, or otherwise a PNG raster of width x height
  // pixels. Vector surfaces are created w*kPt by h*kPt points and the context is scaled by kPt.
  // Drawing code therefore works in 200 dpi pixels for every format; 1600 pixels become 576
  // points.
  Canvas(const std::string& f, int width, int height)
      : file(f), part(control::openpart(f)), w(width), h(height) {
    const std::string ext = std::filesystem::path(f).extension().string();
    if (ext == ".svg") {
      surf = cx().svg_surface_create(part.c_str(), w * kPt, h * kPt);
      vector = true;
    } else if (ext == ".pdf") {
      surf = cx().pdf_surface_create(part.c_str(), w * kPt, h * kPt);
      vector = true;
    } else {
      // The raster lives in memory. The PNG file is written to part only in finish. RGB24 carries
      // no alpha.
      surf = cx().image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    }
    cr = cx().create(surf);
    if (vector) cx().scale(cr, kPt, kPt);
    // White background first, so the transparent pixels of the colour map show white.
    cx().set_source_rgb(cr, 1, 1, 1);
    cx().paint(cr);
    cx().select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // Releases the context before its surface. If part is still set, finish was never reached (an
  // early return or an exception), and the partly written file is dropped.
  ~Canvas() {
    if (cr) cx().destroy(cr);
    if (surf) cx().surface_destroy(surf);
    if (!part.empty()) control::droppart(file);
  }
  // Finishes the file; a failure stops the run as every output does.
  void finish() {
    // Cairo errors stick to the context, so this status covers every drawing call made since
    // create.
    cairo_status_t st = cx().status(cr);
    if (st == CAIRO_STATUS_SUCCESS) {
      if (vector) {
        // Finishing a vector surface flushes the output to part. The surface status then reports
        // any write error.
        cx().surface_finish(surf);
        st = cx().surface_status(surf);
      } else {
        // A PNG is written out only here, to the temporary name.
        st = cx().surface_write_to_png(surf, part.c_str());
      }
    }
    // Cleared before the result is reported, so the destructor does not handle the part again.
    part.clear();
    if (st != CAIRO_STATUS_SUCCESS) {
      // On any failure the part is dropped and control::cantwrite is told of the file.
      control::droppart(file);
      control::cantwrite(file);
    }
    // Renames the completed part to the final name.
    control::commitpart(file);
  }
};

// Text helpers. Sizes are in pixels of the 200 dpi picture.
void font(cairo_t* cr, double size, bool bold = false) {
  cx().select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Sizes are in pixels: the vector scale turns them into points.
  cx().set_font_size(cr, size);
}
double textwidth(cairo_t* cr, const std::string& t) {
  cairo_text_extents_t e;
  cx().text_extents(cr, t.c_str(), &e);
  // x_advance is the pen movement, trailing spacing included, rather than the inked width; the
  // anchors and fits below use it.
  return e.x_advance;
}
// Text at (x, y) with its anchor: ha 0 left, 0.5 centre, 1 right; va 0 the
// top of capitals, 0.5 their middle, 1 the baseline.
void text(cairo_t* cr, const std::string& t, double x, double y, double ha, double va) {
  cairo_font_extents_t fe;
  cx().font_extents(cr, &fe);
  // Cap height taken as 0.72 of the font ascent: an ascent of 28 pixels gives 20.16.
  const double cap = fe.ascent * 0.72;
  // The baseline goes at y + (1 - va) cap. With va = 1 it sits on y. With va = 0 it sits one cap
  // height lower, so the capitals' tops touch y. With va = 0.5 and a cap of 20.16, it sits 10.08
  // below y. The ha share of the advance shifts the text left.
  cx().move_to(cr, x - ha * textwidth(cr, t), y + (1 - va) * cap);
  cx().show_text(cr, t.c_str());
}
// A line of text shrunk until it fits the width: never overprints.
void fittext(cairo_t* cr, const std::string& t, double x, double y, double size, double width,
             bool bold = false) {
  // The width is measured at the requested size first.
  font(cr, size, bold);
  const double w = textwidth(cr, t);
  if (w > width) font(cr, size * width / w, bold);
  text(cr, t, x, y, 0, 0);
}

// Fixed-point text with dec decimals, such as the tick, level and coordinate labels.
std::string fmt(double v, int dec) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", dec, v);
  std::string s = b;
  // A rounded-to-zero negative keeps no sign: when only '-', '0' and '.' remain, the leading '-'
  // is skipped. fmt(-0.001, 2) gives "0.00", not "-0.00".
  if (s.find_first_not_of("-0.") == std::string::npos) s = std::string(b + (b[0] == '-'));
  return s;
}
// A step of 1, 2, 2.5 or 5 times a power of ten of at least raw.
double nicestep(double raw) {
  // Non-positive, NaN or infinite input falls back to 1.
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  // p is the power of ten at or below raw. The first multiplier whose step reaches raw wins. For
  // raw = 0.37, p = 0.1: 0.1, 0.2 and 0.25 fall short, so 0.5 is returned.
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= raw * (1 - 1e-9)) return m * p;
  return 10 * p;
}
int decimals(double step) {
  // Smallest d up to 6 for which step × 10^d is within 1e-6 of an integer: 0.25 gives 2, 2.5 gives
  // 1, 5 gives 0.
  int d = 0;
  while (d < 6 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-6)
    ++d;
  return d;
}

// Ticks on lo..hi with at most about maxn of them.
std::vector<double> ticks(double lo, double hi, int maxn, double& step) {
  // step is the nice step covering (hi - lo)/maxn. A maxn below 1 counts as 1.
  step = nicestep((hi - lo) / std::max(1, maxn));
  std::vector<double> t;
  // Runs from the first multiple of step at or above lo to the last at or below hi. The 1e-6 slack
  // keeps ends that sit on a multiple despite rounding, and k × step avoids accumulated drift. For
  // lo = -0.5, hi = 0.5 and maxn = 10, step is 0.1 and the 11 ticks run -0.5..0.5.
  for (double k = std::ceil(lo / step - 1e-6); k * step <= hi + 1e-6 * step; k += 1)
    t.push_back(k * step);
  return t;
}

// As many ticks as fit: neighbours at least gap(step) pixels apart on an
// axis len pixels long.
template <class Gap>
std::vector<double> spacedticks(double lo, double hi, double len, Gap gap, double& step) {
  std::vector<double> t;
  // Tries 10 ticks, then fewer, until the pixels per step, len × step/(hi - lo), reach the gap the
  // step needs. If none is wide enough, the one-tick set is kept. With len = 1000 over a range of
  // 1, 10 ticks give 100 pixels per step, which clears a 60-pixel gap.
  for (int maxn = 10; maxn >= 1; --maxn) {
    t = ticks(lo, hi, maxn, step);
    if (len * step / (hi - lo) >= gap(step)) break;
  }
  return t;
}

std::string axisname(int axis, int jbc) {
  // Only the jbc = -2 setting names axes 4..6 t, t2, t3: axis 5 is "t2". Every other axis is
  // x1..x6.
  if (jbc == -2 && axis >= 4) return axis == 4 ? "t" : "t" + std::to_string(axis - 3);
  return "x" + std::to_string(axis);
}

// Contour segments of one level joined into polylines, in index space.
std::vector<std::vector<std::pair<double, double>>> contours(const float* z, int nx, int ny,
                                                             float c) {
  // Joins two edges of a cell: their ids and the crossing points on them, in index coordinates.
  struct Seg {
    long e[2];
    double p[2][2];
  };
  std::vector<Seg> segs;
  // A value equal to c counts as above; NaN never does.
  auto above = [&](int i, int j) { return z[i + std::size_t(nx) * j] >= c; };
  auto cross = [&](int i0, int j0, int i1, int j1, double* p) {
    const double a = z[i0 + std::size_t(nx) * j0], b = z[i1 + std::size_t(nx) * j1];
    // Linear interpolation along the edge. It is only called for edges with one end at or above c
    // and the other below, so b differs from a. The clamp keeps the point on the edge.
    double w = (c - a) / (b - a);
    w = std::clamp(w, 0.0, 1.0);
    p[0] = i0 + w * (i1 - i0);
    p[1] = j0 + w * (j1 - j0);
  };
  // Edge ids: the lower edge of cell (i, j) 2(i + nx j), its left edge 2(i + nx j) + 1.
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      // Corner bits: 0 for (i, j), 1 for (i+1, j), 2 for (i+1, j+1), 3 for (i, j+1). If only (i+1,
      // j) is above, m = 2 and table row 2 joins edge 0 to edge 1, cutting that corner off.
      const int m =
          above(i, j) | above(i + 1, j) << 1 | above(i + 1, j + 1) << 2 | above(i, j + 1) << 3;
      // All four corners on one side: no contour crosses the cell.
      if (m == 0 || m == 15) continue;
      // Edges 0 bottom, 1 right, 2 top, 3 left.
      auto eid = [&](int e) -> long {
        switch (e) {
          case 0:
            return 2L * (i + long(nx) * j);
          case 1:
            return 2L * (i + 1 + long(nx) * j) + 1;
          case 2:
            return 2L * (i + long(nx) * (j + 1));
          default:
            return 2L * (i + long(nx) * j) + 1;
        }
      };
      auto pt = [&](int e, double* p) {
        switch (e) {
          case 0:
            cross(i, j, i + 1, j, p);
            break;
          case 1:
            cross(i + 1, j, i + 1, j + 1, p);
            break;
          case 2:
            cross(i, j + 1, i + 1, j + 1, p);
            break;
          default:
            cross(i, j, i, j + 1, p);
            break;
        }
      };
      auto add = [&](int e0, int e1) {
        Seg s;
        s.e[0] = eid(e0);
        s.e[1] = eid(e1);
        pt(e0, s.p[0]);
        pt(e1, s.p[1]);
        segs.push_back(s);
      };
      // Saddles m = 5 and m = 10 give two segments each. In both, the two corners at or above c
      // are cut off separately (5 pairs 3-0 with 1-2, 10 pairs 0-1 with 2-3), so saddles always
      // resolve with the region below c joined.
      static const int table[16][4] = {
          {-1, -1, -1, -1}, {3, 0, -1, -1}, {0, 1, -1, -1}, {3, 1, -1, -1},
          {1, 2, -1, -1},   {3, 0, 1, 2},   {0, 2, -1, -1}, {3, 2, -1, -1},
          {2, 3, -1, -1},   {0, 2, -1, -1}, {0, 1, 2, 3},   {1, 2, -1, -1},
          {1, 3, -1, -1},   {0, 1, -1, -1}, {3, 0, -1, -1}, {-1, -1, -1, -1}};
      add(table[m][0], table[m][1]);
      if (table[m][2] >= 0) add(table[m][2], table[m][3]);
    }
  // Each edge id maps to the segments that touch it: two on an interior edge that a contour
  // crosses, one on the grid border.
  std::multimap<long, int> at;
  for (int s = 0; s < int(segs.size()); ++s) {
    at.emplace(segs[s].e[0], s);
    at.emplace(segs[s].e[1], s);
  }
  std::vector<char> used(segs.size(), 0);
  std::vector<std::vector<std::pair<double, double>>> out;
  // An unused segment other than not_s that touches edge e, or -1.
  auto next = [&](long e, int not_s) {
    auto r = at.equal_range(e);
    for (auto it = r.first; it != r.second; ++it)
      if (it->second != not_s && !used[it->second]) return it->second;
    return -1;
  };
  // Each unused segment seeds a polyline, grown forward and then backward until no unused
  // neighbour remains. A closed contour comes back to the seed's other edge, so its last point
  // repeats its first. An open one stops at the grid border.
  for (int s0 = 0; s0 < int(segs.size()); ++s0) {
    if (used[s0]) continue;
    used[s0] = 1;
    std::vector<std::pair<double, double>> line = {{segs[s0].p[0][0], segs[s0].p[0][1]},
                                                   {segs[s0].p[1][0], segs[s0].p[1][1]}};
    // Forward from end 1, then backward from end 0.
    for (int dir = 0; dir < 2; ++dir) {
      long e = segs[s0].e[dir == 0 ? 1 : 0];
      int s = s0;
      for (;;) {
        const int n = next(e, s);
        if (n < 0) break;
        used[n] = 1;
        // Which end of segment n leads away from e; that end's point is appended and its edge
        // continues the walk.
        const int far = segs[n].e[0] == e ? 1 : 0;
        const std::pair<double, double> p{segs[n].p[far][0], segs[n].p[far][1]};
        if (dir == 0)
          line.push_back(p);
        else
          line.insert(line.begin(), p);
        e = segs[n].e[far];
        s = n;
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Fractional grid indices are clamped to the grid. The cell index is capped at nx-2, so at fi =
// nx-1 the cell is nx-2 with a = 1 and i+1 stays in range. For fi = 2.25 the weights are 0.75 on
// column 2 and 0.25 on column 3.
float bilinear(const FigSection& s, double fi, double fj) {
  fi = std::clamp(fi, 0.0, double(s.nx - 1));
  fj = std::clamp(fj, 0.0, double(s.ny - 1));
  const int i = std::min(int(fi), s.nx - 2 < 0 ? 0 : s.nx - 2);
  const int j = std::min(int(fj), s.ny - 2 < 0 ? 0 : s.ny - 2);
  const double a = fi - i, b = fj - j;
  auto z = [&](int p, int q) {
    // The min guards a grid only one point wide.
    return double(s.v[std::min(p, s.nx - 1) + std::size_t(s.nx) * std::min(q, s.ny - 1)]);
  };
  return float((1 - a) * (1 - b) * z(i, j) + a * (1 - b) * z(i + 1, j) + (1 - a) * b * z(i, j + 1) +
               a * b * z(i + 1, j + 1));
}

// The listed peaks (by rank) whose positions, or those of their equivalents,
// lie within half a grid step of the section: (u, v, rank).
struct Mark {
  double u, v;
  int rank;
};
// Only jbc = 1 sections with listed peaks get marks. perm visits the peaks in rank order, and each
// peak's symmetry equivalents come from pkequivs.
std::vector<Mark> peakmarks(const FigSection& s) {
  std::vector<Mark> out;
  const auto& p = records::peaks;
  if (s.jbc != 1 || p.na <= 0) return out;
  const int idm = crystal::getidm();
  std::int32_t hm[6];
  fourier::gethmax(hm);
  const std::vector<std::int32_t> perm = fourier::pkorder();
  const int a1 = s.iax1 - 1, a2 = s.iax2 - 1;
  for (int r = 0; r < p.na; ++r) {
    std::vector<float> eq;
    fourier::pkequivs(&p.xa[6 * perm[r]], eq);
    std::vector<std::pair<double, double>> seen;
    for (std::size_t e = 0; e < eq.size(); e += 6) {
      const float* y = &eq[e];
      bool on = true;
      for (int g = 0; g < idm && on; ++g) {
        if (g == a1 || g == a2) continue;
        // Each coordinate off the drawn axes must match the section's within half a grid step,
        // 0.5/hm[g], after removing whole lattice translations; hm[g] = 32 allows 0.015625.
        double d = y[g] - s.xs[g];
        // Reduces d to the range -0.5..0.5 by subtracting the nearest integer.
        d -= std::round(d);
        on = std::fabs(d) <= 0.5 / hm[g] + 1e-6;
      }
      if (!on) continue;
      const double u0 = y[a1] - s.xs[a1], v0 = y[a2] - s.xs[a2];
      // Copies shifted by whole cells fill the window. ku starts at the smallest integer for which
      // u0 + ku reaches xmin, with 1e-6 slack at both ends.
      for (double ku = std::ceil(s.xmin - u0 - 1e-6); u0 + ku <= s.xmax + 1e-6; ku += 1)
        for (double kv = std::ceil(s.ymin - v0 - 1e-6); v0 + kv <= s.ymax + 1e-6; kv += 1) {
          const double u = u0 + ku, w = v0 + kv;
          bool dup = false;
          for (auto& m : seen)
            dup = dup || (std::fabs(m.first - u) < 1e-4 && std::fabs(m.second - w) < 1e-4);
          if (dup) continue;
          seen.push_back({u, w});
          out.push_back({u, w, r + 1});
        }
    }
  }
  return out;
}

}  // namespace

// Section point to page: X along the first axis plus the cosine share of the second, Y
// perpendicular to it. Scaling by k and shifting put the box's left edge x0 at ox. Y is flipped so
// that its top, y1, lands on oy, since pixel rows run downward.
void FigLayout::topixel(double u, double v, double& px, double& py) const {
  const double X = u * ax + v * bx * coscx, Y = v * bx * sinx;
  px = ox + k * (X - x0);
  py = oy + k * (y1 - Y);
}

// Page length in pixels between two section points; tick spacing is judged by it.
double FigLayout::pixels(double u0, double v0, double u1, double v1) const {
  double x0, y0, x1, y1;
  topixel(u0, v0, x0, y0);
  topixel(u1, v1, x1, y1);
  return std::hypot(x1 - x0, y1 - y0);
}

void figcolour(float c, float lo, float hi, bool diverging, unsigned char rgb[3]) {
  const auto& l = lut(diverging).c[lutindex(c, lo, hi)];
  for (int m = 0; m < 3; ++m) rgb[m] = l[m];
}

// The inverse of figcolour: the LUT entry nearest rgb in squared RGB distance, first entry on
// ties, mapped back to its value. The result is precise only to one entry, (hi - lo)/(kLut - 1).
float figvalue(const unsigned char rgb[3], float lo, float hi, bool diverging) {
  const auto& l = lut(diverging).c;
  int best = 0;
  long bd = -1;
  for (int i = 0; i < kLut; ++i) {
    long d = 0;
    for (int m = 0; m < 3; ++m) d += long(l[i][m] - rgb[m]) * (l[i][m] - rgb[m]);
    if (bd < 0 || d < bd) {
      bd = d;
      best = i;
    }
  }
  return float(lo + (double(hi) - lo) * best / (kLut - 1));
}

bool figdiverging() { return control::mapkind().diverging; }
const char* figunit() { return control::mapkind().unit; }

// An empty figures option means no figures; otherwise "png" becomes ".png", which also chooses the
// Canvas format.
std::string figext() {
  const std::string& f = records::options.figures;
  return f.empty() ? std::string() : "." + f;
}

// Draws one section with its colour map, contours, axes, length bar, peaks, colour bar and
// captions. It returns the layout so callers can map section points to pixels. A section with no
// area is only warned about and returns the layout without drawn set.
FigLayout wtfigure(const FigSection& s, const std::string& file) {
  FigLayout L;
  // sn is the sine of the angle between the drawn axes. Below 1e-6 the axes are almost parallel
  // and the page transform cannot be inverted.
  const double sn = std::sqrt(std::max(0.0, 1.0 - double(s.coscx) * s.coscx));
  if (!(s.ax > 0 && s.bx > 0 && sn > 1e-6 && s.xmax > s.xmin && s.ymax > s.ymin && s.nx >= 2 &&
        s.ny >= 2)) {
    control::warning("no figure " + file + ": the section has no area");
    return L;
  }
  L.ax = s.ax;
  L.bx = s.bx;
  L.coscx = s.coscx;
  L.sinx = float(sn);
  // Page bounding box of the window.
  double X0 = 1e300, X1 = -1e300, Y0 = 1e300, Y1 = -1e300;
  for (double u : {double(s.xmin), double(s.xmax)})
    for (double v : {double(s.ymin), double(s.ymax)}) {
      const double X = u * s.ax + v * s.bx * s.coscx, Y = v * s.bx * sn;
      X0 = std::min(X0, X), X1 = std::max(X1, X), Y0 = std::min(Y0, Y), Y1 = std::max(Y1, Y);
    }
  // Margins in pixels leave room for the axis labels, the length bar and the colour bar on the
  // right.
  const int left = 200, right = 330, top = 200, bottom = 250;
  const double pw = kWidth - left - right, phmax = 1500;
  // Pixels per page unit: the smaller of the width fit (1070 pixels) and the height fit (1500). A
  // 10 × 5 box gives k = min(107, 300) = 107, and a figure 200 + 535 + 250 = 985 pixels high.
  L.k = std::min(pw / (X1 - X0), phmax / (Y1 - Y0));
  const double usedw = L.k * (X1 - X0), ph = L.k * (Y1 - Y0);
  // The section and its colour bar centred together.
  L.ox = std::round(left + (pw - usedw) / 2);
  L.oy = top;
  L.x0 = X0;
  L.y1 = Y1;
  L.width = kWidth;
  L.height = int(std::ceil(top + ph + bottom));

  // Range of the colours.
  float lo = s.v[0], hi = s.v[0];
  for (std::size_t i = 0; i < std::size_t(s.nx) * s.ny; ++i) {
    if (!std::isfinite(s.v[i])) continue;
    lo = std::min(lo, s.v[i]);
    hi = std::max(hi, s.v[i]);
  }
  L.diverging = figdiverging();
  // Symmetric about zero so that zero takes the middle colour: -1.2..3 becomes -3..3.
  if (L.diverging) {
    const float m = std::max(std::fabs(lo), std::fabs(hi));
    lo = -m;
    hi = m;
  }
  // A flat section is widened by 1 each way so that lutindex has a range.
  if (!(hi > lo)) {
    lo -= 1;
    hi += 1;
  }
  L.lo = lo;
  L.hi = hi;

  Canvas cv(file, L.width, L.height);
  cairo_t* cr = cv.cr;
  // Grid steps in section units; nx and ny of at least 2 were checked above.
  const double dx = (s.xmax - s.xmin) / double(s.nx - 1), dy = (s.ymax - s.ymin) / double(s.ny - 1);

  // The colour map, pixel by pixel through the inverse page transform.
  {
    // An ARGB32 image the size of the canvas, zeroed, so pixels outside the window stay
    // transparent over the white background.
    cairo_surface_t* img = cx().image_surface_create(CAIRO_FORMAT_ARGB32, L.width, L.height);
    // Flush before the data are written directly, as cairo requires for direct access.
    cx().surface_flush(img);
    unsigned char* data = cx().image_surface_get_data(img);
    const int stride = cx().image_surface_get_stride(img);
    std::fill(data, data + std::size_t(stride) * L.height, 0);
    const int py0 = int(L.oy), py1 = int(std::ceil(L.oy + ph));
    const int px0 = int(L.ox), px1 = int(std::ceil(L.ox + usedw));
    for (int py = py0; py < std::min(py1, L.height); ++py)
      for (int px = px0; px < std::min(px1, L.width); ++px) {
        // topixel inverted at the pixel centre: page Y, then X, then v from Y and u from X and v.
        const double Y = L.y1 - (py + 0.5 - L.oy) / L.k;
        const double X = (px + 0.5 - L.ox) / L.k + L.x0;
        const double v = Y / (s.bx * sn);
        const double u = (X - v * s.bx * s.coscx) / s.ax;
        // Pixels inside the bounding box but outside the parallelogram stay transparent.
        if (u < s.xmin || u > s.xmax || v < s.ymin || v > s.ymax) continue;
        const float c = bilinear(s, (u - s.xmin) / dx, (v - s.ymin) / dy);
        unsigned char rgb[3];
        figcolour(c, lo, hi, L.diverging, rgb);
        // One native-endian 32-bit ARGB word per pixel, opaque, as cairo's ARGB32 format stores
        // it.
        std::uint32_t* q = reinterpret_cast<std::uint32_t*>(data + std::size_t(stride) * py) + px;
        *q = 0xff000000u | std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
      }
    // Tells cairo the data changed behind its back before the image is used as a source.
    cx().surface_mark_dirty(img);
    cx().set_source_surface(cr, img, 0, 0);
    // Nearest filtering keeps sample pixels sharp when the image is painted through the scaled
    // vector context.
    cx().pattern_set_filter(cx().get_source(cr), CAIRO_FILTER_NEAREST);
    cx().paint(cr);
    cx().surface_destroy(img);
  }

  auto move = [&](double u, double v) {
    double px, py;
    L.topixel(u, v, px, py);
    cx().move_to(cr, px, py);
  };
  auto lineto = [&](double u, double v) {
    double px, py;
    L.topixel(u, v, px, py);
    cx().line_to(cr, px, py);
  };

  // Contours: solid above 0, dotted at 0, dashed below, as on the sheet.
  cx().save(cr);
  cx().set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Each level is traced and then stroked as one path with its own dash pattern.
  for (float c : s.levels) {
    const auto lines = contours(s.v, s.nx, s.ny, c);
    if (c < 0) {
      const double d[2] = {12, 8};
      cx().set_dash(cr, d, 2, 0);
    } else if (c == 0) {
      const double d[2] = {3, 6};
      cx().set_dash(cr, d, 2, 0);
    } else {
      cx().set_dash(cr, nullptr, 0, 0);
    }
    for (const auto& ln : lines) {
      move(s.xmin + ln[0].first * dx, s.ymin + ln[0].second * dy);
      for (std::size_t i = 1; i < ln.size(); ++i)
        lineto(s.xmin + ln[i].first * dx, s.ymin + ln[i].second * dy);
    }
    // Dark lines on the light middle of the diverging colours; translucent white lines on the
    // other scale.
    if (L.diverging)
      cx().set_source_rgb(cr, 0.1, 0.1, 0.1);
    else
      cx().set_source_rgba(cr, 1, 1, 1, 0.85);
    // Many levels crowd round a sharp peak: thinner lines keep its colour.
    cx().set_line_width(cr, s.levels.size() > 12 ? 1.4 : 2.2);
    cx().stroke(cr);
  }
  cx().restore(cr);

  // Outline of the window.
  move(s.xmin, s.ymin);
  lineto(s.xmax, s.ymin);
  lineto(s.xmax, s.ymax);
  lineto(s.xmin, s.ymax);
  cx().close_path(cr);
  cx().set_source_rgb(cr, 0, 0, 0);
  cx().set_line_width(cr, 2.5);
  cx().stroke(cr);

  // Ticks in fractional coordinates of the map (jbc = 1) or of the drawing
  // setting; the labels spaced so that they never touch.
  const double offu = s.jbc == 1 ? s.xs[s.iax1 - 1] : 0, offv = s.jbc == 1 ? s.xs[s.iax2 - 1] : 0;
  font(cr, 30);
  const double ticklen = 14;
  double ulabelbottom = 0;
  {
    const double len = L.pixels(s.xmin, s.ymin, s.xmax, s.ymin);
    double step = 1;
    // The gap for a step is the width of a label near the top of the range plus 30 pixels.
    const auto t = spacedticks(
        offu + s.xmin, offu + s.xmax, len,
        [&](double st) { return textwidth(cr, fmt(offu + s.xmax, decimals(st))) + 30; }, step);
    for (double tv : t) {
      double px, py;
      L.topixel(tv - offu, s.ymin, px, py);
      cx().move_to(cr, px, py);
      cx().line_to(cr, px, py + ticklen);
      text(cr, fmt(tv, decimals(step)), px, py + ticklen + 10, 0.5, 0);
    }
    cx().stroke(cr);
    // Below the tick labels; the axis name and the length bar are placed from here.
    ulabelbottom = L.oy + ph + ticklen + 10 + 30;
    font(cr, 36);
    double pxm, pym;
    L.topixel((s.xmin + s.xmax) / 2, s.ymin, pxm, pym);
    text(cr, axisname(s.iax1, s.jbc), pxm, ulabelbottom + 20, 0.5, 0);
  }
  {
    font(cr, 30);
    const double len = L.pixels(s.xmin, s.ymin, s.xmin, s.ymax);
    double step = 1;
    const auto t = spacedticks(
        offv + s.ymin, offv + s.ymax, len, [](double) { return 60.0; }, step);
    double leftmost = 1e9;
    for (double tv : t) {
      double px, py;
      L.topixel(s.xmin, tv - offv, px, py);
      cx().move_to(cr, px, py);
      cx().line_to(cr, px - ticklen, py);
      const std::string lab = fmt(tv, decimals(step));
      text(cr, lab, px - ticklen - 8, py, 1, 0.5);
      // The left end of the widest label, so that the rotated axis name clears every label.
      leftmost = std::min(leftmost, px - ticklen - 8 - textwidth(cr, lab));
    }
    cx().stroke(cr);
    font(cr, 36);
    double pxm, pym;
    L.topixel(s.xmin, (s.ymin + s.ymax) / 2, pxm, pym);
    cx().save(cr);
    // After the -90° rotation the text runs upward, so it starts half its width below the middle
    // of the axis.
    cx().move_to(cr, leftmost - 20, pym + textwidth(cr, axisname(s.iax2, s.jbc)) / 2);
    cx().rotate(cr, -M_PI / 2);
    cx().show_text(cr, axisname(s.iax2, s.jbc).c_str());
    cx().restore(cr);
  }

  // Length bar in Angstrom along drawn axis 1.
  if (s.lenx > 0) {
    // lenx Å spans one fractional unit, drawn k·ax pixels long. With lenx = 10 and k·ax = 500,
    // that is 0.02 Å per pixel. A 1000-pixel section wants a bar of 4 Å, rounded up by nicestep to
    // 5 Å, 250 pixels long.
    const double apx = s.lenx / (L.k * s.ax);  // Angstrom per pixel
    const double bar = nicestep(0.2 * usedw * apx);
    const double blen = bar / apx;
    // On a row of its own below the axis name, ending under the end of the
    // first axis.
    double bx1, byy;
    L.topixel(s.xmax, s.ymin, bx1, byy);
    // Ends under the end of the first axis, 100 pixels below the axis-name row.
    const double bx0 = bx1 - blen, by = ulabelbottom + 100;
    cx().set_line_width(cr, 6);
    cx().move_to(cr, bx0, by);
    cx().line_to(cr, bx1, by);
    cx().stroke(cr);
    cx().set_line_width(cr, 2.5);
    cx().move_to(cr, bx0, by - 12);
    cx().line_to(cr, bx0, by + 12);
    cx().move_to(cr, bx1, by - 12);
    cx().line_to(cr, bx1, by + 12);
    cx().stroke(cr);
    font(cr, 30);
    text(cr, fmt(bar, decimals(bar)) + " Å", bx0 - 14, by, 1, 0.5);
  }

  // Marked peaks, numbered as in the peak list.
  if (s.peaks) {
    // Each mark is a white disc with a black ring. Its rank is drawn four times in white, offset 2
    // pixels each way as a halo, then once in black on top, so it reads on any colour.
    font(cr, 28, true);
    for (const Mark& m : peakmarks(s)) {
      double px, py;
      L.topixel(m.u, m.v, px, py);
      cx().new_sub_path(cr);
      cx().arc(cr, px, py, 9, 0, 2 * M_PI);
      cx().set_source_rgb(cr, 1, 1, 1);
      cx().fill_preserve(cr);
      cx().set_source_rgb(cr, 0, 0, 0);
      cx().set_line_width(cr, 3);
      cx().stroke(cr);
      const std::string n = std::to_string(m.rank);
      cx().set_source_rgb(cr, 1, 1, 1);
      for (double ddx : {-2.0, 2.0})
        for (double ddy : {-2.0, 2.0}) text(cr, n, px + 14 + ddx, py - 14 + ddy, 0, 1);
      cx().set_source_rgb(cr, 0, 0, 0);
      text(cr, n, px + 14, py - 14, 0, 1);
    }
  }

  // Colour bar with the contour levels marked on it.
  {
    // Placed 80 pixels right of the section, and at least 300 pixels tall even for a short
    // section. It is drawn as one-pixel rows from hi at the top; the 1.05 row height overlaps
    // neighbours so no hairline gaps show.
    const double cx0 = L.ox + usedw + 80, cw = 44, cy0 = L.oy, ch = std::max(ph, 300.0);
    for (int i = 0; i < int(ch); ++i) {
      const float c = float(hi - (hi - lo) * (i + 0.5) / ch);
      unsigned char rgb[3];
      figcolour(c, lo, hi, L.diverging, rgb);
      cx().set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
      cx().rectangle(cr, cx0, cy0 + i, cw, 1.05);
      cx().fill(cr);
    }
    cx().set_source_rgb(cr, 0, 0, 0);
    cx().set_line_width(cr, 2);
    // Value to pixel row on the bar, hi at cy0.
    auto ybar = [&](double c) { return cy0 + ch * (hi - c) / (double(hi) - lo); };
    for (float c : s.levels) {
      // Levels outside the colour range have no place on the bar.
      if (c < lo || c > hi) continue;
      cx().move_to(cr, cx0, ybar(c));
      cx().line_to(cr, cx0 + cw, ybar(c));
    }
    cx().stroke(cr);
    cx().rectangle(cr, cx0, cy0, cw, ch);
    cx().stroke(cr);
    font(cr, 28);
    double step = 1;
    const auto t = spacedticks(
        lo, hi, ch, [](double) { return 50.0; }, step);
    for (double tv : t) {
      cx().move_to(cr, cx0 + cw, ybar(tv));
      cx().line_to(cr, cx0 + cw + 10, ybar(tv));
      text(cr, fmt(tv, decimals(step)), cx0 + cw + 16, ybar(tv), 0, 0.5);
    }
    cx().stroke(cr);
    font(cr, 30);
    text(cr, figunit(), cx0 + cw / 2, cy0 - 22, 0.5, 1);
  }

  // Title, the fixed coordinates, the levels.
  {
    // Title and captions are shrunk to this width by fittext.
    const double tw = kWidth - 80;
    fittext(cr, s.title, 40, 40, 40, tw, true);
    std::string fixed;
    const int idm = crystal::getidm();
    // jbc = 1 lists the fixed coordinates of the undrawn axes; other settings list the origin of
    // the setting.
    if (s.jbc == 1) {
      fixed = "section " + axisname(s.iax1, 1) + "-" + axisname(s.iax2, 1) + " at";
      for (int g = 1; g <= idm; ++g)
        if (g != s.iax1 && g != s.iax2)
          fixed += "  " + axisname(g, 1) + " = " + fmt(s.xs[g - 1], 4);
    } else {
      fixed = "section " + axisname(s.iax1, s.jbc) + "-" + axisname(s.iax2, s.jbc) +
              " (jbc= " + std::to_string(s.jbc) + " setting), origin";
      for (int g = 0; g < idm; ++g) fixed += " " + fmt(s.xs[g], 4);
    }
    fittext(cr, fixed, 40, 98, 30, tw);
    std::string lev;
    if (s.levels.empty()) {
      lev = "no contour levels in the range of the section";
    } else {
      // The step is read off the first two levels, and the decimals are clamped to 1..4.
      const double st = s.levels.size() > 1 ? s.levels[1] - s.levels[0] : 0;
      const int d = std::clamp(std::max(decimals(s.levels.front()), decimals(st)), 1, 4);
      lev = "contours " + fmt(s.levels.front(), d) + " to " + fmt(s.levels.back(), d);
      if (s.levels.size() > 1) lev += " step " + fmt(st, d);
      lev += " " + std::string(figunit());
      if (s.levels.front() < 0) lev += ", dashed below 0";
    }
    fittext(cr, lev, 40, 146, 30, tw);
  }
  cv.finish();
  // Set only once the file has been committed.
  L.drawn = true;
  return L;
}

// getflnmprfx fills an 80-character buffer and reports in n how much of it is the prefix.
std::string figprefix() {
  std::string prefix(80, ' ');
  std::int32_t n = 0;
  control::getflnmprfx(records::cfilename.flnm[1], prefix, n);
  return prefix.substr(0, n);
}

// Figure for sheet section s. The grid holds (ixm+1) × (iym+1) values, and the window comes from
// cabtxy. The file name is the stem of pathn, "_", s and the extension: a run file "run.txt",
// section 3 and PNG give "run_3.png".
FigLayout figsheet(const float* dxy, int ixm, int iym, int s, const float* hmin, const float* div,
                   const std::int32_t* lf) {
  const std::string ext = figext();
  if (ext.empty()) return {};
  const auto& w = records::cabtxy;
  const auto& cj = records::cjbc;
  const auto& b = records::cabxy;
  FigSection f;
  f.v = dxy;
  f.nx = ixm + 1;
  f.ny = iym + 1;
  f.xmin = w.xmin, f.xmax = w.xmax, f.ymin = w.ymin, f.ymax = w.ymax;
  f.iax1 = cj.iax[0], f.iax2 = cj.iax[1];
  f.jbc = cj.jbc;
  std::copy(cj.xs, cj.xs + 6, f.xs);
  // Real-space axes at their true aspect; an internal axis as the sheet
  // draws it.
  f.ax = b.ax, f.bx = b.bx, f.coscx = b.coscx;
  // Two distinct real-space axes in the jbc = 1 setting are drawn with their lattice lengths and
  // angle.
  if (f.jbc == 1 && f.iax1 <= 3 && f.iax2 <= 3 && f.iax1 != f.iax2) {
    float a = 0, c = 0, cs = 0;
    latticeaxes(f.iax1, f.iax2, a, c, cs);
    f.ax = a, f.bx = c, f.coscx = cs;
  }
  // One fractional unit along a real-space axis is its cell length (the
  // -1 setting mixes the axes: no bar there).
  if (f.iax1 <= 3 && f.jbc != -1) f.lenx = crystal::celllen(f.iax1);
  float lo = dxy[0], hi = dxy[0];
  for (std::size_t i = 0; i < std::size_t(f.nx) * f.ny; ++i)
    lo = std::min(lo, dxy[i]), hi = std::max(hi, dxy[i]);
  // Only the first level series, hmin[0] + v·div[0] for lf[0] levels, and only levels inside the
  // data range.
  for (int v = 0; v < lf[0]; ++v) {
    const float c = hmin[0] + float(v) * div[0];
    if (c >= lo && c <= hi) f.levels.push_back(c);
  }
  f.title = records::name.wtitle.substr(0, control::istrln(records::name.wtitle));
  f.peaks = records::options.figurespeaks;
  const std::string stem = std::filesystem::path(records::cpathn.pathn).stem().string();
  return wtfigure(f, stem + "_" + std::to_string(s) + ext);
}

// A default section one cell wide (-0.5..0.5) on axes 1 and 2, or on 1 and 4 when idm > 3, centred
// at the xmx coordinates from getpeakcrd. It is sampled four times per grid step, at most 401
// points: hm = 24 gives 97.
FigLayout figdefault(const float* map, const std::string& prefix) {
  const std::string ext = figext();
  if (ext.empty()) return {};
  const int idm = crystal::getidm();
  std::int32_t hm[6];
  fourier::gethmax(hm);
  float xmn[6], xmx[6];
  fourier::getpeakcrd(map, xmn, xmx);
  FigSection f;
  f.iax1 = 1;
  f.iax2 = idm > 3 ? 4 : 2;
  f.jbc = 1;
  std::copy(xmx, xmx + 6, f.xs);
  f.xmin = f.ymin = -0.5f;
  f.xmax = f.ymax = 0.5f;
  f.nx = std::min(4 * hm[f.iax1 - 1], 400) + 1;
  f.ny = std::min(4 * hm[f.iax2 - 1], 400) + 1;
  std::vector<float> v(std::size_t(f.nx) * f.ny);
  for (int j = 0; j < f.ny; ++j)
    for (int i = 0; i < f.nx; ++i) {
      float xd[6];
      std::copy(f.xs, f.xs + 6, xd);
      xd[f.iax1 - 1] += f.xmin + (f.xmax - f.xmin) * i / (f.nx - 1);
      xd[f.iax2 - 1] += f.ymin + (f.ymax - f.ymin) * j / (f.ny - 1);
      // grad fills each sample from the map at the shifted point xd.
      grad(map, xd, v[i + std::size_t(f.nx) * j]);
    }
  f.v = v.data();
  latticeaxes(f.iax1, f.iax2, f.ax, f.bx, f.coscx);
  f.lenx = crystal::celllen(1);
  float lo = v[0], hi = v[0];
  for (float c : v) lo = std::min(lo, c), hi = std::max(hi, c);
  // Ten levels over the range above 0; a diverging map both ways.
  const float top = std::max(std::fabs(lo), std::fabs(hi));
  const double step = nicestep(top / 10.0);
  for (double c = figdiverging() ? -std::floor(top / step) * step : step; c <= hi + 1e-9; c += step)
    if (c >= lo && std::fabs(c) > step * 1e-6) f.levels.push_back(float(c));
  const std::string& t = records::ctitle.title;
  f.title = t.substr(0, control::istrln(t));
  f.peaks = records::options.figurespeaks;
  return wtfigure(f, prefix + "_section" + ext);
}

// ---- Convergence of a MEM run ----

void wtconvergence(const std::string& file, float target) {
  const auto& rows = records::cycles;
  if (rows.empty()) return;
  const int W = kWidth, H = 1500;
  Canvas cv(file, W, H);
  cairo_t* cr = cv.cr;
  const double left = 220, right = 60;
  const double pw = W - left - right;
  struct Panel {
    double top, h;
  };
  const Panel p1{140, 760}, p2{1040, 330};
  double cmin = 1e300, cmax = -1e300;
  for (const auto& r : rows)
    cmin = std::min(cmin, double(r.cycle)), cmax = std::max(cmax, double(r.cycle));
  // A single cycle still gets an axis one unit long.
  if (!(cmax > cmin)) cmax = cmin + 1;
  auto xpx = [&](double c) { return left + pw * (c - cmin) / (cmax - cmin); };

  // Positive finite values plus the extras, widened out to whole decades: 0.03..4.2 becomes
  // 0.01..10. With no such values the range is 0.1..10.
  auto logrange = [&](std::initializer_list<double> extra, auto getter, double& lo, double& hi) {
    lo = 1e300, hi = -1e300;
    for (const auto& r : rows)
      for (double v : getter(r))
        if (v > 0 && std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    for (double v : extra)
      if (v > 0) lo = std::min(lo, v), hi = std::max(hi, v);
    if (!(hi >= lo)) lo = 0.1, hi = 10;
    lo = std::pow(10.0, std::floor(std::log10(lo)));
    hi = std::pow(10.0, std::ceil(std::log10(hi)));
    if (!(hi > lo)) hi = lo * 10;
  };
  auto decade = [](double e) {
    const int k = int(std::lround(e));
    // 10^-3..10^4 are written as plain decimals ("0.001", "10000"); other decades as "1e5".
    if (k >= -3 && k <= 4) return fmt(std::pow(10.0, k), std::max(0, -k));
    return "1e" + std::to_string(k);
  };
  // Draws the panel box, a faint line at each decade and labels on every 'every'-th decade, about
  // seven labels at most. Twelve decades give every = 2. It returns the value-to-row mapping.
  auto frame = [&](const Panel& p, double lo, double hi, const std::string& ylabel) {
    auto ypx = [=, &p](double v) {
      return p.top + p.h * (std::log10(hi) - std::log10(v)) / (std::log10(hi) - std::log10(lo));
    };
    cx().set_source_rgb(cr, 0, 0, 0);
    cx().set_line_width(cr, 2.5);
    cx().rectangle(cr, left, p.top, pw, p.h);
    cx().stroke(cr);
    font(cr, 28);
    const int nd = int(std::lround(std::log10(hi / lo)));
    const int every = std::max(1, (nd + 5) / 6);
    for (int d = 0; d <= nd; ++d) {
      const double v = lo * std::pow(10.0, d);
      cx().set_source_rgba(cr, 0, 0, 0, 0.15);
      cx().set_line_width(cr, 1.5);
      cx().move_to(cr, left, ypx(v));
      cx().line_to(cr, left + pw, ypx(v));
      cx().stroke(cr);
      cx().set_source_rgb(cr, 0, 0, 0);
      if (d % every == 0) text(cr, decade(std::log10(v)), left - 14, ypx(v), 1, 0.5);
    }
    font(cr, 32);
    cx().save(cr);
    cx().move_to(cr, 60, p.top + p.h / 2 + textwidth(cr, ylabel) / 2);
    cx().rotate(cr, -M_PI / 2);
    cx().show_text(cr, ylabel.c_str());
    cx().restore(cr);
    // Cycle ticks.
    font(cr, 28);
    double step;
    auto t = ticks(cmin, cmax, 10, step);
    // Cycles are whole numbers, so the step is at least 1. ticks is then called again with maxn
    // equal to the range over that step: cycles 1..5 first give step 0.5, raised to 1, then ticks
    // 1..5.
    step = std::max(step, 1.0);
    t = ticks(cmin, cmax, int((cmax - cmin) / step), step);
    cx().set_line_width(cr, 2);
    for (double c : t) {
      cx().move_to(cr, xpx(c), p.top + p.h);
      cx().line_to(cr, xpx(c), p.top + p.h + 12);
      text(cr, fmt(c, 0), xpx(c), p.top + p.h + 22, 0.5, 0);
    }
    cx().stroke(cr);
    return ypx;
  };

  const std::string& t = records::ctitle.title;
  cx().set_source_rgb(cr, 0, 0, 0);
  fittext(cr, "MEM convergence: " + t.substr(0, control::istrln(t)), 40, 40, 40, W - 80, true);

  double lo, hi;
  // The target counts as an extra so that its line falls inside the panel's range.
  logrange(
      {double(target)},
      [](const records::CycleRow& r) {
        return std::vector<double>{r.c2, r.rfact, r.rwfact};
      },
      lo, hi);
  auto y1 = frame(p1, lo, hi, "c2, R, Rw");
  struct Curve {
    double records::CycleRow::*m;
    double r, g, b;
    const char* name;
  };
  const Curve curves[3] = {{&records::CycleRow::c2, 0.27, 0.0, 0.33, "c2"},
                           {&records::CycleRow::rfact, 0.13, 0.57, 0.55, "R"},
                           {&records::CycleRow::rwfact, 0.85, 0.6, 0.0, "Rw"}};
  // The c2 target.
  if (target > 0 && target >= lo && target <= hi) {
    const double d[2] = {14, 10};
    cx().set_dash(cr, d, 2, 0);
    cx().set_source_rgb(cr, 0.3, 0.3, 0.3);
    cx().set_line_width(cr, 2.5);
    cx().move_to(cr, left, y1(target));
    cx().line_to(cr, left + pw, y1(target));
    cx().stroke(cr);
    cx().set_dash(cr, nullptr, 0, 0);
    font(cr, 26);
    // Under the line at the left, where c2 is still far above it.
    text(cr, "c2 = " + fmt(target, target == std::floor(target) ? 0 : 3), left + 12,
         y1(target) + 10, 0, 0);
  }
  // Non-positive or non-finite values cannot sit on a log axis and are skipped. Kept rows form one
  // polyline; rejected rows are drawn separately as crosses.
  auto curve = [&](auto ypx, double records::CycleRow::*m, double r, double g, double b) {
    cx().set_source_rgb(cr, r, g, b);
    cx().set_line_width(cr, 3.5);
    bool first = true;
    for (const auto& row : rows) {
      const double v = row.*m;
      if (!row.kept || !(v > 0) || !std::isfinite(v)) continue;
      if (first)
        cx().move_to(cr, xpx(double(row.cycle)), ypx(v));
      else
        cx().line_to(cr, xpx(double(row.cycle)), ypx(v));
      first = false;
    }
    cx().stroke(cr);
    // Rejected attempts: crosses.
    cx().set_line_width(cr, 2.5);
    for (const auto& row : rows) {
      const double v = row.*m;
      if (row.kept || !(v > 0) || !std::isfinite(v)) continue;
      const double x = xpx(double(row.cycle)), y = ypx(v);
      cx().move_to(cr, x - 8, y - 8);
      cx().line_to(cr, x + 8, y + 8);
      cx().move_to(cr, x - 8, y + 8);
      cx().line_to(cr, x + 8, y - 8);
    }
    cx().stroke(cr);
  };
  for (const auto& c : curves) curve(y1, c.m, c.r, c.g, c.b);
  // Legend, inside the panel's upper right.
  {
    font(cr, 28);
    double ly = p1.top + 40;
    // 330 pixels in from the right border leave room for the longest legend text.
    const double lx = left + pw - 330;
    for (const auto& c : curves) {
      cx().set_source_rgb(cr, c.r, c.g, c.b);
      cx().set_line_width(cr, 4);
      cx().move_to(cr, lx, ly);
      cx().line_to(cr, lx + 60, ly);
      cx().stroke(cr);
      cx().set_source_rgb(cr, 0, 0, 0);
      text(cr, c.name, lx + 75, ly, 0, 0.5);
      ly += 40;
    }
    cx().set_line_width(cr, 2.5);
    cx().move_to(cr, lx + 22, ly - 8);
    cx().line_to(cr, lx + 38, ly + 8);
    cx().move_to(cr, lx + 22, ly + 8);
    cx().line_to(cr, lx + 38, ly - 8);
    cx().stroke(cr);
    text(cr, "rejected attempt", lx + 75, ly, 0, 0.5);
  }
  const bool entropy = records::options.solver == "entropy";
  logrange(
      {}, [](const records::CycleRow& r) { return std::vector<double>{std::fabs(r.step)}; }, lo,
      hi);
  // Its own decade range, computed from the step magnitudes.
  auto y2 = frame(p2, lo, hi, entropy ? "lambda" : "step");
  curve([&](double v) { return y2(v); }, &records::CycleRow::step, 0.2, 0.2, 0.2);
  font(cr, 32);
  cx().set_source_rgb(cr, 0, 0, 0);
  text(cr, "cycle", left + pw / 2, p2.top + p2.h + 80, 0.5, 0);
  // Only a completed figure is renamed to file.
  cv.finish();
}

}  // namespace ssmem::drawing
