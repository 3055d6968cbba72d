// Ctrl-C (SIGINT) and SIGTERM during a MEM run: the first asks the loop to
// stop after the attempt under way, so that the best density so far is
// still written; a second ends the process at once, by the signal's
// default action, before any file is touched further.
#pragma once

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

}  // namespace ssmem::control
