// The progress line of a long loop on the standard error: one line updated
// in place (cycle of the limit, c2, rfact, elapsed time), shown with
// --progress and by default when the standard error is a terminal. Notes
// and warnings written meanwhile end the line first, so none is lost in it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ssmem::control {

// Starts the display for a loop of at most limit cycles; what names the
// cycles ("cycle", "iteration").
void progressstart(std::int64_t limit, std::string_view what);
// The figures of the cycle just listed; the line is redrawn at most ten
// times a second.
void progressupdate(std::int64_t cycle, double c2, double rfact);
// Draws the last figures and ends the line.
void progressend();
// Ends an open line before other text goes to the standard error.
void progressbreak();

}  // namespace ssmem::control
