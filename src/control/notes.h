// What the run adds beyond the listing: one line each on the standard error,
// never on the listing, so that listings stay comparable line by line.
#pragma once

#include <iosfwd>
#include <string_view>

namespace ssmem::control {

// "ssmem: note: " and the text: something the user may want to know.
void note(std::string_view text);
// "ssmem: warning: " and the text: the run goes on, but likely not as meant.
void warning(std::string_view text);
// "ssmem: error: " and the text: why the run stopped (see control::stop).
void error(std::string_view text);

// Where notes go (the standard error unless redirected, e.g. by tests).
void setnotestream(std::ostream* os);  // nullptr restores the standard error

}  // namespace ssmem::control
