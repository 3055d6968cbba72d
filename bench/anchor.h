// The anchor of every speed figure: the best bare FFTW transform of the same
// grid, real-to-complex with a FFTW_MEASURE plan, one thread, timed in the
// same run as the figure.
#pragma once

#include <fftw3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace ssmem::bench {

// ms of CPU time of the process so far: on a shared machine a one-thread
// figure in CPU time is not lengthened by the time the thread waits for a
// core.
inline double cpums() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

class Anchor {
 public:
  // n: the axis lengths, axis 1 fastest; flags: FFTW's planning rigour
  // (FFTW_ESTIMATE for the comparison with the program's default plans);
  // threads: FFTW's own threads (fftw3f_threads, which every benchmark
  // links); the later plans of the process are left at one thread. cpu:
  // the figures in CPU time of the process instead of wall time.
  explicit Anchor(std::vector<int> n, unsigned flags = FFTW_MEASURE, int threads = 1,
                  bool cpu = false)
      : n_(std::move(n)), cpu_(cpu) {
    for (int v : n_) nt_ *= std::size_t(v);
    re_ = fftwf_alloc_real(nt_);
    hc_ = fftwf_alloc_complex(nt_ / std::size_t(n_[0]) * std::size_t(n_[0] / 2 + 1));
    const std::vector<int> rn(n_.rbegin(), n_.rend());  // FFTW: slowest first
    if (threads > 1) planthreads(threads);
    f_ = fftwf_plan_dft_r2c(int(rn.size()), rn.data(), re_, hc_, flags);
    b_ = fftwf_plan_dft_c2r(int(rn.size()), rn.data(), hc_, re_, flags);
    if (threads > 1) planthreads(1);
  }
  ~Anchor() {
    fftwf_destroy_plan(f_);
    fftwf_destroy_plan(b_);
    fftwf_free(re_);
    fftwf_free(hc_);
  }
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  // ms of one forward and one backward transform ("2T").
  double both() { return time(true); }
  // ms of one forward transform ("T").
  double forward() { return time(false); }
  // The best of reps such pairs.
  double best(int reps) {
    double t = 1e30;
    for (int r = 0; r < reps; ++r) t = std::min(t, both());
    return t;
  }

 private:
  static void planthreads(int threads) {
    static const bool ready = fftwf_init_threads() != 0;
    if (ready) fftwf_plan_with_nthreads(threads);
  }

  double time(bool back) {
    for (std::size_t i = 0; i < nt_; ++i) re_[i] = std::sin(0.001f * float(i)) + 0.5f;
    const double c0 = cpu_ ? cpums() : 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    fftwf_execute(f_);
    if (back) fftwf_execute(b_);
    if (cpu_) return cpums() - c0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
        .count();
  }

  std::vector<int> n_;
  bool cpu_ = false;
  std::size_t nt_ = 1;
  float* re_ = nullptr;
  fftwf_complex* hc_ = nullptr;
  fftwf_plan f_ = nullptr, b_ = nullptr;
};

}  // namespace ssmem::bench
