#include "control/interrupt.h"

#include <csignal>

namespace ssmem::control {

namespace {

volatile std::sig_atomic_t g_signal = 0;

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
  install(onsignal);
}

void disarmsignals() { install(SIG_DFL); }

int interrupted() { return g_signal; }

int interruptstatus() { return 128 + int(g_signal); }

void setinterrupted(int signo) { g_signal = signo; }

}  // namespace ssmem::control
