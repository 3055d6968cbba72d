// The figures of the speed work, measured side by side in one run: each
// repetition times every item once, and the best repetition of each item is
// reported (the machine is shared: the best is the least disturbed figure).
// The anchor of every ratio is the best single-thread FFTW transform of the
// same grid, real-to-complex with a FFTW_MEASURE plan, one forward and one
// backward ("2T").
//   attempt/2T   one MEM attempt (difference map, update, structure
//                factors, R factors), one thread
//   fourier/1T   a whole Fourier synthesis run on 144^3 under Pm-3m (the
//                reflection list to the peak list), one thread, over one
//                transform
//   x2           the same work on two threads, speed-up over one
// Usage: speed_bench [repetitions]
#include <fftw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/maps.h"
#include "fourier/peaks.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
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

// The grid n (3 or 4 axes), P1 or Pm-3m (cubic, 3 axes).
void group(const std::vector<int>& n, bool cubic, int iplot) {
  rec::reset_crystal();
  rec::reset_fourier();
  rec::reset_control();
  rec::reset_mem();
  int k = 1;
  if (cubic) {
    k = ssmem::bench::setcubicrotations();
    rec::sym.icent = 1;
  } else {
    for (int i = 1; i <= 6; ++i) rec::sym.irot[rec::irotidx(i, i, 1, 1)] = 1;
    if (n.size() > 3) {
      // (3+1)-d: a two-fold axis along c and the centre, 4 operators (P1 on
      // this grid has more independent points than the lists hold).
      k = 2;
      for (int i = 1; i <= 6; ++i)
        rec::sym.irot[rec::irotidx(i, i, 2, 1)] = (i == 1 || i == 2) ? -1 : 1;
      rec::sym.icent = 1;
    }
  }
  rec::sym.nsymo = k;
  const int idm = int(n.size());
  rec::cdim.idm = idm;
  rec::cdim.ndm = idm - 3;
  std::int32_t hm[6] = {1, 1, 1, 1, 1, 1};
  for (int i = 0; i < idm; ++i) hm[i] = n[i];
  fo::setng(hm);
  fo::calmm(hm, idm);
  fo::setitt(hm);
  rec::cvol.vol = 1000.0f;
  rec::cplt.iplot = iplot;
}

// Structure factors of two point-like atoms (all their images under the
// group) for one asymmetric part up to hlim (and |m| <= 2 on a fourth axis).
void reflections(int hlim, bool cubic, int idm) {
  const double atoms[2][4] = {{0.1, 0.2, 0.3, 0.1}, {0.35, 0.05, 0.15, 0.3}};
  auto& r = rec::fhkl;
  auto& p = rec::fphs;
  r = {};
  p = {};
  const int mlim = idm > 3 ? 2 : 0;
  for (int h = cubic ? 0 : -hlim; h <= hlim; ++h)
    for (int k = cubic ? 0 : -hlim; k <= (cubic ? h : hlim); ++k)
      for (int l = cubic ? 0 : -hlim; l <= (cubic ? k : hlim); ++l)
        for (int m = -mlim; m <= mlim; ++m) {
          if (h == 0 && k == 0 && l == 0 && m == 0) continue;
          const int c[4] = {h, k, l, m};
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
              double d = c[0] * a[0] + c[1] * a[1] + c[2] * a[2] + c[3] * a[3];
              fa += 10 * std::cos(2 * M_PI * d) / (1 + m * m);
              fb -= 10 * std::sin(2 * M_PI * d) / (1 + m * m);
            }
          }
          const double s = std::exp(-0.002 * (h * h + k * k + l * l));
          fa *= s;
          fb *= s;
          const double mod = std::hypot(fa, fb);
          if (mod < 1e-3) continue;
          r.hkl.push_back({h, k, l, m, 0, 0});
          r.fo.push_back(float(mod));
          r.fc.push_back(0.0f);
          r.sig.push_back(float(0.03 * mod + 0.1));
          p.cphi.push_back(float(fa / mod));
          p.sphi.push_back(float(fb / mod));
        }
  r.nref = int(r.fo.size());
  p.iphs.assign(r.nref, 0);
  p.spare.assign(r.nref, 0.0f);
  rec::tofofc.f000 = cubic ? 96.0f : 20.0f;
  rec::tofofc.fmag = 1.0f;
}

