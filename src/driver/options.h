// The command line: every option of the program is parsed here.
#pragma once

#include <string>

#include "driver/init.h"

namespace ssmem::driver {

// What main() does after parsing.
enum class Action { run, help, version, usage_error };

// Parses argv into records::options. On usage_error, message holds the
// reason (one line, no prefix).
Action parseoptions(int argc, char** argv, std::string& message);

// "ssmem init FILE [options]": argv[0] is "init". On usage_error, message
// holds the reason.
Action parseinit(int argc, char** argv, InitOptions& o, std::string& message);
std::string initusage();

// Why a chi-square target cannot be reached by the solver, or "" when it can:
// the entropy solver fits the data to the target exactly, which no positive
// map does at 0.
std::string c2targetproblem(float target, const std::string& solver);

// The usage text of --help.
std::string usage();

// The program's version.
const char* version();

}  // namespace ssmem::driver
