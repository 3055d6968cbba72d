// Process-wide records of the PostScript plot library.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace ssmem::records {

struct Calcmp {
  std::int32_t spare = 0;
  std::int32_t ldev = 0;  // 1: PostScript grey levels, 2: PostScript HSB colours
};
struct Cnopen {
  std::int32_t nopen = 0;  // plot files opened so far
};
struct Cnfil {
  std::int32_t nfil = 1;  // plot files in rotation
};
struct Cpathn {
  std::string pathn;  // name of the current plot file
};
struct Cwndw {
  float wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
};
struct Cwndv {
  float vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
};
struct Plot2 {
  float spare[2] = {0, 0};
  float x = 0, y = 0;  // pen position, user coordinates
  float factor = 0;    // plot factor; unused on the PostScript devices
};
struct Ccol {
  std::int32_t fill = 0;  // current fill colour index
  std::int32_t line = 0;  // current line colour index
};
struct Cfill {
  std::int32_t fill = 0;  // > 0: closed figures are filled
};
struct Cpen {
  std::int32_t ipen = -1;  // last pen number written; -1: none yet
};
struct Csymbl {
  std::int32_t flag = 0;  // a label was written since the last font selection
  float h = 0;            // height of the last label
};

inline Calcmp calcmp;
inline Cnopen cnopen;
inline Cnfil cnfil;
inline Cpathn cpathn;
inline Cwndw cwndw;
inline Cwndv cwndv;
inline Plot2 plot2;
inline Ccol ccol;
inline Cfill cfill;
inline Cpen cpen;
inline Csymbl csymbl;
// The plot file being written (cpathn names it); closed between sheets.
inline std::ofstream psfile;

// Back to the state at process start (unit tests).
inline void reset_plot() {
  if (psfile.is_open()) psfile.close();  // without ending its page
  psfile.clear();
  calcmp = {};
  cnopen = {};
  cnfil = {};
  cpathn = {};
  cwndw = {};
  cwndv = {};
  plot2 = {};
  ccol = {};
  cfill = {};
  cpen = {};
  csymbl = {};
}

}  // namespace ssmem::records
