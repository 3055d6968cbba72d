// Observed-reflection input: the scale header of the control input and the
// reflection file read under the record layout given by "frmt=".
#pragma once

#include <cstdint>
#include <string>

namespace ssmem::fourier {

void rdiob0();  // "f000=" ... "fmag=" line; scales by fmag
// format: the "frmt=" text; filename: the "flnm1=" text (both blank-padded).
void rdiob1(const std::string& format, const std::string& filename);
float getf0();            // F(000) in use
std::int32_t getnind();   // entries of cfobs
void getiplt(std::int32_t& iplot);

}  // namespace ssmem::fourier
