/*
 * Records SIGINT and SIGTERM for the MEM loop and lets a host take their place. The first signal
 * is only stored in g_signal for the loop to read through interrupted(). A second one, while
 * g_signal is still set, puts back the default action and raises the signal again. When a host
 * poll is set, no handler is installed and interrupted() asks the poll instead. interruptstatus()
 * turns the stored signal into the exit status.
 */
#include "control/interrupt.h"

#include <csignal>

namespace ssmem::control {

namespace {

// sig_atomic_t and volatile, so that a store made in the handler is seen by the loop reading it.
volatile std::sig_atomic_t g_signal = 0;

std::function<int()> g_poll;
std::function<void(std::int64_t, double, double)> g_progress;

extern "C" void onsignal(int signo) {
  if (g_signal != 0) {
    // The second: stop now, with the signal's own status (delivered on
    // return from this handler, by the default action).
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    raise(signo);
    return;
  }
  g_signal = signo;
}

void install(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void armsignals() {
  g_signal = 0;
  if (!g_poll) install(onsignal);
}

void disarmsignals() {
  if (!g_poll) install(SIG_DFL);
}

int interrupted() {
  // The poll is asked only while nothing is stored; its first nonzero answer is kept, and the poll
  // is not asked again.
  if (g_signal == 0 && g_poll) g_signal = g_poll();
  return g_signal;
}

void sethost(std::function<int()> poll,
             std::function<void(std::int64_t, double, double)> progress) {
  g_poll = std::move(poll);
  g_progress = std::move(progress);
}

void hostprogress(std::int64_t cycle, double c2, double rfact) {
  if (g_progress) g_progress(cycle, c2, rfact);
}

// With no signal stored this gives 128.
int interruptstatus() { return 128 + int(g_signal); }

void setinterrupted(int signo) { g_signal = signo; }

}  // namespace ssmem::control
