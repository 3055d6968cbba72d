// The figures of the speed work, measured side by side in one run: each
// repetition times every item once, and the best repetition of each item is
// reported (the machine is shared: the best is the least disturbed figure).
// The anchor of every ratio is the best single-thread FFTW transform of the
// same grid, real-to-complex with a FFTW_MEASURE plan, one forward and one
// backward ("2T").
//   est/1        one MEM attempt (difference map, update, structure
//                factors, R factors), one thread, the default plans
//   meas/1       the same with measured plans (what --wisdom gives)
//   meas/2       the same on two threads; x2 its speed-up over one
//   fourier      a whole Fourier synthesis run on 144^3 under Pm-3m (the
//                reflection list to the peak list), over one transform T
//   two threads  per grid, the speed-up of two threads over one for the
//                bare FFTW pair and for one MEM attempt, and their ratio
// Usage: speed_bench [repetitions] [two]   (two: the two-thread figures alone)
#include <fftw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/peaks.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "anchor.h"
#include "groups.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace rec = ssmem::records;
namespace fo = ssmem::fourier;
namespace mem = ssmem::mem;
using clk = std::chrono::steady_clock;

namespace {

double since(clk::time_point t) {
  return std::chrono::duration<double, std::milli>(clk::now() - t).count();
}


// One MEM case set up once; attempt() times one attempt and undoes it.
struct MemCase {
  std::vector<int> n;
  bool cubic = false;
  int hlim = 0;
  std::ostringstream sink;
  float f0 = 0;
  void setup() {
    ssmem::textio::setlisting(&sink);
    ssmem::bench::benchgroup(n, cubic, 4);
    ssmem::bench::tworeflections(hlim, cubic, int(n.size()));
    fo::symstf();
    fo::setindfindx();
    fo::setindxindx();
    f0 = fo::getf0();
    mem::initcr0(f0);
    ssmem::bench::attemptready(1e-5f);
    ssmem::textio::setlisting(nullptr);
  }
  double attempt() {
    ssmem::textio::setlisting(&sink);
    sink.str("");
    float c2 = 0, rf = 0, rw = 0;
    const auto t = clk::now();
    mem::denmodmem(f0);
    fo::rfct(c2, rf, rw, 0);
    const double ms = since(t);
    mem::restoreoldvalue();
    ssmem::textio::setlisting(nullptr);
    return ms;
  }
};

double fourierrun() {
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  ssmem::bench::benchgroup({144, 144, 144}, true, 2);
  ssmem::bench::tworeflections(40, true, 3);
  const auto t = clk::now();
  fo::symstf();
  fo::setindfindx();
  fo::setindxindx();
  fo::initcr1();
  fo::getbrfromxr0();
  fo::pksearchnd(rec::abcdri.re.data(), 0.3f);
  float xmn[6], xmx[6];
  fo::getpeakcrd(rec::abcdri.re.data(), xmn, xmx);
  const double ms = since(t);
  ssmem::textio::setlisting(nullptr);
  return ms;
}

// The second core: for each grid, two threads against one for the bare FFTW
// pair (FFTW's own threads, MEASURE plans: "bare x2") and for one MEM
// attempt (the default plans, -j 2 against -j 1: "attempt x2"), timed in
// turn in the same repetitions; "of bare" is attempt x2 over bare x2.
void twothreads(int reps) {
  fftwf_init_threads();
  struct Item {
    const char* name;
    std::vector<int> n;
    bool cubic;
    int hlim;
  };
  const std::vector<Item> cases = {{"64^3 P1", {64, 64, 64}, false, 12},
                                   {"128^3 P1", {128, 128, 128}, false, 16},
                                   {"144^3 Pm-3m", {144, 144, 144}, true, 40},
                                   {"48^3x24 P2/m", {48, 48, 48, 24}, false, 8}};
  std::printf("two threads, best of %d repetitions, ms\n", reps);
  std::printf("%-14s %8s %8s %7s %9s %9s %7s %7s\n", "case", "2T/1", "2T/2", "bare x2", "attempt/1",
              "attempt/2", "x2", "of bare");
  for (const Item& c : cases) {
    fftwf_plan_with_nthreads(1);
    ssmem::bench::Anchor one(c.n);
    fftwf_plan_with_nthreads(2);
    ssmem::bench::Anchor two(c.n);
    fftwf_plan_with_nthreads(1);
    MemCase m;
    m.n = c.n;
    m.cubic = c.cubic;
    m.hlim = c.hlim;
    try {
      m.setup();
    } catch (...) {
      std::printf("%s: set-up stopped:\n%s\n", c.name, m.sink.str().c_str());
      continue;
    }
    double t[4] = {1e30, 1e30, 1e30, 1e30};
    for (int th = 1; th <= 2; ++th) {  // plans made outside the timing
      ssmem::numeric::setthreads(th);
      m.attempt();
    }
    for (int r = 0; r < reps; ++r) {
      t[0] = std::min(t[0], one.both());
      t[1] = std::min(t[1], two.both());
      for (int th = 1; th <= 2; ++th) {
        ssmem::numeric::setthreads(th);
        t[1 + th] = std::min(t[1 + th], m.attempt());
      }
    }
    ssmem::numeric::setthreads(1);
    const double bare = t[0] / t[1], ours = t[2] / t[3];
    std::printf("%-14s %8.2f %8.2f %7.2f %9.2f %9.2f %7.2f %7.2f\n", c.name, t[0], t[1], bare,
                t[2], t[3], ours, ours / bare);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  if (argc > 2 && std::string(argv[2]) == "two") {
    twothreads(reps);
    return 0;
  }
  struct Item {
    const char* name;
    std::vector<int> n;
    bool cubic;
    int hlim;
  };
  const std::vector<Item> cases = {{"64^3 P1", {64, 64, 64}, false, 12},
                                   {"144^3 Pm-3m", {144, 144, 144}, true, 40},
                                   {"48^3x24 P2/m", {48, 48, 48, 24}, false, 8}};
  std::printf("best of %d repetitions, ms; 2T = best r2c MEASURE forward + backward, one thread\n",
              reps);
  std::printf("%-14s %8s %9s %6s %9s %6s %9s %6s %6s\n", "case", "2T", "est/1", "/2T", "meas/1",
              "/2T", "meas/2", "x2", "nind");
  // est: the default plans; meas: measured plans (--wisdom). Each kind is
  // planned by a first attempt outside the timing.
  for (const Item& c : cases) {
    ssmem::bench::Anchor anchor(c.n);
    MemCase m;
    m.n = c.n;
    m.cubic = c.cubic;
    m.hlim = c.hlim;
    try {
      m.setup();
    } catch (...) {
      std::printf("%s: set-up stopped:\n%s\n", c.name, m.sink.str().c_str());
      return 1;
    }
    double a = 1e30, t[3] = {1e30, 1e30, 1e30};
    for (int k = 0; k < 3; ++k) {
      fo::setmeasured(k > 0);
      ssmem::numeric::setthreads(k == 2 ? 2 : 1);
      m.attempt();
      for (int r = 0; r < reps; ++r) {
        a = std::min(a, anchor.both());
        t[k] = std::min(t[k], m.attempt());
      }
    }
    fo::setmeasured(false);
    std::printf("%-14s %8.2f %9.2f %6.2f %9.2f %6.2f %9.2f %6.2f %6d\n", c.name, a, t[0],
                t[0] / a, t[1], t[1] / a, t[2], t[1] / t[2], rec::cnind.nind);
  }
  {
    ssmem::bench::Anchor anchor({144, 144, 144});
    double a = 1e30, f[3] = {1e30, 1e30, 1e30};
    for (int k = 0; k < 3; ++k) {
      fo::setmeasured(k > 0);
      ssmem::numeric::setthreads(k == 2 ? 2 : 1);
      fourierrun();
      for (int r = 0; r < reps; ++r) {
        a = std::min(a, anchor.both());
        f[k] = std::min(f[k], fourierrun());
      }
    }
    fo::setmeasured(false);
    const double t1 = a / 2;
    std::printf("fourier 144^3 Pm-3m: T %.2f ms (half of 2T); est/1 %.2f ms = %.2f T; meas/1 %.2f ms"
                " = %.2f T; meas/2 %.2f ms, x2 %.2f\n",
                t1, f[0], f[0] / t1, f[1], f[1] / t1, f[2], f[1] / f[2]);
  }
  twothreads(reps);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak resident memory of this benchmark process: %.1f MiB\n", u.ru_maxrss / 1024.0);
  return 0;
}
