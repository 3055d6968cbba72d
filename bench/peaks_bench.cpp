// The peak search on flat maps (every point a peak: the map of a MEM run
// with no cycle) and on a map of a few smooth atoms, against the anchor: a
// bare FFTW real-to-complex MEASURE transform of the same grid, forward and
// backward, one thread, timed in the same run. A flat map ends with more
// independent peaks than the list holds; the time is that of the whole
// search up to that stop. Best of the repetitions, ms.
// Usage: peaks_bench [repetitions]
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "control/stop.h"
#include "fourier/grid.h"
#include "fourier/peaks.h"
#include "anchor.h"
#include "groups.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace rec = ssmem::records;
using namespace ssmem::fourier;
using clk = std::chrono::steady_clock;

namespace {

double ms(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void setup(int n, int nsymo) { ssmem::bench::benchgroup({n, n, n}, true, 4, nsymo); }


}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  struct Case {
    const char* what;
    int n, nsymo;
    bool flat;
  };
  const Case cases[] = {{"flat 32^3 Pm-3m", 32, 24, true},
                        {"flat 32^3 P-1", 32, 1, true},
                        {"flat 64^3 Pm-3m", 64, 24, true},
                        {"atoms 64^3 Pm-3m", 64, 24, false}};
  std::printf("%-18s %9s %9s %7s %7s %7s\n", "map", "search", "fft f+b", "ratio", "npk", "na");
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  for (const auto& c : cases) {
    setup(c.n, c.nsymo);
    std::vector<float> map(getnt());
    int m[6];
    for (int j = 0; j < getnt(); ++j) {
      getitoxyz(j, m);
      double s = 0.0;
      if (!c.flat)  // a Gaussian on each point of a coarse sublattice
        for (int k = 0; k < 3; ++k) {
          const double d = std::remainder(double(m[k]) / c.n, 0.25);
          s += d * d;
        }
      map[j] = float(std::exp(-200.0 * s));
    }
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
      sink.str("");
      const auto t0 = clk::now();
      try {
        pksearchnd(map.data(), 0.5f);
      } catch (const ssmem::control::Stop&) {
      }
      best = std::min(best, ms(t0, clk::now()));
    }
    const double fft = ssmem::bench::Anchor({c.n, c.n, c.n}).best(reps);
    std::printf("%-18s %9.2f %9.2f %7.2f %7d %7d\n", c.what, best, fft, best / fft,
                rec::peaks.npk ? rec::peaks.npk : int(rec::peaks.x.size() / 6), rec::peaks.na);
  }
  ssmem::textio::setlisting(nullptr);
  return 0;
}
