// The final map as CCP4/MRC-2014 files, for the density viewers
// crystallographers use (Coot, PyMOL, Chimera, gemmi, cctbx).
#pragma once

#include <string>

namespace ssmem::fourier {

// Writes the real parts of the whole grid (abcdri re: the symmetrised final
// map) as mode-2 (float32) CCP4/MRC-2014 files: the whole cell of subsystem 1
// on the program's grid, cell lengths and angles from its metric, axes 1 2 3
// (x1 fastest), origin 0, space group 1, and the minimum, maximum, mean and
// rms deviation of the values in the header.
//   idm = 3: one file, <prefix>.ccp4.
//   idm > 3: one file per grid point (i4, i5, i6) of the internal
//   coordinates, <prefix>_<i4>[_<i5>[_<i6>]].ccp4 (plain decimal numbers),
//   each the x1-x2-x3 section at x4 = i4/hmax(4), x5 = i5/hmax(5), ...
// A file that cannot be opened: "can't open " and the name, exit status 1.
void wtccp4(const std::string& prefix);

// The name of the file of section s (0-based, x4 fastest) under prefix.
std::string ccp4name(const std::string& prefix, long s);

}  // namespace ssmem::fourier
