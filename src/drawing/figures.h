// Figures a reader can take in at a glance, drawn through cairo beside the
// PostScript sheets: each section as a colour map under its contour lines,
// with labelled axes, ticks, a length bar and a colour bar; and the
// convergence of a MEM run. PNG (1600 px wide at 200 dpi), SVG or PDF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ssmem::drawing {

// One section as a figure sees it.
struct FigSection {
  const float* v = nullptr;  // nx x ny values, i fastest, at u = xmin + i*dx, v = ymin + j*dy
  int nx = 0, ny = 0;
  float xmin = 0, xmax = 1, ymin = 0, ymax = 1;
  int iax1 = 1, iax2 = 2;  // map axes drawn (1-based)
  int jbc = 1;
  float xs[6] = {};
  // Drawn length of one fractional unit along each drawn axis (only their
  // ratio matters) and the cosine of the angle between them.
  float ax = 1, bx = 1, coscx = 0;
  // Angstrom per fractional unit along drawn axis 1; 0 when it is no
  // real-space axis (no length bar).
  float lenx = 0;
  std::vector<float> levels;
  std::string title;
  bool peaks = false;  // mark the listed peaks near the section
};

// Where the section landed in the image (pixels of the PNG; the SVG and PDF
// are the same picture at 72/200 of that size in points), and its colours.
struct FigLayout {
  bool drawn = false;
  int width = 0, height = 0;
  double ox = 0, oy = 0, k = 1, x0 = 0, y1 = 0;
  float ax = 1, bx = 1, coscx = 0, sinx = 1;
  float lo = 0, hi = 1;  // the colour scale's range
  bool diverging = false;
  // Section coordinates (fractional, drawn axes) to the pixel they fall in.
  void topixel(double u, double v, double& px, double& py) const;
  // Length in pixels of the segment between two section points.
  double pixels(double u0, double v0, double u1, double v1) const;
};

inline constexpr int kLut = 256;  // entries of the colour scales

// Colour of value c on the scale lo..hi (a diverging scale is centred on 0
// by its caller's range), and back: the value of the scale entry nearest
// to a colour.
void figcolour(float c, float lo, float hi, bool diverging, unsigned char rgb[3]);
float figvalue(const unsigned char rgb[3], float lo, float hi, bool diverging);

// Whether the run's map is drawn on the diverging scale (difference and
// Patterson maps), and its unit text.
bool figdiverging();
const char* figunit();

// Writes the figure of one section to file (its extension names the kind).
// A section that has no area draws nothing (drawn = false).
FigLayout wtfigure(const FigSection& s, const std::string& file);

// Loads cairo, which draws the figures; stops the run (status 1) when the
// library cannot be loaded. The first figure calls it; a run with figures
// calls it before any work.
void figready();

// The figure file extension chosen on the command line (".png" ...), empty
// when figures are off.
std::string figext();

// The prefix of the map file name, which names the figures of the map.
std::string figprefix();

// The figure of section s of the sheet now open: named after the sheet.
FigLayout figsheet(const float* dxy, int ixm, int iym, int s, const float* hmin, const float* div,
              const std::int32_t* lf);

// A run that draws no contour section gets one figure of the map all the
// same: the x1-x2 plane (superspace: x1-x4) through the highest point.
FigLayout figdefault(const float* map, const std::string& prefix);

// c2, R factors and the step of every cycle row of the MEM run; target: the
// c2 the run aims at.
void wtconvergence(const std::string& file, float target);

}  // namespace ssmem::drawing
