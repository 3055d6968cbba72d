// The command line: every option of the program is parsed here.
#pragma once

#include <string>

namespace ssmem::driver {

// What main() does after parsing.
enum class Action { run, help, version, usage_error };

// Parses argv into records::options. On usage_error, message holds the
// reason (one line, no prefix).
Action parseoptions(int argc, char** argv, std::string& message);

// The usage text of --help.
std::string usage();

// The program's version.
const char* version();

}  // namespace ssmem::driver
