// Ctrl-C (SIGINT) and SIGTERM during a MEM run: the first asks the loop to
// stop after the attempt under way, so that the best density so far is
// still written; a second ends the process at once, by the signal's
// default action, before any file is touched further.
#pragma once

#include <cstdint>
#include <functional>

namespace ssmem::control {

// Catches both signals from here on (the driver arms them for the MEM run).
void armsignals();
// The default actions again.
void disarmsignals();
// The number of the first signal caught since armsignals, or 0.
int interrupted();
// The process exit status of an interrupted run: 128 + the signal (130 for
// SIGINT, 143 for SIGTERM).
int interruptstatus();
// For tests: as if the signal had been caught (0: none).
void setinterrupted(int signo);

// A host that runs the program inside its own process (the Python module)
// keeps its own signal handling: with a poll set, armsignals and
// disarmsignals install nothing, and interrupted() asks the poll, whose
// signal number (0: none) stops the loop after the attempt under way as
// that signal would. progress, when set, is told every kept cycle (cycle,
// c2, rfact). Empty functions restore the signals.
void sethost(std::function<int()> poll,
             std::function<void(std::int64_t, double, double)> progress);
// Tells the host's progress, if any, of a kept cycle.
void hostprogress(std::int64_t cycle, double c2, double rfact);

}  // namespace ssmem::control
