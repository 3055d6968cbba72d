// Stopping the run: the exit statuses of the program and the exception that
// carries one up to main().
#pragma once

namespace ssmem::control {

// The process exit status of every way a run can end.
enum class Exit : int {
  normal = 0,      // normal end, and input refused with a message (quit)
  cantopen = 1,    // a file cannot be opened or written; "nsh=" 0
  unreadable = 2,  // input that cannot be converted or read; a damaged file
  internal = 3,    // an internal error or exhausted memory
};

// Thrown by quit, the file openers and every other stop; main() catches it,
// flushes the listing and ends the process with the status. Tests catch it.
struct Stop {
  Exit exit;
  constexpr int status() const { return static_cast<int>(exit); }
};

}  // namespace ssmem::control
