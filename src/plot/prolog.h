// Where the PostScript prolog gprim.ps is found.
#pragma once

#include <string>

namespace ssmem::plot {

// $CLCMPPATH/gprim.ps when CLCMPPATH is set. Otherwise the first that
// exists of the installed data directory's gprim.ps and
// <directory of the executable>/../share/ssmem/gprim.ps; when neither
// does, a note on the standard error (none when quiet) and the first of them.
std::string prologpath(bool quiet = false);

}  // namespace ssmem::plot
