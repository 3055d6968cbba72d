// The grid transform against a bare FFTW execution of the same transform,
// and a whole Fourier synthesis on a 144^3 grid under Pm-3m (24 rotations
// and a centre: 48 operators), from the reflection list to the peak list.
#include <benchmark/benchmark.h>

#include "groups.h"
#include <fftw3.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/fft.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/peaks.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace rec = ssmem::records;
using namespace ssmem::fourier;

namespace {

std::vector<int> dimsof(const benchmark::State& st) {
  std::vector<int> n;
  for (int i = 0; i < 4; ++i)
    if (st.range(i) > 0) n.push_back(static_cast<int>(st.range(i)));
  return n;
}

void fill(std::vector<float>& re, std::vector<float>& im) {
  for (std::size_t i = 0; i < re.size(); ++i) {
    re[i] = std::sin(0.001f * static_cast<float>(i));
    im[i] = 0.0f;
  }
}

// One forward and one backward transform of the grid by cft1 and by a bare
// FFTW plan of the same transform, interleaved in each iteration so that
// the load of the machine hits both alike. The reported time is that of
// cft1; "ratio" is cft1 over bare FFTW.
void BM_cft1(benchmark::State& st) {
  const auto n = dimsof(st);
  std::size_t nt = 1;
  for (int v : n) nt *= v;
  std::vector<float> re(nt), im(nt);
  fill(re, im);
  fftwf_iodim dims[6];
  int stride = static_cast<int>(nt);
  for (int k = static_cast<int>(n.size()) - 1, r = 0; k >= 0; --k, ++r) {
    stride /= n[k];
    dims[r] = {n[k], stride, stride};
  }
  const int rank = static_cast<int>(n.size());
  fftwf_plan fw = fftwf_plan_guru_split_dft(rank, dims, 0, nullptr, re.data(), im.data(),
                                            re.data(), im.data(), FFTW_ESTIMATE);
  fftwf_plan bw = fftwf_plan_guru_split_dft(rank, dims, 0, nullptr, im.data(), re.data(),
                                            im.data(), re.data(), FFTW_ESTIMATE);
  int ierr = 0;
  double tcft = 0, tbare = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : st) {
    fill(re, im);
    auto t0 = clock::now();
    cft1(re.data(), im.data(), n.data(), rank, -1, ierr);
    cft1(re.data(), im.data(), n.data(), rank, +1, ierr);
    auto t1 = clock::now();
    fill(re, im);
    auto t2 = clock::now();
    fftwf_execute(fw);
    fftwf_execute(bw);
    auto t3 = clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    tcft += c;
    tbare += std::chrono::duration<double>(t3 - t2).count();
    st.SetIterationTime(c);
    benchmark::DoNotOptimize(re.data());
  }
  st.counters["ratio"] = tcft / tbare;
  fftwf_destroy_plan(fw);
  fftwf_destroy_plan(bw);
}

void cubic(int n) { ssmem::bench::benchgroup({n, n, n}, true, 2); }

// Reflections h >= k >= l >= 0 up to 40 of two point-like atoms at general
// positions, all 48 images summed (the structure is centrosymmetric).
void reflections() {
  const double atoms[2][3] = {{0.1, 0.2, 0.3}, {0.35, 0.05, 0.15}};
  auto& r = rec::fhkl;
  auto& p = rec::fphs;
  r = {};
  p = {};
  for (int h = 0; h <= 40; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l) {
        if (h == 0) continue;
        double f = 0;
        for (const auto& a : atoms) {
          const int c[3] = {h, k, l};
          const double perm[6][3] = {{a[0], a[1], a[2]}, {a[1], a[2], a[0]}, {a[2], a[0], a[1]},
                                     {a[1], a[0], a[2]}, {a[0], a[2], a[1]}, {a[2], a[1], a[0]}};
          for (const auto& x : perm)
            for (int sg = 0; sg < 8; ++sg) {
              const double d = (sg & 1 ? -1 : 1) * c[0] * x[0] + (sg & 2 ? -1 : 1) * c[1] * x[1] +
                               (sg & 4 ? -1 : 1) * c[2] * x[2];
              f += std::cos(2 * M_PI * d);
            }
        }
        f *= std::exp(-0.002 * (h * h + k * k + l * l));
        r.hkl.push_back({h, k, l, 0, 0, 0});
        r.fo.push_back(static_cast<float>(std::fabs(f)));
        r.fc.push_back(0.0f);
        r.sig.push_back(1.0f);
        p.cphi.push_back(f < 0 ? -1.0f : 1.0f);
        p.sphi.push_back(0.0f);
      }
  r.nref = static_cast<int>(r.fo.size());
  p.iphs.assign(r.nref, 0);
  p.spare.assign(r.nref, 0.0f);
  rec::tofofc.f000 = 96.0f;
  rec::tofofc.fmag = 1.0f;
}

double maxrssmib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Reflection list to peak list: the driver's steps 23, 24 and 27.
void BM_fourier_run(benchmark::State& st) {
  cubic(144);
  reflections();
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  for (auto _ : st) {
    sink.str("");
    symstf();
    setindfindx();
    setindxindx();
    initcr1();
    getbrfromxr0();
    pksearchnd(rec::abcdri.re.data(), 0.3f);
    float xmn[6], xmx[6];
    getpeakcrd(rec::abcdri.re.data(), xmn, xmx);
    benchmark::DoNotOptimize(xmx);
  }
  ssmem::textio::setlisting(nullptr);
  st.counters["nref"] = rec::fhkl.nref;
  st.counters["npk"] = rec::peaks.npk;
  st.counters["na"] = rec::peaks.na;
  st.counters["maxrss_MiB"] = maxrssmib();
}

// The stages of that run one by one: 0 setffromf0, 1 mapxyz, 2 getbrfromxr0
// (orbit map built), 3 pksearchnd, 4 symstf, 5 setindxindx, 6 setindfindx,
// 7 getpeakcrd, 8 getbrfromxr0 with the orbit map rebuilt (the first
// expansion of a run).
void BM_fourier_stage(benchmark::State& st) {
  cubic(144);
  reflections();
  std::ostringstream sink;
  ssmem::textio::setlisting(&sink);
  symstf();
  setindfindx();
  setindxindx();
  initcr1();
  getbrfromxr0();
  for (auto _ : st) {
    sink.str("");
    switch (st.range(0)) {
      case 0: setffromf0(96.0f); break;
      case 1: mapxyz(); break;
      case 2: getbrfromxr0(); break;
      case 3: pksearchnd(rec::abcdri.re.data(), 0.3f); break;
      case 4: symstf(); break;
      case 5: setindxindx(); break;
      case 6: setindfindx(); break;
      case 7: {
        float xmn[6], xmx[6];
        getpeakcrd(rec::abcdri.re.data(), xmn, xmx);
        benchmark::DoNotOptimize(xmx);
        break;
      }
      case 8: {
        // Another list of independent points forces a new orbit map; the
        // last entry moved by one point keeps the work the same.
        auto& last = rec::abcdri0.indx[rec::abcdri0.ntx0 - 1];
        last ^= 1;
        getbrfromxr0();
        break;
      }
    }
  }
  ssmem::textio::setlisting(nullptr);
}

}  // namespace

BENCHMARK(BM_cft1)->Args({64, 64, 64, 0})->Args({144, 144, 144, 0})->Args({48, 48, 48, 24})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
// One iteration: the first expansion of a run also builds its orbit map.
BENCHMARK(BM_fourier_run)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_fourier_stage)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
