// Every speed figure of the program, measured side by side in one run. The
// machine is shared: each repetition times every item once, and the best
// repetition of each item is reported (the least disturbed figure). The
// anchor of every ratio is the best bare FFTW pair of the same grid,
// real-to-complex and back with FFTW_MEASURE plans, one thread ("2T"),
// timed in the same run. One-thread figures are in CPU time of the process
// (on a machine shared with other work the waits for a core would lengthen
// the longer items most), two-thread figures in wall time.
//   attempt  one MEM attempt of the classic loop (difference map, update,
//            structure factors, R factors), one thread, the default plans,
//            over 2T; "own pair" is the program's own transforms of the
//            grid (rfftb + rfftf) over 2T, "est" the bare pair with
//            FFTW_ESTIMATE plans over 2T; --parts adds where the time of
//            an attempt goes
//   cores    whole MEM runs of 50 cycles on one and on two threads (wall
//            time, best of the repetitions, at least 7): the program's
//            two-thread speed-up against that of the bare pair on FFTW's
//            own two threads, and their ratio
//   threads  the same per attempt, for four grids
//   fourier  a whole Fourier synthesis on 144^3 under Pm-3m (the
//            reflection list to the peak list), over one transform T;
//            meas/2 in wall time
// Usage: speed_bench [repetitions] [attempt|cores|threads|fourier ...] [--parts]
//        [--case=NAME] (the attempts of the cases whose name begins so)
//        [--whole] (the transforms as one plan of the whole grid on every
//        grid, as before the passes of large grids: the figures before)
#include <fftw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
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

// The clock of the figures of one thread, or of wall time.
bool cpuclock = true;

template <class F>
double timed(F f) {
  if (cpuclock) {
    const double c = ssmem::bench::cpums();
    f();
    return ssmem::bench::cpums() - c;
  }
  const auto t = clk::now();
  f();
  return since(t);
}

struct Case {
  const char* name;
  std::vector<int> n;
  bool cubic;
  int hlim;
};

// The data of the figures: 64^3 P1 with 34,132 reflections, 144^3 Pm-3m with
// 20,506 (in its asymmetric part), a (3+1)-D grid, 256^3 P1 with 111,760,
// and 128^3 P1 with 17,066 (the data of bench/fourier-run-data p1).
const Case p1{"64^3 P1", {64, 64, 64}, false, 16};
const Case cubic{"144^3 Pm-3m", {144, 144, 144}, true, 50};
const Case super{"48^3x24 P2/m", {48, 48, 48, 24}, false, 8};
const Case p1large{"256^3 P1", {256, 256, 256}, false, 24};
const Case p1mid{"128^3 P1", {128, 128, 128}, false, 16};

