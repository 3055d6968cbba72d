#include "control/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "control/interrupt.h"
#include "records/control.h"
#include "records/driver.h"

namespace ssmem::control {

namespace {

using Clock = std::chrono::steady_clock;

struct State {
  bool on = false;        // shown in this loop
  bool open = false;      // a line is on the screen, not yet ended
  bool terminal = false;  // clear to the end of the line when redrawing
  std::int64_t limit = 0, cycle = 0;
  double c2 = 0.0, rfact = 0.0;
  std::string what;
  Clock::time_point start, drawn;
};
State g;

std::ostream& stream() { return records::cnotes ? *records::cnotes : std::cerr; }

void draw() {
  const double t = std::chrono::duration<double>(Clock::now() - g.start).count();
  char b[160];
  std::snprintf(b, sizeof b, "ssmem: %s %lld of %lld, c2 %.5E, rfact %.5f, %.1f s",
                g.what.c_str(), static_cast<long long>(g.cycle),
                static_cast<long long>(g.limit), g.c2, g.rfact, t);
  // A terminal is cleared to the end of the line; elsewhere the line is
  // only returned to, so that a log keeps readable updates.
  stream() << '\r' << b << (g.terminal ? "\033[K" : "");
  stream().flush();
  g.open = true;
  g.drawn = Clock::now();
}

}  // namespace

void progressstart(std::int64_t limit, std::string_view what) {
  g = State{};
  g.terminal = records::cnotes == nullptr && isatty(STDERR_FILENO) == 1;
  g.on = records::options.progress || g.terminal;
  g.limit = limit;
  g.what = what;
  g.start = Clock::now();
}

void progressupdate(std::int64_t cycle, double c2, double rfact) {
  hostprogress(cycle, c2, rfact);
  if (!g.on) return;
  g.cycle = cycle;
  g.c2 = c2;
  g.rfact = rfact;
  if (!g.open || Clock::now() - g.drawn >= std::chrono::milliseconds(100)) draw();
}

void progressend() {
  if (!g.on) return;
  if (g.cycle > 0) draw();
  progressbreak();
  g.on = false;
}

void progressbreak() {
  if (!g.open) return;
  stream() << '\n';
  stream().flush();
  g.open = false;
}

}  // namespace ssmem::control
