// Records of the map-drawing stage: the drawing window, sampling steps, page
// lengths and the section title, plus the crossing/path record of the contour
// tracer and the spline work record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ssmem::records {

// Window along the drawn axes, fractional coordinates of those axes.
struct Cabtxy {
  float xmin = 0, xmax = 1, ymin = 0, ymax = 1, zmin = 0, zmax = 0;
};
// Sampling steps and the factor applied to every sampled value.
struct Cdivxy {
  float xdiv = 0, ydiv = 0, zdiv = 0, hscl = 0;
};
// Drawn length of one fractional unit along drawn axes 1..3 (page units),
// cosines between drawn axes (2,3), (1,3), (1,2), the magnifications.
struct Cabxy {
  float ax = 0, bx = 0, cx = 0, cosax = 0, cosbx = 0, coscx = 0, amagx = 0, amagy = 0, spare = 0;
};
// Section title.
struct Name {
  std::int32_t iwtitl = 0;
  float ws = 0, angl = 0;
  std::string wtitle = std::string(80, ' ');
};

inline Cabtxy cabtxy;
inline Cdivxy cdivxy;
inline Cabxy cabxy;
inline Name name;
inline std::int32_t cirl = 0;   // mirror flag of the page transform

// Crossings of one contour level and the points of the path being built,
// held as the section needs them. Storage 0-based; positions in the
// crossing list are 1-based as in the tracer (position p lives at ad[p-1]).
struct Cont {
  std::vector<float> xp, yp, ad;
  std::vector<std::int32_t> bd;
  std::int32_t nrow = 0, ncross = 0;
};
inline Cont cont;

// Tangent system of the path spline, indexed by point 1..n (0-based
// storage), sized to the longest path met; rhs and tng hold x,y
// interleaved.
struct Spl1 {
  std::vector<float> asub, bdiag, csup, chord;
  std::vector<float> rhs, tng;
};
inline Spl1 spl1;

inline void reset_drawing() {
  cabtxy = Cabtxy{};
  cdivxy = Cdivxy{};
  cabxy = Cabxy{};
  name = Name{};
  cirl = 0;
  cont.nrow = cont.ncross = 0;
}

}  // namespace ssmem::records
