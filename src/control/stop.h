// Stopping the run: the exit statuses of the program and the exception that
// carries one up to main().
#pragma once

#include <string>
#include <string_view>

namespace ssmem::control {

// The process exit status of every way a run can end.
enum class Exit : int {
  normal = 0,      // normal end only: a script may trust the map
  cantopen = 1,    // a file cannot be opened or written
  refused = 2,     // input refused with a message (quit), a bad value or record
  unreadable = 2,  // input that cannot be read is refused input: same status
  internal = 3,    // an internal error or exhausted memory
};

// Thrown by quit, the file openers and every other stop; main() catches it,
// flushes the listing and ends the process with the status. Tests catch it,
// and so does a caller that runs the program inside its own process (the
// Python module), which reports message, the stop's "ssmem: error:" text
// without the prefix (empty for a normal end).
struct Stop {
  Exit exit;
  std::string message{};
  int status() const { return static_cast<int>(exit); }
};

// Every stop but a normal end: the listing (already written by the caller)
// is flushed, message goes to the standard error as one "ssmem: error: "
// line, and Stop{exit} is thrown. A listing nobody reads must not be the
// only place a refusal shows.
[[noreturn]] void stop(Exit exit, std::string_view message);

// While one is alive on a thread, that thread's stops only throw: a library
// caller computing on its own data gets the message in the Stop, and
// neither the process's standard error nor its listing (another call's,
// perhaps being written meanwhile) is touched.
class QuietStops {
 public:
  QuietStops();
  ~QuietStops();
  QuietStops(const QuietStops&) = delete;
  QuietStops& operator=(const QuietStops&) = delete;
};

}  // namespace ssmem::control
