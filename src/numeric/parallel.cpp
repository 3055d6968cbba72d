#include "numeric/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ssmem::numeric {

namespace {

// Set while a thread runs a block: a parallel call from inside a block runs
// its blocks in that thread.
thread_local bool inside = false;

// A fixed crew of workers, started on first use and kept for the run. Each
// parallel call is one job: workers and caller take block numbers from a
// shared counter until none is left.
class Pool {
 public:
  ~Pool() { stop(); }

  void setsize(int n) {
    if (n < 1) n = 1;
    if (n == size_) return;
    stop();
    size_ = n;
    done_ = false;
    for (int i = 1; i < n; ++i) workers_.emplace_back([this] { work(); });
  }
  int size() const { return size_; }

  void run(std::int64_t nblocks, const std::function<void(std::int64_t)>& body) {
    if (nblocks <= 0) return;
    if (size_ <= 1 || nblocks == 1 || inside) {
      for (std::int64_t b = 0; b < nblocks; ++b) body(b);
      return;
    }
    std::lock_guard<std::mutex> one(job_);  // one job at a time
    {
      std::lock_guard<std::mutex> lk(m_);
      body_ = &body;
      nblocks_ = nblocks;
      next_.store(0);
      active_.store(static_cast<int>(workers_.size()));
      error_ = nullptr;
      generation_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_all();
    take();
    // The workers end their last blocks about when the caller does: a
    // short spin saves a sleep and a wake-up per job.
    spin([this] { return active_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lk(m_);
    idle_.wait(lk, [this] { return active_.load(std::memory_order_acquire) == 0; });
    body_ = nullptr;
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void take() {
    for (;;) {
      const std::int64_t b = next_.fetch_add(1);
      if (b >= nblocks_) return;
      try {
        inside = true;
        (*body_)(b);
        inside = false;
      } catch (...) {
        inside = false;
        std::lock_guard<std::mutex> lk(m_);
        if (!error_) error_ = std::current_exception();
        next_.store(nblocks_);
      }
    }
  }

  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      // Jobs come in quick succession within a stage (the passes of a
      // transform, the loops of an attempt): spin a little before sleeping.
      spin([&] { return generation_.load(std::memory_order_acquire) != seen; });
      {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return done_ || generation_.load() != seen; });
        if (done_) return;
        seen = generation_.load();
      }
      take();
      if (active_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lk(m_);
        idle_.notify_one();
      }
    }
  }

  // Polls ready() for up to about 50 microseconds.
  template <class Ready>
  static void spin(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (ready()) return;
        pause();
      }
      if (std::chrono::steady_clock::now() >= until) return;
    }
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    size_ = 1;
  }

  std::vector<std::thread> workers_;
  int size_ = 1;
  std::mutex job_, m_;
  std::condition_variable cv_, idle_;
  bool done_ = false;
  std::atomic<std::uint64_t> generation_{0};
  const std::function<void(std::int64_t)>* body_ = nullptr;
  std::int64_t nblocks_ = 0;
  std::atomic<std::int64_t> next_{0};
  std::atomic<int> active_{0};
  std::exception_ptr error_;
};

Pool& pool() {
  static Pool p;
  return p;
}

int wanted = 0;

int resolve(int n) {
  if (n > 0) return n;
  const unsigned hc = std::thread::hardware_concurrency();
  return hc == 0 ? 1 : static_cast<int>(hc);
}

}  // namespace

void setthreads(int n) { wanted = n; }

int getthreads() { return resolve(wanted); }

void parallel(std::int64_t nblocks, const std::function<void(std::int64_t)>& body) {
  Pool& p = pool();
  const int n = resolve(wanted);
  if (p.size() != n) p.setsize(n);
  p.run(nblocks, body);
}

void parallelrange(std::int64_t n, std::int64_t grain,
                   const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (n <= 0) return;
  if (grain < 1) grain = 1;
  const std::int64_t nb = (n + grain - 1) / grain;
  parallel(nb, [&](std::int64_t b) { body(b * grain, std::min(n, (b + 1) * grain)); });
}

namespace {
constexpr std::int64_t copygrain = 1 << 16;
}

void parallelcopy(const float* src, float* dst, std::int64_t n) {
  parallelrange(n, copygrain, [&](std::int64_t a, std::int64_t b) { std::copy(src + a, src + b, dst + a); });
}

bool parallelequal(const std::int32_t* a, const std::int32_t* b, std::int64_t n) {
  std::atomic<bool> same{true};
  parallelrange(n, copygrain, [&](std::int64_t i, std::int64_t j) {
    if (same.load(std::memory_order_relaxed) && !std::equal(a + i, a + j, b + i)) same.store(false);
  });
  return same.load();
}

}  // namespace ssmem::numeric
