// One MEM attempt (difference map, update, structure factors, R factors)
// against two bare FFTW executions of the same grid (real-to-complex and
// back, MEASURE plans: the best transform of the grid): on a 64^3 grid in P1
// and on a 144^3 grid under Pm-3m (48 operators). "ratio" is the time of an
// attempt over that of the two bare transforms; maxrss_MiB the peak
// resident memory of the process after the run.
#include <benchmark/benchmark.h>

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

void group(int n, bool cubic) {
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_control();
  rec::reset_mem();
  int k = 0;
  if (cubic) {
    k = ssmem::bench::setcubicrotations();
    rec::sym.icent = 1;
  } else {
    k = 1;
    for (int i = 1; i <= 6; ++i) rec::sym.irot[rec::irotidx(i, i, 1, 1)] = 1;
  }
  rec::sym.nsymo = k;
  rec::cdim.idm = 3;
  const std::int32_t hm[6] = {n, n, n, 1, 1, 1};
  fo::setng(hm);
  fo::calmm(hm, 3);
  fo::setitt(hm);
  rec::cvol.vol = 1000.0f;
  rec::cplt.iplot = 4;
}

// Structure factors of two point-like atoms (with all their images under
// the group) for the reflections of one asymmetric part up to hlim.
void reflections(int hlim, bool cubic) {
  const double atoms[2][3] = {{0.1, 0.2, 0.3}, {0.35, 0.05, 0.15}};
  auto& r = rec::fhkl;
  auto& p = rec::fphs;
  for (int h = cubic ? 0 : -hlim; h <= hlim; ++h)
    for (int k = cubic ? 0 : -hlim; k <= (cubic ? h : hlim); ++k)
      for (int l = cubic ? 0 : -hlim; l <= (cubic ? k : hlim); ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const int c[3] = {h, k, l};
        double fa = 0, fb = 0;
        for (const auto& a : atoms) {
          if (cubic) {
            const double perm[6][3] = {{a[0], a[1], a[2]}, {a[1], a[2], a[0]},
                                       {a[2], a[0], a[1]}, {a[1], a[0], a[2]},
                                       {a[0], a[2], a[1]}, {a[2], a[1], a[0]}};
            for (const auto& x : perm)
              for (int sg = 0; sg < 8; ++sg)
                fa += std::cos(2 * M_PI *
                               ((sg & 1 ? -1 : 1) * c[0] * x[0] + (sg & 2 ? -1 : 1) * c[1] * x[1] +
                                (sg & 4 ? -1 : 1) * c[2] * x[2]));
          } else {
            const double d = c[0] * a[0] + c[1] * a[1] + c[2] * a[2];
            fa += 10 * std::cos(2 * M_PI * d);
            fb -= 10 * std::sin(2 * M_PI * d);
          }
        }
        const double s = std::exp(-0.002 * (h * h + k * k + l * l));
        fa *= s;
        fb *= s;
        const double m = std::hypot(fa, fb);
        if (m < 1e-3) continue;
        r.hkl.push_back({h, k, l, 0, 0, 0});
        r.fo.push_back(float(m));
        r.fc.push_back(0.0f);
        r.sig.push_back(float(0.03 * m + 0.1));
        p.cphi.push_back(float(fa / m));
        p.sphi.push_back(float(fb / m));
      }
  r.nref = int(r.fo.size());
  p.iphs.assign(r.nref, 0);
  p.spare.assign(r.nref, 0.0f);
  rec::tofofc.f000 = cubic ? 96.0f : 20.0f;
  rec::tofofc.fmag = 1.0f;
}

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
  group(n, cubic);
  reflections(cubic ? 40 : 12, cubic);
  fo::symstf();
  fo::setindfindx();
  fo::setindxindx();
  float f0 = fo::getf0();
  mem::initcr0(f0);
  fo::maphkl();
  mem::setf0();
  mem::savenewvalue();
  rec::cnex = {1, 0, 1e-5f, 0.0f};
  mem::setimode(1);
  rec::cdenmodmem.ex = 1e-5f;

  // The anchor: the best transform of the grid, real-to-complex with a
  // MEASURE plan, one forward and one backward.
  const std::size_t nt = std::size_t(n) * n * n;
  float* re = fftwf_alloc_real(nt);
  fftwf_complex* hc = fftwf_alloc_complex(std::size_t(n) * n * (n / 2 + 1));
  fftwf_plan fw = fftwf_plan_dft_r2c_3d(n, n, n, re, hc, FFTW_MEASURE);
  fftwf_plan bw = fftwf_plan_dft_c2r_3d(n, n, n, hc, re, FFTW_MEASURE);
  using clock = std::chrono::steady_clock;
  double tmem = 0, tbare = 0;
  float c2 = 0, rf = 0, rw = 0;
  for (auto _ : st) {
    sink.str("");
    auto t0 = clock::now();
    mem::denmodmem(f0);
    fo::rfct(c2, rf, rw, 0);
    auto t1 = clock::now();
    for (std::size_t i = 0; i < nt; ++i) re[i] = std::sin(0.001f * float(i));
    auto t2 = clock::now();
    fftwf_execute(fw);
    fftwf_execute(bw);
    auto t3 = clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    tmem += a;
    tbare += std::chrono::duration<double>(t3 - t2).count();
    st.SetIterationTime(a);
    mem::restoreoldvalue();
  }
  ssmem::textio::setlisting(nullptr);
  fftwf_destroy_plan(fw);
  fftwf_destroy_plan(bw);
  fftwf_free(re);
  fftwf_free(hc);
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
