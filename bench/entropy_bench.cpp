// The entropy solver against the classic MEM loop.
//
// BM_entropy_trajectory: 16^3 P-1, Gaussian atoms (B = 6 A^2) in a 10 A
// cube, structure factors of the continuous atoms out to |h| <= hmax
// (range 0), sigma 2 % of |F|: c2 by iteration of both solvers on the
// standard error, the iterations the entropy solver needs (its limit 400)
// and the classic loop's c2 after 100 and 400 cycles as counters.
//
// BM_entropy_totarget: on the same two data sets, the CPU time to c2 = 1
// of the entropy solver and of the classic loop (mode 2), or that it is not
// reached within the limit. Measured (one thread, least of three runs on a
// shared machine): 64^3 P1, the entropy solver 10 iterations, 48 transform
// pairs, 0.37 s, the classic loop 105 cycles, 0.21 s (its first cycle at
// or below 1, not the maximum-entropy map); 144^3 Pm-3m, the entropy
// solver 21 iterations, 113 pairs, 3.6 s, the classic loop 56 cycles,
// 1.5 s (its first cycle at or below 1). Before the steps were tried on
// the points and the preconditioner kept up to 60 pairs: 59 pairs, 0.36 s
// and 24 iterations, 144 pairs, 4.2 s, in the same runs.
//
// BM_entropy_cost: 144^3 under Pm-3m (48 operators), the data of
// mem_bench, and 64^3 P1 with reflections to |h| <= 12 (third argument 0),
// on one thread: one entropy iteration and one classic attempt, each against
// the best bare FFTW pair (real-to-complex and back, MEASURE plan, one
// thread) of the same grid timed in the same run; CPU time of the thread,
// best-of figures (the machine is shared). The entropy iteration is the mean
// over a run to c2 = 1 (the second argument its limit), its set-up (a run of
// no iteration) taken off: the iterations a user's run makes, failed steps
// included. (A target of 0, never reached, is no measure: lambda is then
// infinite and no curvature product is taken.) Measured (least of three
// runs): 144^3 Pm-3m 151 ms an iteration, 8.7 bare pairs (5.33 transform
// pairs an iteration; before the steps were tried on the points, 166 ms,
// 10.0 bare pairs, 5.96 transform pairs); 64^3 P1 17.7 ms, 19.4 bare pairs
// (4.7 transform pairs; before, 20.6 ms, 22.7 bare pairs, 5.8). In P1 the
// rest goes to the passes over the points and the preconditioner's
// recursion, and to the first touch of the solver's arrays in a run of ten
// iterations.
#include <benchmark/benchmark.h>

#include <time.h>
#include "groups.h"
#include "threeatoms.h"
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "mem/denmod.h"
#include "mem/entropy.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "numeric/parallel.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"
#include "identitygrid.h"

namespace rec = ssmem::records;
namespace fo = ssmem::fourier;
namespace mem = ssmem::mem;

