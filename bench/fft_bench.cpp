// The grid transforms side by side, one forward and one backward transform
// per repetition, best of the repetitions (the machine is shared: the best
// is the figure least disturbed by other work):
//   split    the complex transform on split arrays (cft1), FFTW_ESTIMATE
//   r2c-E    bare FFTW real-to-complex of the whole grid, FFTW_ESTIMATE
//   r2c-M    the same, FFTW_MEASURE: the anchor of the other benchmarks
//   rfft/1   the program's real transforms (rfftf, rfftb), one thread
//   rfft/2   the same with two threads (must give the same bits)
//   meas/1   rfft with measured plans (what --wisdom gives), one thread
//   meas/2   the same with two threads
// Times in ms. Usage: fft_bench [repetitions]
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "anchor.h"
#include "fourier/fft.h"
#include "numeric/parallel.h"

using namespace ssmem;
using clk = std::chrono::steady_clock;

namespace {

double ms(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void fill(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.001f * float(i)) + 0.5f;
}


}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::vector<std::vector<int>> grids = {
      {64, 64, 64}, {96, 96, 96}, {128, 128, 128}, {144, 144, 144}, {48, 48, 48, 24},
      {45, 45, 45}, {24, 24, 24, 12, 12}, {36, 36, 36, 10}};
  std::printf("%-16s %8s %8s %8s %8s %8s %8s %8s %9s\n", "grid", "split", "r2c-E", "r2c-M",
              "rfft/1", "rfft/2", "meas/1", "meas/2", "1=2 bits");
  for (const auto& n : grids) {
    std::size_t nt = 1;
    for (int v : n) nt *= std::size_t(v);
    const std::int64_t nh = fourier::halfsize(n.data(), int(n.size()));
    float* re = fftwf_alloc_real(nt);
    float* im = fftwf_alloc_real(nt);
    fftwf_complex* hc = fftwf_alloc_complex(nh);
    bench::Anchor est(n, FFTW_ESTIMATE), mea(n);
    double best[7] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
    std::vector<float> out[4];
    for (int r = 0; r < reps; ++r) {
      int ierr = 0;
      fill(re, nt);
      std::fill_n(im, nt, 0.0f);
      auto t0 = clk::now();
      fourier::cft1(re, im, n.data(), int(n.size()), -1, ierr);
      fourier::cft1(re, im, n.data(), int(n.size()), +1, ierr);
      best[0] = std::min(best[0], ms(t0, clk::now()));
      best[1] = std::min(best[1], est.both());
      best[2] = std::min(best[2], mea.both());
    }
    // The program's transforms, estimated then measured plans: each kind
    // planned once before its repetitions.
    for (int m = 0; m < 2; ++m) {
      fourier::setmeasured(m == 1);
      fourier::rfftf(re, reinterpret_cast<float*>(hc), n.data(), int(n.size()));
      fourier::rfftb(reinterpret_cast<float*>(hc), re, n.data(), int(n.size()));
      for (int r = 0; r < reps; ++r)
        for (int th = 1; th <= 2; ++th) {
          numeric::setthreads(th);
          fill(re, nt);
          const auto t0 = clk::now();
          fourier::rfftf(re, reinterpret_cast<float*>(hc), n.data(), int(n.size()));
          fourier::rfftb(reinterpret_cast<float*>(hc), re, n.data(), int(n.size()));
          best[2 + 2 * m + th] = std::min(best[2 + 2 * m + th], ms(t0, clk::now()));
          out[2 * m + th - 1].assign(re, re + nt);
        }
    }
    fourier::setmeasured(false);
    bool same = true;
    for (int m = 0; m < 2; ++m)
      same = same && std::memcmp(out[2 * m].data(), out[2 * m + 1].data(), nt * sizeof(float)) == 0;
    char name[32];
    int len = 0;
    for (std::size_t k = 0; k < n.size(); ++k)
      len += std::snprintf(name + len, sizeof name - len, k ? "x%d" : "%d", n[k]);
    std::printf("%-16s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9s\n", name, best[0], best[1],
                best[2], best[3], best[4], best[5], best[6], same ? "yes" : "NO");
    fftwf_free(re);
    fftwf_free(im);
    fftwf_free(hc);
  }
  return 0;
}
