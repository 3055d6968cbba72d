// One MEM attempt (difference map, update, structure factors, R factors)
// against two bare FFTW executions of the same grid (real-to-complex and
// back, MEASURE plans: the best transform of the grid): on a 64^3 grid in P1
// and on a 144^3 grid under Pm-3m (48 operators). "ratio" is the time of an
// attempt over that of the two bare transforms; maxrss_MiB the peak
// resident memory of the process after the run.
#include <benchmark/benchmark.h>

#include "anchor.h"
#include "groups.h"
#include <fftw3.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace rec = ssmem::records;
namespace fo = ssmem::fourier;
namespace mem = ssmem::mem;

namespace {


double maxrssmib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// range(0): grid divisions; range(1): 1 for Pm-3m, 0 for P1.
void BM_mem_attempt(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool cubic = st.range(1) != 0;
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  ssmem::bench::benchgroup({n, n, n}, cubic, 4);
  ssmem::bench::tworeflections(cubic ? 40 : 12, cubic, 3);
  fo::symstf();
  fo::setindfindx();
  fo::setindxindx();
  float f0 = fo::getf0();
  mem::initcr0(f0);
  fo::maphkl();
  mem::setf0();
  rec::cnex = {1, 0, 1e-5f, 0.0f};
  // The run's evaluator: each attempt undone by its index.
  mem::OnRecords ev;

  ssmem::bench::Anchor anchor({n, n, n});
  using clock = std::chrono::steady_clock;
  double tmem = 0, tbare = 0;
  float c2 = 0;
  for (auto _ : st) {
    sink.str("");
    auto t0 = clock::now();
    float expmax = 0.0f;
    c2 = ev.attempt(1, ssmem::records::cnex.ex1, f0, expmax).c2;
    auto t1 = clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    tmem += a;
    tbare += anchor.both() / 1e3;
    st.SetIterationTime(a);
    ev.restore();
  }
  ssmem::textio::setlisting(nullptr);
  st.counters["ratio"] = tmem / tbare;
  st.counters["ntx0"] = rec::abcdri0.ntx0;
  st.counters["nind"] = rec::cnind.nind;
  st.counters["c2"] = c2;
  st.counters["maxrss_MiB"] = maxrssmib();
}

}  // namespace

BENCHMARK(BM_mem_attempt)->Args({64, 0})->Args({144, 1})->Unit(benchmark::kMillisecond)
    ->UseManualTime()->MinTime(2.0);

BENCHMARK_MAIN();