// One MEM case set up once; attempt() times one attempt and undoes it.
struct MemCase {
  const Case& c;
  std::ostringstream sink;
  float f0 = 0;
  std::vector<float> xr0start;
  explicit MemCase(const Case& c) : c(c) {}
  bool setup() {
    ssmem::textio::setlisting(&sink);
    rec::cnotes = &sink;
    try {
      ssmem::bench::benchgroup(c.n, c.cubic, 4);
      ssmem::bench::tworeflections(c.hlim, c.cubic, int(c.n.size()));
      fo::symstf();
      fo::setindfindx();
      fo::setindxindx();
      f0 = fo::getf0();
      mem::initcr0(f0);
      xr0start.assign(rec::abcdri0.xr0.begin(), rec::abcdri0.xr0.begin() + rec::abcdri0.ntx0);
      ssmem::bench::attemptready(1e-5f);
    } catch (...) {
      ssmem::textio::setlisting(nullptr);
      rec::cnotes = nullptr;
      std::printf("%s: set-up stopped:\n%s\n", c.name, sink.str().c_str());
      return false;
    }
    ssmem::textio::setlisting(nullptr);
    rec::cnotes = nullptr;
    return true;
  }
  double attempt() {
    ssmem::textio::setlisting(&sink);
    sink.str("");
    double ms = 0;
    {
      // The run's evaluator: the typed attempt, undone by its index.
      mem::OnRecords ev;
      float f = f0, expmax = 0;
      // The buffer an attempt writes is made by the first (once a run).
      ev.attempt(1, ssmem::records::cnex.ex1, f, expmax);
      ev.restore();
      ms = timed([&] { ev.attempt(1, ssmem::records::cnex.ex1, f, expmax); });
      ev.restore();
    }
    ssmem::textio::setlisting(nullptr);
    return ms;
  }
  // The program's own pair of transforms of the grid.
  double ownpair() {
    const std::int32_t* hm = rec::chmax.hmax.data();
    const std::int32_t idm = int(c.n.size());
    float* hc = fo::halfspectrum();
    return timed([&] {
      fo::rfftb(hc, rec::abcdri.re.data(), hm, idm);
      fo::rfftf(rec::abcdri.re.data(), hc, hm, idm);
    });
  }
  // The steps of one attempt, each timed alone: setdf, the synthesis, the
  // update, the extremes, the expansion, the analysis, the structure
  // factors at the reflections with the normalisation, the R factors.
  std::vector<double> parts() {
    ssmem::textio::setlisting(&sink);
    sink.str("");
    // The density and its structure factors, put back at the end.
    const auto& a = rec::abcdri0;
    const std::vector<float> xr0(a.xr0), br(a.br), bi(a.bi);
    std::vector<double> t;
    const std::int32_t* hm = rec::chmax.hmax.data();
    const std::int32_t idm = int(c.n.size());
    float* re = rec::abcdri.re.data();
    t.push_back(timed([] { fo::setdf(); }));
    t.push_back(timed([&] { fo::rfftb(fo::halfspectrum(), re, hm, idm); }));
    const float s = 1.0f / rec::cvol.vol;
    for (std::int32_t j = 0; j < fo::getnt(); ++j) re[j] = re[j] * s;
    t.push_back(timed([&] { mem::expand2(rec::cnex.ex1, f0); }));
    t.push_back(timed([] { fo::getdmx(); }));
    t.push_back(timed([] { fo::getbrfromxr0(); }));
    t.push_back(timed([] { fo::sfofmap(); }));
    t.push_back(timed([&] {
      fo::rescalef0(f0, false);
      mem::setf0();
    }));
    float c2 = 0, rf = 0, rw = 0;
    t.push_back(timed([&] { fo::rfct(c2, rf, rw, 0); }));
    rec::abcdri0.xr0 = xr0;
    rec::abcdri0.br = br;
    rec::abcdri0.bi = bi;
    ssmem::textio::setlisting(nullptr);
    return t;
  }
  // A whole classic MEM run of ncyc cycles from the uniform start.
  double run(int ncyc) {
    ssmem::textio::setlisting(&sink);
    rec::cnotes = &sink;
    sink.str("");
    std::copy(xr0start.begin(), xr0start.end(), rec::abcdri0.xr0.begin());
    fo::getdmx();
    rec::reset_mem();
    rec::cnex = {ncyc, 0, 0.01f, 0.0f};
    float c2 = 0, rf = 0, rw = 0, f = f0;
    const double ms = timed([&] {
      try {
        mem::memloop(f, c2, "", rf, rw);
      } catch (...) {
        std::printf("%s: the MEM run stopped\n", c.name);
      }
    });
    ssmem::textio::setlisting(nullptr);
    rec::cnotes = nullptr;
    return ms;
  }
};

