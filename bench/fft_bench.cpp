// The grid transforms side by side, one forward and one backward transform
// per repetition, best of the repetitions (the machine is shared: the best
// is the figure least disturbed by other work). One-thread figures are CPU
// time of the process, two-thread figures wall time; ms.
//   bare-E   bare FFTW pair (r2c + c2r of the whole grid), FFTW_ESTIMATE
//   bare-M   the same, FFTW_MEASURE: the anchor of the other benchmarks
//   bare-M/2 the same on FFTW's own two threads (wall)
//   own/1    the program's real transforms (rfftf, rfftb), default plans
//   own/2    the same with two threads (wall; must give the same bits)
//   whole/1  the program's plan of the whole grid (passes refused)
//   pass/1   the program's passes (forced on every grid, the leading axes
//            of the first pass as a large grid takes them)
//   whole/2, pass/2  the same two on two threads (wall)
//   meas/1   own with measured plans (what --wisdom gives), one thread
//   1=2      one and two threads gave the same bits (own, whole, pass)
//   p=w      the passes gave the bits of the plan of the whole grid
// Usage: fft_bench [repetitions] [N1xN2x... ...]   (axis 1 fastest)
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anchor.h"
#include "fourier/fft.h"
#include "numeric/parallel.h"

using namespace ssmem;
using clk = std::chrono::steady_clock;

namespace {

void fill(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.001f * float(i)) + 0.5f;
}

std::vector<int> parse(const char* s) {
  std::vector<int> n;
  for (const char* p = s; *p != '\0';) {
    char* e = nullptr;
    n.push_back(int(std::strtol(p, &e, 10)));
    p = *e == 'x' ? e + 1 : e;
    if (e == p && *e != '\0') break;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<std::vector<int>> grids;
  for (int i = 1; i < argc; ++i) {
    if (std::strchr(argv[i], 'x') != nullptr)
      grids.push_back(parse(argv[i]));
    else
      reps = std::max(1, std::atoi(argv[i]));
  }
  if (grids.empty())
    grids = {{64, 64, 64},   {96, 96, 96},     {128, 128, 128},    {144, 144, 144},
             {192, 192, 192}, {240, 240, 240}, {256, 256, 256},    {48, 48, 48, 24},
             {32, 32, 32, 16, 16}, {24, 24, 24, 12, 12, 12}};
  std::printf("%-16s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %6s %4s %4s\n", "grid", "bare-E",
              "bare-M", "bare-M/2", "own/1", "own/2", "whole/1", "pass/1", "whole/2", "pass/2",
              "meas/1", "own/M", "1=2", "p=w");
  for (const auto& n : grids) {
    std::size_t nt = 1;
    for (int v : n) nt *= std::size_t(v);
    const int nd = int(n.size());
    const std::int64_t nh = fourier::halfsize(n.data(), nd);
    float* re = fftwf_alloc_real(nt);
    float* hc = reinterpret_cast<float*>(fftwf_alloc_complex(nh));
    bench::Anchor mea(n, FFTW_MEASURE, 1, true), two(n, FFTW_MEASURE, 2);
    fftwf_forget_wisdom();  // as a fresh run plans
    bench::Anchor est(n, FFTW_ESTIMATE, 1, true);
    // The program's variants: default/1, default/2, whole/1, passes/1,
    // measured/1; each planned once before its repetitions.
    struct Variant {
      int rule, threads;
      bool measured;
    };
    const Variant vs[7] = {{0, 1, false},  {0, 2, false}, {-1, 1, false}, {2, 1, false},
                           {-1, 2, false}, {2, 2, false}, {0, 1, true}};
    constexpr int nv = 6;  // the estimated ones
    double best[10];
    std::fill_n(best, 10, 1e30);
    std::vector<float> out[nv];
    auto pair = [&](const Variant& v, bool timeit) {
      fourier::setpassrule(v.rule);
      fourier::setmeasured(v.measured);
      numeric::setthreads(v.threads);
      fill(re, nt);
      const double c0 = bench::cpums();
      const auto t0 = clk::now();
      fourier::rfftf(re, hc, n.data(), nd);
      fourier::rfftb(hc, re, n.data(), nd);
      const double ms = v.threads > 1
                            ? std::chrono::duration<double, std::milli>(clk::now() - t0).count()
                            : bench::cpums() - c0;
      return timeit ? ms : 0.0;
    };
    // Measured plans last: a change between measured and estimated plans
    // empties the plan cache.
    for (int k = 0; k < nv; ++k) {
      pair(vs[k], false);
      out[k].assign(re, re + nt);
    }
    for (int r = 0; r < reps; ++r) {
      best[0] = std::min(best[0], est.both());
      best[1] = std::min(best[1], mea.both());
      best[2] = std::min(best[2], two.both());
      for (int k = 0; k < nv; ++k) best[3 + k] = std::min(best[3 + k], pair(vs[k], true));
    }
    pair(vs[nv], false);
    for (int r = 0; r < reps; ++r) best[3 + nv] = std::min(best[3 + nv], pair(vs[nv], true));
    fourier::setpassrule(0);
    fourier::setmeasured(false);
    numeric::setthreads(1);
    auto equal = [&](int a, int b) {
      return std::memcmp(out[a].data(), out[b].data(), nt * sizeof(float)) == 0;
    };
    const bool same = equal(0, 1) && equal(2, 4) && equal(3, 5);
    const bool pw = equal(2, 3);
    std::string name;
    for (std::size_t k = 0; k < n.size(); ++k) name += (k ? "x" : "") + std::to_string(n[k]);
    std::printf("%-16s", name.c_str());
    for (int k = 0; k < 10; ++k) std::printf(" %8.2f", best[k]);
    std::printf(" %6.2f %4s %4s\n", best[3] / best[1], same ? "yes" : "NO", pw ? "yes" : "no");
    std::fflush(stdout);
    fourier::resetplans();
    fftwf_free(re);
    fftwf_free(hc);
  }
  return 0;
}
