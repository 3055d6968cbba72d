// The yardstick of the whole-process figures: the best bare FFTW transform
// pair (real-to-complex forward and complex-to-real backward, FFTW_MEASURE
// plan, one thread) of a grid, in CPU milliseconds of this process (the
// whole-process figures are CPU seconds too, so a busy machine moves both
// alike); T is half of it. With -t THREADS, the pair on FFTW's own threads
// in wall time, for the speed-up of two threads against one (-t 1).
// Usage: pair_bench N1 [N2 ...] [-r REPS] [-t THREADS]   (axis 1 fastest)
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double cpums() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

double wallms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> n;
  int reps = 9, threads = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else {
      n.push_back(std::atoi(argv[i]));
    }
  }
  if (n.empty()) {
    std::fprintf(stderr, "usage: pair_bench N1 [N2 ...] [-r REPS] [-t THREADS]\n");
    return 2;
  }
  std::size_t nt = 1;
  for (int v : n) nt *= std::size_t(v);
  const std::size_t nh = nt / std::size_t(n[0]) * std::size_t(n[0] / 2 + 1);
  float* re = fftwf_alloc_real(nt);
  fftwf_complex* hc = fftwf_alloc_complex(nh);
  const std::vector<int> rn(n.rbegin(), n.rend());  // FFTW: slowest first
  if (threads > 0) {
    fftwf_init_threads();
    fftwf_plan_with_nthreads(threads);
  }
  double (*const clock)() = threads > 0 ? wallms : cpums;
  fftwf_plan f = fftwf_plan_dft_r2c(int(rn.size()), rn.data(), re, hc, FFTW_MEASURE);
  fftwf_plan b = fftwf_plan_dft_c2r(int(rn.size()), rn.data(), hc, re, FFTW_MEASURE);
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    for (std::size_t i = 0; i < nt; ++i) re[i] = std::sin(0.001f * float(i)) + 0.5f;
    const double t0 = clock();
    fftwf_execute(f);
    fftwf_execute(b);
    best = std::min(best, clock() - t0);
  }
  if (threads > 0)
    std::printf("bare pair (r2c + c2r, MEASURE, %d thread%s), best of %d: %.3f ms wall\n", threads,
                threads == 1 ? "" : "s", reps, best);
  else
    std::printf("bare pair (r2c + c2r, MEASURE, one thread), best of %d: %.3f ms CPU; T = %.3f ms\n",
                reps, best, best / 2);
  fftwf_destroy_plan(f);
  fftwf_destroy_plan(b);
  fftwf_free(re);
  fftwf_free(hc);
  return 0;
}