// Section 3: one attempt per case against the bare pair of its grid.
// casename: only the case whose name begins with it (empty: all).
void attempts(int reps, bool withparts, const std::string& casename) {
  std::printf("MEM attempt, one thread, default plans: best of %d, ms; 2T = bare FFTW pair "
              "(r2c MEASURE forward + backward, one thread)\n", reps);
  std::printf("%-14s %8s %9s %6s %9s %6s %6s %7s %7s\n", "case", "2T", "attempt", "/2T",
              "own pair", "/2T", "est/2T", "nind", "nref");
  const char* names[] = {"setdf", "synth", "update", "dmx", "expand", "anal", "sfs", "rfct"};
  for (const Case* c : {&p1, &cubic, &super, &p1large}) {
    if (std::string(c->name).rfind(casename, 0) != 0) continue;
    ssmem::numeric::setthreads(1);
    fo::setmeasured(false);
    MemCase m(*c);
    if (!m.setup()) continue;
    ssmem::bench::Anchor anchor(c->n, FFTW_MEASURE, 1, true);
    // The measured plans just made would otherwise be picked up as wisdom by
    // the estimate anchor and by the program's own default plans below,
    // neither of which a run has: a fresh run's estimate plans at 256^3 are
    // about five times the measured pair.
    fftwf_forget_wisdom();
    ssmem::bench::Anchor estimate(c->n, FFTW_ESTIMATE, 1, true);
    double a = 1e30, t = 1e30, own = 1e30, est = 1e30;
    std::vector<double> p(8, 1e30);
    m.attempt();  // plans made
    for (int r = 0; r < reps; ++r) {
      a = std::min(a, anchor.both());
      t = std::min(t, m.attempt());
      own = std::min(own, m.ownpair());
      est = std::min(est, estimate.both());
      if (withparts) {
        const std::vector<double> q = m.parts();
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = std::min(p[k], q[k]);
      }
    }
    std::printf("%-14s %8.2f %9.2f %6.2f %9.2f %6.2f %6.2f %7d %7d\n", c->name, a, t, t / a, own,
                own / a, est / a, rec::cnind.nind, rec::fhkl.nref);
    if (withparts) {
      std::printf("  parts/2T:");
      for (std::size_t k = 0; k < p.size(); ++k) std::printf(" %s %.3f", names[k], p[k] / a);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
}

// Section 2: whole runs on one and two threads.
void cores(int reps) {
  const int r7 = std::max(reps, 7);
  std::printf("MEM run of 50 cycles, wall time, best of %d, ms: -j1, -j2 and the speed-up x2; "
              "the bare pair on FFTW's own threads likewise; ratio = x2 / bare x2\n", r7);
  std::printf("%-14s %9s %9s %6s %8s %8s %6s %6s\n", "case", "-j1", "-j2", "x2", "2T/1",
              "2T/2", "x2", "ratio");
  for (const Case* c : {&cubic, &p1mid}) {
    fo::setmeasured(false);
    MemCase m(*c);
    if (!m.setup()) continue;
    ssmem::bench::Anchor one(c->n), two(c->n, FFTW_MEASURE, 2);
    double t[2] = {1e30, 1e30}, a[2] = {1e30, 1e30};
    cpuclock = false;
    for (int j = 1; j <= 2; ++j) {
      ssmem::numeric::setthreads(j);
      m.attempt();  // plans and threads ready
    }
    for (int r = 0; r < r7; ++r) {
      for (int j = 1; j <= 2; ++j) {
        ssmem::numeric::setthreads(j);
        t[j - 1] = std::min(t[j - 1], m.run(50));
      }
      a[0] = std::min(a[0], one.both());
      a[1] = std::min(a[1], two.both());
    }
    ssmem::numeric::setthreads(1);
    cpuclock = true;
    const double x = t[0] / t[1], xa = a[0] / a[1];
    std::printf("%-14s %9.1f %9.1f %6.2f %8.2f %8.2f %6.2f %6.2f\n", c->name, t[0], t[1], x, a[0],
                a[1], xa, x / xa);
    std::fflush(stdout);
  }
}

// The second core per attempt: for each grid, two threads against one for
// the bare FFTW pair (FFTW's own threads, MEASURE plans: "bare x2") and for
// one MEM attempt (the default plans, -j 2 against -j 1: "attempt x2"),
// timed in turn in the same repetitions, wall time; "of bare" is attempt x2
// over bare x2.
void twothreads(int reps) {
  std::printf("two threads per attempt, wall time, best of %d repetitions, ms\n", reps);
  std::printf("%-14s %8s %8s %7s %9s %9s %7s %7s\n", "case", "2T/1", "2T/2", "bare x2", "attempt/1",
              "attempt/2", "x2", "of bare");
  cpuclock = false;
  for (const Case* c : {&p1, &p1mid, &cubic, &super}) {
    fo::setmeasured(false);
    ssmem::bench::Anchor one(c->n), two(c->n, FFTW_MEASURE, 2);
    MemCase m(*c);
    if (!m.setup()) continue;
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
    std::printf("%-14s %8.2f %8.2f %7.2f %9.2f %9.2f %7.2f %7.2f\n", c->name, t[0], t[1], bare,
                t[2], t[3], ours, ours / bare);
    std::fflush(stdout);
  }
  cpuclock = true;
}

double fourierrun() {
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  rec::cnotes = &sink;
  ssmem::bench::benchgroup({144, 144, 144}, true, 2);
  ssmem::bench::tworeflections(50, true, 3);
  const double ms = timed([] {
    fo::symstf();
    fo::setindfindx();
    fo::setindxindx();
    fo::initcr1();
    fo::getbrfromxr0();
    fo::pksearchnd(rec::abcdri.re.data(), 0.3f);
    float xmn[6], xmx[6];
    fo::getpeakcrd(rec::abcdri.re.data(), xmn, xmx);
  });
  ssmem::textio::setlisting(nullptr);
  rec::cnotes = nullptr;
  return ms;
}

// Section 3, last row: a whole Fourier synthesis in units of T.
void fourier(int reps) {
  ssmem::bench::Anchor anchor({144, 144, 144}, FFTW_MEASURE, 1, true);
  double a = 1e30, f[3] = {1e30, 1e30, 1e30};
  for (int k = 0; k < 3; ++k) {
    fo::setmeasured(k > 0);
    ssmem::numeric::setthreads(k == 2 ? 2 : 1);
    cpuclock = k < 2;
    fourierrun();
    for (int r = 0; r < reps; ++r) {
      a = std::min(a, anchor.both());
      f[k] = std::min(f[k], fourierrun());
    }
  }
  fo::setmeasured(false);
  ssmem::numeric::setthreads(1);
  cpuclock = true;
  const double t1 = a / 2;
  std::printf("fourier 144^3 Pm-3m: T %.2f ms (half of 2T); est/1 %.2f ms = %.2f T; meas/1 %.2f ms"
              " = %.2f T; meas/2 %.2f ms, x2 %.2f\n",
              t1, f[0], f[0] / t1, f[1], f[1] / t1, f[2], f[1] / f[2]);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool withparts = false;
  std::set<std::string> only;
  std::string casename;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--parts") == 0)
      withparts = true;
    else if (std::strcmp(argv[i], "--whole") == 0)
      fo::setpassrule(-1);
    else if (std::strncmp(argv[i], "--case=", 7) == 0)
      casename = argv[i] + 7;
    else if (argv[i][0] >= '0' && argv[i][0] <= '9')
      reps = std::max(1, std::atoi(argv[i]));
    else if (std::strcmp(argv[i], "two") == 0)
      only.insert("threads");  // the earlier name of the section
    else
      only.insert(argv[i]);
  }
  auto want = [&](const char* s) { return only.empty() || only.count(s) != 0; };
  if (want("attempt")) attempts(reps, withparts, casename);
  if (want("cores")) cores(reps);
  if (want("threads")) twothreads(reps);
  if (want("fourier")) fourier(reps);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak resident memory of this benchmark process: %.1f MiB\n", u.ru_maxrss / 1024.0);
  return 0;
}