// The anchor: one forward and one backward bare r2c/c2r MEASURE transform.
struct Anchor {
  std::vector<int> n;
  std::size_t nt = 1;
  float* re = nullptr;
  fftwf_complex* hc = nullptr;
  fftwf_plan f = nullptr, b = nullptr;
  explicit Anchor(std::vector<int> dims) : n(std::move(dims)) {
    for (int v : n) nt *= std::size_t(v);
    re = fftwf_alloc_real(nt);
    hc = fftwf_alloc_complex(nt / n[0] * (n[0] / 2 + 1));
    std::vector<int> rn(n.rbegin(), n.rend());
    f = fftwf_plan_dft_r2c(int(rn.size()), rn.data(), re, hc, FFTW_MEASURE);
    b = fftwf_plan_dft_c2r(int(rn.size()), rn.data(), hc, re, FFTW_MEASURE);
  }
  ~Anchor() {
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(b);
    fftwf_free(re);
    fftwf_free(hc);
  }
  double run() {
    for (std::size_t i = 0; i < nt; ++i) re[i] = std::sin(0.001f * float(i)) + 0.5f;
    const auto t = clk::now();
    fftwf_execute(f);
    fftwf_execute(b);
    return since(t);
  }
};

// One MEM case set up once; attempt() times one attempt and undoes it.
struct MemCase {
  std::vector<int> n;
  bool cubic = false;
  int hlim = 0;
  std::ostringstream sink;
  float f0 = 0;
  void setup() {
    ssmem::textio::setlisting(&sink);
    group(n, cubic, 4);
    reflections(hlim, cubic, int(n.size()));
    fo::symstf();
    fo::setindfindx();
    fo::setindxindx();
    f0 = fo::getf0();
    mem::initcr0(f0);
    fo::maphkl();
    mem::setf0();
    mem::savenewvalue();
    rec::cnex = {1, 0, 1e-5f, 0.0f};
    mem::setimode(1);
    rec::cdenmodmem.ex = 1e-5f;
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
  group({144, 144, 144}, true, 2);
  reflections(40, true, 3);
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

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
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
  std::printf("%-14s %8s %10s %10s %8s %10s %6s\n", "case", "2T", "attempt/1", "attempt/2",
              "/2T", "x2", "nind");
  for (const Item& c : cases) {
    Anchor anchor(c.n);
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
    double a = 1e30, t1 = 1e30, t2 = 1e30;
    for (int r = 0; r < reps; ++r) {
      a = std::min(a, anchor.run());
      ssmem::numeric::setthreads(1);
      t1 = std::min(t1, m.attempt());
      ssmem::numeric::setthreads(2);
      t2 = std::min(t2, m.attempt());
    }
    std::printf("%-14s %8.2f %10.2f %10.2f %8.2f %10.2f %6d\n", c.name, a, t1, t2, t1 / a, t1 / t2,
                rec::cnind.nind);
  }
  {
    Anchor anchor({144, 144, 144});
    double a = 1e30, f1 = 1e30, f2 = 1e30;
    for (int r = 0; r < reps; ++r) {
      a = std::min(a, anchor.run());
      ssmem::numeric::setthreads(1);
      f1 = std::min(f1, fourierrun());
      ssmem::numeric::setthreads(2);
      f2 = std::min(f2, fourierrun());
    }
    std::printf("fourier 144^3 Pm-3m: T %.2f ms (half of 2T), run/1 %.2f ms = %.2f T, run/2 %.2f ms, x2 %.2f\n",
                a / 2, f1, f1 / (a / 2), f2, f1 / f2);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak resident memory of this benchmark process: %.1f MiB\n", u.ru_maxrss / 1024.0);
  return 0;
}
