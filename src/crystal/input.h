// Direct reads of control-input lines that are not keyword lines (operator
// and centring lines, the integer matrix of jbc = -1). Internal to crystal.
#pragma once

#include <string>
#include <string_view>

namespace ssmem::crystal::detail {

// The next control-input line, blank-padded or cut to width columns. At the
// end of the input the run stops with a message naming what was being read.
std::string rdline(int width, std::string_view what);
// The next control-input line whole (operator and centring lines).
std::string rdline(std::string_view what);

// Output flag k (1-based) of "iwflag=".
int wflag(int k);

}  // namespace ssmem::crystal::detail