namespace {

// CPU time of this thread in seconds: on a shared machine the figures of
// one thread are its own CPU time, not the wall clock.
double cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The best CPU time of a bare FFTW pair (real-to-complex and back, MEASURE
// plan, one thread) on an n^3 grid, in seconds.
double barepair(int n, int reps = 7) {
  const std::size_t nt = std::size_t(n) * n * n, nh = std::size_t(n) * n * (n / 2 + 1);
  float* re = fftwf_alloc_real(nt);
  fftwf_complex* hc = fftwf_alloc_complex(nh);
  const fftwf_plan f = fftwf_plan_dft_r2c_3d(n, n, n, re, hc, FFTW_MEASURE);
  const fftwf_plan b = fftwf_plan_dft_c2r_3d(n, n, n, hc, re, FFTW_MEASURE);
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    for (std::size_t i = 0; i < nt; ++i) re[i] = std::sin(0.001f * float(i)) + 0.5f;
    const double t0 = cpu();
    fftwf_execute(f);
    fftwf_execute(b);
    best = std::min(best, cpu() - t0);
  }
  fftwf_destroy_plan(f);
  fftwf_destroy_plan(b);
  fftwf_free(re);
  fftwf_free(hc);
  return best;
}

// ---------------------------------------------------------------- 16^3 P-1

constexpr int kG = 16;

float gaussianatoms(int hmax) {
  ssmem::testsupport::identitygrid(kG, kG, kG, 1000.0f, 1, 4);
  for (int h = 0; h <= hmax; ++h)
    for (int k = -hmax; k <= hmax; ++k)
      for (int l = -hmax; l <= hmax; ++l) {
        const int h2 = h * h + k * k + l * l;
        if (h2 == 0 || h2 > hmax * hmax) continue;
        if (std::make_tuple(h, k, l) < std::make_tuple(0, 0, 0)) continue;
        const double f = ssmem::testsupport::threeatomsf(h, k, l);
        if (0.02 * std::fabs(f) < 1e-4) continue;
        const std::int32_t hkl[6] = {h, k, l, 0, 0, 0};
        rec::cfobs.j.push_back(fo::gethkltoj(hkl));
        rec::cfobs.br.push_back(float(f));
        rec::cfobs.bi.push_back(0.0f);
        rec::cfobs.sig.push_back(float(0.02 * std::fabs(f)));
        rec::fhkl.nref++;
      }
  rec::cnind.nind = std::int32_t(rec::cfobs.j.size());
  rec::abcdri0.br.assign(rec::cfobs.j.size(), 0.0f);
  rec::abcdri0.bi.assign(rec::cfobs.j.size(), 0.0f);
  const float f000 = float(ssmem::testsupport::threeatomsf000());
  rec::tofofc.f000 = f000;
  return f000;
}

// c2 by cycle number from the "ic=" lines of a listing (the last line of a
// cycle: the classic loop also lists rejected attempts).
std::vector<float> trajectory(const std::string& listing) {
  std::vector<float> v;
  std::istringstream is(listing);
  for (std::string l; std::getline(is, l);) {
    // Cycle numbers above 999 do not fit the field ("***").
    if (l.compare(0, 3, "ic=") != 0 || l.find('*', 3) < 6) continue;
    const std::size_t ic = std::stoul(l.substr(3, 3));
    if (ic == 0) continue;
    if (v.size() < ic) v.resize(ic, v.empty() ? 0.0f : v.back());
    v[ic - 1] = std::stof(l.substr(10, 12));
  }
  return v;
}

void print(const char* what, int hmax, const std::vector<float>& c2) {
  std::fprintf(stderr, "%s |h|<=%d c2 by iteration:", what, hmax);
  for (std::size_t i = 0; i < c2.size(); ++i)
    if (i < 10 || (i + 1) % 10 == 0 || i + 1 == c2.size())
      std::fprintf(stderr, " %zu:%.4g", i + 1, double(c2[i]));
  std::fprintf(stderr, "\n");
}

void BM_entropy_trajectory(benchmark::State& st) {
  const int hmax = int(st.range(0));
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  std::vector<float> ent, cla;
  mem::EntropyOutcome o;
  for (auto _ : st) {
    float f0 = gaussianatoms(hmax), c2 = 0, rf = 0, rw = 0;
    sink.str("");
    mem::EntropySettings es;
    es.maxiter = 400;
    o = mem::entropyloop(f0, c2, rf, rw, es);
    ent = trajectory(sink.str());

    f0 = gaussianatoms(hmax);
    sink.str("");
    rec::cnex = {200, 200, 1e-4f, 1e-4f};
    mem::initcr0(f0);
    mem::chsdenmodf(2);
    mem::memloop(f0, c2, "map", rf, rw);
    cla = trajectory(sink.str());
  }
  ssmem::textio::setlisting(nullptr);
  print("entropy", hmax, ent);
  print("classic", hmax, cla);
  st.counters["nind"] = rec::cnind.nind;
  st.counters["entropy_iterations"] = o.iterations;
  st.counters["entropy_pairs"] = o.evaluations + o.products;
  st.counters["entropy_c2"] = ent.empty() ? 0.0 : ent.back();
  st.counters["classic_c2_100"] = cla.size() >= 100 ? cla[99] : 0.0;
  st.counters["classic_c2_last"] = cla.empty() ? 0.0 : cla.back();
}

// ---------------------------------------------------------------- 144^3 Pm-3m

// Run-wide set-up of a MEM run on the cubic grid (or P1 with reflections to
// |h| <= 12), up to the starting map.
float cubicstart(int n, bool cubic = true) {
  ssmem::bench::benchgroup({n, n, n}, cubic, 4);
  ssmem::bench::tworeflections(cubic ? 40 : 12, cubic, 3);
  fo::symstf();
  fo::setindfindx();
  fo::setindxindx();
  const float f0 = fo::getf0();
  mem::initcr0(f0);
  mem::chsdenmodf(2);
  return f0;
}


void BM_entropy_cost(benchmark::State& st) {
  const int n = int(st.range(0));
  const int limit = int(st.range(1));
  const bool cubic = st.range(2) != 0;
  ssmem::numeric::setthreads(1);
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  double classic = std::numeric_limits<double>::infinity();
  double setup = classic, run = classic;
  int pairs = 0, setpairs = 0, iters = 1;
  float c2 = 0, rf = 0, rw = 0;
  for (auto _ : st) {
    // One classic attempt (difference map, update, structure factors, R
    // factors) from the uniform start, best of five.
    float f0 = cubicstart(n, cubic);
    ssmem::bench::attemptready(1e-5f);
    {
      mem::OnRecords ev;  // each attempt undone by its index
      for (int r = 0; r < 5; ++r) {
        const double t0 = cpu();
        float expmax = 0.0f;
        c2 = ev.attempt(1, ssmem::records::cnex.ex1, f0, expmax).c2;
        classic = std::min(classic, cpu() - t0);
        ev.restore();
      }
    }
    // Entropy iterations: a run without iterations (the set-up, the start's
    // evaluation, the final state) against one to c2 = 1.
    for (int maxiter : {0, limit, 0, limit, 0, limit}) {
      f0 = cubicstart(n, cubic);
      mem::EntropySettings es;
      es.maxiter = maxiter;
      const double t0 = cpu();
      const auto o = mem::entropyloop(f0, c2, rf, rw, es);
      const double t = cpu() - t0;
      if (maxiter == 0) {
        setup = std::min(setup, t);
        setpairs = o.evaluations + o.products;
      } else {
        run = std::min(run, t);
        pairs = o.evaluations + o.products;
        iters = std::max(o.iterations, 1);
      }
      sink.str("");
    }
  }
  ssmem::textio::setlisting(nullptr);
  const double pair = barepair(n);
  const double iteration = (run - setup) / iters;
  st.counters["pair_ms"] = 1e3 * pair;
  st.counters["classic_attempt_ms"] = 1e3 * classic;
  st.counters["entropy_iteration_ms"] = 1e3 * iteration;
  st.counters["classic_over_pair"] = classic / pair;
  st.counters["entropy_over_pair"] = iteration / pair;
  st.counters["entropy_over_classic"] = iteration / classic;
  st.counters["pairs_per_iteration"] = double(pairs - setpairs) / iters;
  st.counters["entropy_iterations"] = iters;
  st.counters["ntx0"] = rec::abcdri0.ntx0;
  st.counters["nind"] = rec::cnind.nind;
}

// Time to c2 = 1 on the same data, one thread, CPU time: the entropy
// solver (its limit 300 iterations) against the classic loop in mode 2
// (nex1= 0, the step from 1e-4, halved and doubled by the loop; its limit
// `cycles`, with --c2-target 1). The classic loop may never get there: the
// line says so, with the c2 it ended at.
void BM_entropy_totarget(benchmark::State& st) {
  const int n = int(st.range(0));
  const int cycles = int(st.range(1));
  const bool cubic = st.range(2) != 0;
  ssmem::numeric::setthreads(1);
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  double te = 0, tc = 0;
  mem::EntropyOutcome o;
  mem::Verdict v;
  float ce = 0, cc = 0;
  for (auto _ : st) {
    float f0 = cubicstart(n, cubic), rf = 0, rw = 0;
    mem::EntropySettings es;
    es.maxiter = 300;
    double t0 = cpu();
    o = mem::entropyloop(f0, ce, rf, rw, es);
    te = cpu() - t0;
    sink.str("");
    f0 = cubicstart(n, cubic);
    rec::cnex = {0, cycles, 1e-4f, 1e-4f};
    t0 = cpu();
    v = mem::memloop(f0, cc, "map", rf, rw, 1.0f);
    tc = cpu() - t0;
    sink.str("");
  }
  ssmem::textio::setlisting(nullptr);
  const std::string grid = std::to_string(n) + "^3 " + (cubic ? "Pm-3m" : "P1");
  if (o.end == mem::Ending::target)
    std::fprintf(stderr, "%s: entropy solver: c2 = 1 in %d iterations, %.2f s\n", grid.c_str(),
                 o.iterations, te);
  else
    std::fprintf(stderr, "%s: entropy solver: c2 = 1 not reached in %d iterations (c2 %.4g), %.2f s\n",
                 grid.c_str(), o.iterations, double(ce), te);
  if (v.ending == mem::Ending::target)
    std::fprintf(stderr, "%s: classic loop: c2 = 1 in %d cycles, %.2f s\n", grid.c_str(), v.cycles,
                 tc);
  else
    std::fprintf(stderr, "%s: classic loop: c2 = 1 not reached in %d cycles (c2 %.4g), %.2f s\n",
                 grid.c_str(), v.cycles, double(cc), tc);
  st.counters["entropy_s"] = te;
  st.counters["entropy_iterations"] = o.iterations;
  st.counters["entropy_reached"] = o.end == mem::Ending::target;
  st.counters["classic_s"] = tc;
  st.counters["classic_cycles"] = v.cycles;
  st.counters["classic_reached"] = v.ending == mem::Ending::target;
}

}  // namespace

BENCHMARK(BM_entropy_totarget)->Args({64, 1000, 0})->Args({144, 300, 1})->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_entropy_trajectory)->Arg(3)->Arg(4)->Arg(5)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_entropy_cost)->Args({144, 300, 1})->Args({64, 300, 0})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
