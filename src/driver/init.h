// "ssmem init FILE": the control input of a first map, written from what a
// CIF reflection file says about its crystal.
#pragma once

#include <string>

namespace ssmem::driver {

struct InitOptions {
  std::string file;     // the CIF
  std::string map;      // fourier, difference, patterson, mem; empty: from the columns
  float spacing = 0.0f; // largest grid step in A; 0: d_min/4 (MEM at most 0.25)
  bool f000set = false;
  float f000 = 0.0f;
  std::string section;  // empty: no drawing; "peak"; or the x3 of the plane
};

// Writes the control input on the standard output; what the file does not
// say is refused on the standard error. Returns the exit status.
int runinit(const InitOptions& o);

}  // namespace ssmem::driver
