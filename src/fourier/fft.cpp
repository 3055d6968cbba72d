#include "fourier/fft.h"

#include <fftw3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "control/notes.h"
#include "control/reader.h"
#include "fourier/gridfit.h"
#include "numeric/parallel.h"

namespace ssmem::fourier {

namespace {

constexpr std::int32_t maxf = 23;   // largest factor the transform accepts
constexpr std::int32_t maxp = 209;  // square-free product less 1

// Every plan of the program lives here, found by what it transforms: the
// kind, the lengths and strides, and the alignment of the arrays (a plan
// made for one alignment may not be run on another). By default only
// FFTW_ESTIMATE plans are made: the algorithm, and so the rounding, is
// chosen from the layout alone, the same in every run on every machine with
// this FFTW. Measured plans are chosen by timing, so a run repeats its
// rounding only through the wisdom that records them.
using PlanKey = std::vector<std::int64_t>;

bool measured = false;
unsigned rigour() { return measured ? FFTW_MEASURE : FFTW_ESTIMATE; }

struct PlanCache {
  std::map<PlanKey, fftwf_plan> map;
  void clear() {
    for (auto& [k, p] : map) fftwf_destroy_plan(p);
    map.clear();
  }
  ~PlanCache() {
    clear();
    fftwf_cleanup_threads();  // FFTW's tables, its threads' with them
  }
};

PlanCache& cache() {
  static PlanCache c;
  return c;
}

// FFTW's planner (making, destroying plans, wisdom) is not thread-safe, its
// execution is: every call into the planner, and the cache, hold this lock,
// so that transforms of two callers of the library in one process may plan
// at the same time.
void runjobs(void* (*work)(char*), char* jobdata, std::size_t elsize, int njobs, void*);

// Before any other call into FFTW: the threaded plans' solvers are then
// registered in the same order in every process, which wisdom depends on,
// and their jobs go to the workers.
bool threadsready() {
  if (fftwf_init_threads() == 0) return false;
  fftwf_threads_set_callback(runjobs, nullptr);
  return true;
}

std::mutex& plannerlock() {
  static std::mutex m;
  static const bool ready = threadsready();
  if (!ready) control::quit("no transform plan for this grid");
  return m;
}

// Transforms under way in this process (callers of the library may run
// several at once): each counts itself before it looks up a plan.
std::atomic<int> inflight{0};
struct InFlight {
  InFlight() { ++inflight; }
  ~InFlight() { --inflight; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// Plans of arrays that no longer exist are never found again: the cache is
// emptied when it grows past any real run's needs, before a plan is looked
// up, and only while no other transform is under way (it may hold a plan
// of the cache).
void makeroom() {
  const std::lock_guard<std::mutex> hold(plannerlock());
  if (cache().map.size() >= 256 && inflight.load() <= 1) cache().clear();
}

// The one lookup: the cached plan for key, or a new one from make.
template <class Make>
fftwf_plan getplan(const PlanKey& key, Make make) {
  const std::lock_guard<std::mutex> hold(plannerlock());
  auto& m = cache().map;
  auto it = m.find(key);
  if (it != m.end()) return it->second;
  // FFTW lets wisdom of measured plans (the process may have made some)
  // decide estimated ones too; an estimated plan must follow from the
  // layout alone.
  if (!measured) fftwf_forget_wisdom();
  fftwf_plan p = make();
  if (p == nullptr) control::quit("no transform plan for this grid");
  m.emplace(key, p);
  return p;
}

[[noreturn]] void boundsexceeded(std::int32_t& isn) {
  isn = 0;
  control::quit("array bounds exceeded within subroutine fft");
}

std::int64_t align(const void* p) {
  return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p)));
}

// Measuring a plan runs transforms on the arrays it is made for, so a
// measured plan is made on scratch arrays aligned like the real ones and
// the data are never touched. Nothing is allocated for estimated plans.
class Scratch {
 public:
  explicit Scratch(std::int64_t floats) {
    if (!measured) return;
    const std::size_t bytes = (static_cast<std::size_t>(floats) * sizeof(float) + 64 + 63) / 64 * 64;
    base_ = static_cast<float*>(std::aligned_alloc(64, bytes));
    if (base_ == nullptr) throw std::bad_alloc();
  }
  ~Scratch() { std::free(base_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  template <class T>
  T* like(T* p) const {
    if (base_ == nullptr) return p;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base_) + align(p));
  }

 private:
  float* base_ = nullptr;
};

// FFTW computes exp(-...) on (re, im); exchanging the parts gives exp(+...).
fftwf_plan splitplan(int rank, const fftwf_iodim* dims, int hrank, const fftwf_iodim* hdims,
                     float* re, float* im, int isn) {
  if (isn < 0)
    return fftwf_plan_guru_split_dft(rank, dims, hrank, hdims, re, im, re, im, FFTW_ESTIMATE);
  return fftwf_plan_guru_split_dft(rank, dims, hrank, hdims, im, re, im, re, FFTW_ESTIMATE);
}

void execsplit(fftwf_plan p, float* re, float* im, int isn) {
  if (isn < 0)
    fftwf_execute_split_dft(p, re, im, re, im);
  else
    fftwf_execute_split_dft(p, im, re, im, re);
}

// The split transform of one axis (rank 1, loops given) or of all axes.
void splitdft(float* re, float* im, int rank, const fftwf_iodim* dims, int hrank,
              const fftwf_iodim* hdims, int isn) {
  makeroom();
  PlanKey key{0, isn, rank, hrank, align(re), align(im), im - re};
  for (int k = 0; k < rank; ++k) key.insert(key.end(), {dims[k].n, dims[k].is, dims[k].os});
  for (int k = 0; k < hrank; ++k) key.insert(key.end(), {hdims[k].n, hdims[k].is, hdims[k].os});
  fftwf_plan p = getplan(key, [&] { return splitplan(rank, dims, hrank, hdims, re, im, isn); });
  execsplit(p, re, im, isn);
}

// The real transforms are one FFTW plan of the whole grid each, made for a
// fixed number of jobs whatever the number of threads: FFTW cuts the
// transform into those jobs (the same cut for any thread count) and the
// workers take them, so a value is computed the same way whichever thread
// takes its job. FFTW's own loops split this way scale on two cores as the
// bare transform does, which blocks of 1-d plans did not.
constexpr int kjobs = 8;

void runjobs(void* (*work)(char*), char* jobdata, std::size_t elsize, int njobs, void*) {
  numeric::parallel(njobs, [&](std::int64_t k) { work(jobdata + elsize * std::size_t(k)); });
}

struct Grid {
  std::int64_t n[8];
  int nd;
  std::int64_t n1h, rows, nh;
};

Grid gridof(const std::int32_t* n, std::int32_t nd) {
  Grid g{};
  g.nd = nd;
  g.rows = 1;
  for (int k = 0; k < nd; ++k) {
    g.n[k] = n[k];
    if (k > 0) g.rows *= n[k];
  }
  g.n1h = n[0] / 2 + 1;
  g.nh = g.n1h * g.rows;
  return g;
}

// Every axis length before the data are touched. The listing keeps its one
// line; the standard error says which axis, and what would do.
void checklengths(const std::int32_t* n, std::int32_t nd, std::int32_t& isn) {
  for (std::int32_t k = 0; k < nd; ++k) {
    if (n[k] >= 2 && !fftlenok(n[k])) {
      std::int32_t below = 0, above = 0;
      fftnear(n[k], below, above);
      control::note("hmax= " + std::to_string(n[k]) + " on axis " + std::to_string(k + 1) +
                    " is a length the transform cannot take: use " + std::to_string(below) +
                    " or " + std::to_string(above));
      boundsexceeded(isn);
    }
  }
}
void checklengths(const std::int32_t* n, std::int32_t nd) {
  std::int32_t isn = 1;
  checklengths(n, nd, isn);
}

// The plan of the whole grid: r2c (kind 1), c2r (2), or, with axis 1 of
// length 1, the complex transform of the other axes in place (3 and 4 by
// sign). FFTW wants the slowest axis first; other axes of length 1 drop out.
fftwf_plan gridplan(int kind, const Grid& g, float* re, fftwf_complex* hc) {
  int dims[8];
  int rank = 0;
  for (int k = g.nd - 1; k >= 1; --k)
    if (g.n[k] > 1) dims[rank++] = static_cast<int>(g.n[k]);
  if (kind <= 2) dims[rank++] = static_cast<int>(g.n[0]);
  PlanKey key{4, kind, align(re), align(hc)};
  key.insert(key.end(), dims, dims + rank);
  makeroom();
  return getplan(key, [&]() -> fftwf_plan {
    fftwf_plan_with_nthreads(kjobs);
    const Scratch sx(kind <= 2 ? g.n[0] * g.rows : 0), sy(2 * g.nh);
    float* px = sx.like(re);
    fftwf_complex* py = sy.like(hc);
    fftwf_plan p = nullptr;
    if (kind == 1) {
      p = fftwf_plan_dft_r2c(rank, dims, px, py, rigour());
    } else if (kind == 2) {
      p = fftwf_plan_dft_c2r(rank, dims, py, px, rigour());
    } else {
      p = fftwf_plan_dft(rank, dims, py, py, kind == 3 ? FFTW_FORWARD : FFTW_BACKWARD, rigour());
    }
    fftwf_plan_with_nthreads(1);
    return p;
  });
}

// The real transform of a large grid as passes planned one by one: the
// leading axes (axis 1 alone, or with the next ones while a slab of them
// stays near the cache) as real transforms of blocks of slabs, then each
// other axis as complex transforms of tiles of 16 contiguous columns of the
// half spectrum, each tile copied into a buffer, transformed and copied
// back. One plan of the whole grid loops over single columns of the slow
// axes; at a power-of-two stride their elements fall into a few cache sets
// and each line is read again for every column it holds (256^3: five times
// the measured transform). In a tile the columns lie side by side, which
// the SIMD codelets take two or four at once. A slab of several axes saves
// a pass over the grid for each axis it holds (48^3 x 24: the three axes of
// 48 in one pass, a sixth less than row by row; 64^3 x 32 a tenth). The
// values are often those of the plan of the whole grid, bit for bit (144^3,
// 48^3 x 24, 64^3 x 32), else they differ in the last bits (256^3); every
// block is fixed by the grid, so they are the same for any number of
// threads.
int passrule = 0;  // tests: > 0 every grid in passes, < 0 none

constexpr std::int64_t tilecols = 16;          // columns of a tile (complex values)
constexpr std::int64_t blockfloats = 32768;    // reals of the leading axes per block
constexpr std::int64_t slabpoints = 1 << 18;   // the most points of a slab of several axes

bool inpasses(const Grid& g) {
  if (measured || g.n[0] < 2 || g.nd < 2) return false;
  if (passrule != 0) return passrule > 0;
  // Beyond 2^21 points (8 MiB of reals, more than the caches hold) the
  // passes are as fast or faster (144^3 by 10 %, 128^2 x 256 three times,
  // 256^3 four times, 48^3 x 24 by a quarter); within it the plan of the
  // whole grid is as fast and keeps its rounding. Each axis is one more
  // pass over the grid: with five or six axes (32^3 x 16^2, 24^3 x 12^3)
  // the passes cost more than the plan of the whole grid.
  int axes = 0;
  for (int k = 0; k < g.nd; ++k) axes += g.n[k] > 1 ? 1 : 0;
  return axes <= 4 && g.n[0] * g.rows > (std::int64_t(1) << 21);
}

// The axes of the first pass: axis 1 and the next ones while their slab
// has at most slabpoints points and an axis of more than one point is left
// for the tiles, when that makes three axes or more (48^3 and 64^3 of a
// (3+1)-D grid); a plane of two (144^2) was no faster than rows, which keep
// the rounding of the plan of the whole grid. Tests (a pass rule of 1) may
// keep it to axis 1.
int leadaxes(const Grid& g) {
  int last = 0;
  for (int k = 1; k < g.nd; ++k)
    if (g.n[k] > 1) last = k;
  int m = 1;
  std::int64_t points = g.n[0];
  while (m < last && points * g.n[m] <= slabpoints) points *= g.n[m++];
  return m >= 3 && passrule != 1 ? m : 1;
}

// r2c (kind 1) or c2r (2) of sb slabs of the first m axes.
fftwf_plan slabplan(int kind, const Grid& g, int m, std::int64_t sb, float* re,
                    fftwf_complex* hc) {
  PlanKey key{5, kind, m, sb, align(re), align(hc)};
  key.insert(key.end(), g.n, g.n + m);
  return getplan(key, [&]() -> fftwf_plan {
    // FFTW wants the slowest axis first; reals and half spectrum have
    // strides of their own.
    fftwf_iodim d[8];
    std::int64_t rs = 1, cs = 1;
    for (int k = 0; k < m; ++k) {
      fftwf_iodim& e = d[m - 1 - k];
      e.n = static_cast<int>(g.n[k]);
      e.is = static_cast<int>(kind == 1 ? rs : cs);
      e.os = static_cast<int>(kind == 1 ? cs : rs);
      rs *= g.n[k];
      cs *= k == 0 ? g.n1h : g.n[k];
    }
    const fftwf_iodim h{static_cast<int>(sb), static_cast<int>(kind == 1 ? rs : cs),
                        static_cast<int>(kind == 1 ? cs : rs)};
    if (kind == 1) return fftwf_plan_guru_dft_r2c(m, d, 1, &h, re, hc, FFTW_ESTIMATE);
    return fftwf_plan_guru_dft_c2r(m, d, 1, &h, hc, re, FFTW_ESTIMATE);
  });
}

fftwf_complex* tilebuffer(std::int64_t size);

// With rows, the reals of each block are not read from re but written by
// rows into the worker's buffer, then transformed from there (r2c only).
// With re null (c2r only), the map in place of the half spectrum, its rows
// of axis 1 where those of the half spectrum began (2 n1h floats apart):
// each block goes out to the worker's buffer by the same plan and comes
// back as rows of reals in its own rows, so that any worker may take any
// block.
void slabpass(int kind, const Grid& g, int m, float* re, fftwf_complex* hc,
              const RowSource* rows = nullptr) {
  std::int64_t rs = 1, cs = 1;
  for (int k = 0; k < m; ++k) {
    rs *= g.n[k];
    cs *= k == 0 ? g.n1h : g.n[k];
  }
  const std::int64_t slabs = g.n[0] * g.rows / rs;
  // Every block starts as aligned as the arrays do (a plan runs only on
  // arrays aligned as those it was made for): a multiple of 16 rows, or of
  // the slabs that make a multiple of 16 reals and of 8 complex values.
  const std::int64_t q =
      m == 1 ? 16 : std::lcm(16 / std::gcd(rs, std::int64_t(16)), 8 / std::gcd(cs, std::int64_t(8)));
  const std::int64_t sb = std::max(q, blockfloats / rs / q * q);
  const std::int64_t nb = (slabs + sb - 1) / sb, last = slabs - (nb - 1) * sb;
  // A block given by rows: in a buffer as aligned as FFTW allocates, which
  // finds the plans of arrays so aligned.
  const std::int64_t bufsize = (sb * rs + 1) / 2;
  const bool inplace = kind == 2 && re == nullptr;
  if (rows != nullptr || inplace) re = reinterpret_cast<float*>(tilebuffer(bufsize));
  makeroom();
  const fftwf_plan full = nb > 1 ? slabplan(kind, g, m, sb, re, hc) : nullptr;
  const fftwf_plan tail = slabplan(kind, g, m, last, re, hc);
  numeric::parallel(nb, [&](std::int64_t b) {
    float* x = re + b * sb * rs;
    fftwf_complex* y = hc + b * sb * cs;
    const fftwf_plan p = b + 1 < nb ? full : tail;
    if (rows != nullptr) {
      x = reinterpret_cast<float*>(tilebuffer(bufsize));
      const std::int64_t r0 = b * sb * rs / g.n[0];
      (*rows)(r0, r0 + (b + 1 < nb ? sb : last) * rs / g.n[0], x);
    }
    if (inplace) {
      x = reinterpret_cast<float*>(tilebuffer(bufsize));
      fftwf_execute_dft_c2r(p, y, x);
      float* out = reinterpret_cast<float*>(y);
      const std::int64_t nr = (b + 1 < nb ? sb : last) * (rs / g.n[0]);
      const std::size_t bytes = static_cast<std::size_t>(g.n[0]) * sizeof(float);
      for (std::int64_t r = 0; r < nr; ++r) std::memcpy(out + 2 * g.n1h * r, x + g.n[0] * r, bytes);
      return;
    }
    if (kind == 1)
      fftwf_execute_dft_r2c(p, x, y);
    else
      fftwf_execute_dft_c2r(p, y, x);
  });
}

// Complex transforms of w columns of length n, w apart, in place on a
// tile buffer.
fftwf_plan tileplan(std::int64_t n, std::int64_t w, int sign, fftwf_complex* buf) {
  PlanKey key{6, sign, n, w, align(buf)};
  return getplan(key, [&] {
    const fftwf_iodim d{static_cast<int>(n), static_cast<int>(w), static_cast<int>(w)};
    const fftwf_iodim h{static_cast<int>(w), 1, 1};
    return fftwf_plan_guru_dft(1, &d, 1, &h, buf, buf, sign, FFTW_ESTIMATE);
  });
}

// Each worker's buffer for the tiles and for the blocks of a grid given by
// rows or transformed in place, aligned as FFTW allocates (their plans are made for that
// alignment).
fftwf_complex* tilebuffer(std::int64_t size) {
  struct Buffer {
    fftwf_complex* p = nullptr;
    std::int64_t size = 0;
    ~Buffer() { fftwf_free(p); }
  };
  thread_local Buffer b;
  if (b.size < size) {
    fftwf_free(b.p);
    b.p = fftwf_alloc_complex(static_cast<std::size_t>(size));
    if (b.p == nullptr) throw std::bad_alloc();
    b.size = size;
  }
  return b.p;
}

// Axis k (0-based, k >= 1) of the half spectrum: s columns of n values s
// apart for each value of the slower indices, in tiles of w columns.
void axispass(const Grid& g, fftwf_complex* hc, int k, int sign) {
  const std::int64_t n = g.n[k];
  if (n < 2) return;
  std::int64_t s = g.n1h;
  for (int j = 1; j < k; ++j) s *= g.n[j];
  const std::int64_t outer = g.nh / (s * n);
  const std::int64_t w = std::min(tilecols, s), tiles = (s + w - 1) / w, wl = s - (tiles - 1) * w;
  makeroom();
  const fftwf_plan full = tileplan(n, w, sign, tilebuffer(n * w));
  const fftwf_plan last = tileplan(n, wl, sign, tilebuffer(n * w));
  // Blocks of whole tiles of about 32k values.
  const std::int64_t per = std::max<std::int64_t>(1, 32768 / (n * w));
  const std::int64_t all = outer * tiles;
  numeric::parallel((all + per - 1) / per, [&](std::int64_t b) {
    fftwf_complex* buf = tilebuffer(n * w);
    for (std::int64_t t = b * per; t < std::min(all, (b + 1) * per); ++t) {
      const std::int64_t o = t / tiles, c = t % tiles;
      const std::int64_t cw = c + 1 == tiles ? wl : w;
      fftwf_complex* x = hc + o * s * n + c * w;
      const std::size_t bytes = static_cast<std::size_t>(cw) * sizeof(fftwf_complex);
      for (std::int64_t j = 0; j < n; ++j) std::memcpy(buf + j * cw, x + j * s, bytes);
      fftwf_execute_dft(cw == w ? full : last, buf, buf);
      for (std::int64_t j = 0; j < n; ++j) std::memcpy(x + j * s, buf + j * cw, bytes);
    }
  });
}

void passesforward(const Grid& g, float* re, fftwf_complex* hc, const RowSource* rows = nullptr) {
  const int m = leadaxes(g);
  slabpass(1, g, m, re, hc, rows);
  for (int k = m; k < g.nd; ++k) axispass(g, hc, k, FFTW_FORWARD);
}

void passesbackward(const Grid& g, fftwf_complex* hc, float* re) {
  const int m = leadaxes(g);
  for (int k = g.nd - 1; k >= m; --k) axispass(g, hc, k, FFTW_BACKWARD);
  slabpass(2, g, m, re, hc);
}

}  // namespace

void setpassrule(int rule) { passrule = rule; }

bool fftlenok(std::int32_t n) {
  if (n < 2) return true;
  // Factor as the mixed-radix algorithm does: square factors (4 for each
  // 16, odd j for each j^2), then the square-free rest.
  std::int32_t fac[64];
  int m = 0;
  std::int32_t k = n;
  while (k % 16 == 0) {
    fac[m++] = 4;
    k /= 16;
  }
  for (std::int64_t j = 3; j * j <= k; j += 2) {
    while (k % (j * j) == 0) {
      fac[m++] = static_cast<std::int32_t>(j);
      k = static_cast<std::int32_t>(k / (j * j));
    }
  }
  int kt;
  if (k <= 4) {
    kt = m;
    if (k != 1) fac[m++] = k;
  } else {
    if (k % 4 == 0) {
      fac[m++] = 2;
      k /= 4;
    }
    kt = m;
    for (std::int32_t j = 2; j <= k; j = ((j + 1) / 2) * 2 + 1) {
      if (j > maxf) return false;  // what is left has a factor above 23
      while (k % j == 0) {
        fac[m++] = j;
        k /= j;
      }
    }
  }
  std::int64_t prod = 1;
  for (int i = 0; i < m; ++i) {
    if (fac[i] > maxf) return false;
    if (i >= kt) prod *= fac[i];
  }
  return prod - 1 <= maxp;
}

void fft(float* re, float* im, std::int32_t ntot, std::int32_t n, std::int32_t nspan,
         std::int32_t& isn) {
  const InFlight counted;
  if (n < 2) return;
  if (!fftlenok(n)) boundsexceeded(isn);
  if (isn == 0 || ntot < 1 || nspan < n || nspan % n != 0 || ntot % nspan != 0) return;
  const int sign = isn > 0 ? 1 : -1;
  const std::int32_t stride = nspan / n;
  fftwf_iodim dim{n, stride, stride};
  fftwf_iodim loops[2] = {{ntot / nspan, nspan, nspan}, {stride, 1, 1}};
  splitdft(re, im, 1, &dim, 2, loops, sign);
}

void cft1(float* re, float* im, const std::int32_t* n, std::int32_t nd, std::int32_t isn,
          std::int32_t& ierr) {
  const InFlight counted;
  if (nd < 1) {
    ierr = 30000;
    return;
  }
  ierr = 0;
  std::int32_t ntot = 1;
  for (std::int32_t k = 0; k < nd; ++k) ntot *= n[k];
  checklengths(n, nd, isn);
  if (nd > 8) {  // beyond any grid of the program: one axis at a time
    std::int32_t nspan = 1;
    for (std::int32_t k = 0; k < nd; ++k) {
      nspan *= n[k];
      fft(re, im, ntot, n[k], nspan, isn);
    }
    return;
  }
  if (isn == 0 || ntot < 2) return;
  // FFTW wants the slowest axis first; axes of length 1 drop out.
  fftwf_iodim dims[8];
  int rank = 0;
  std::int32_t stride = ntot;
  for (std::int32_t k = nd - 1; k >= 0; --k) {
    stride /= n[k];
    if (n[k] > 1) dims[rank++] = fftwf_iodim{n[k], stride, stride};
  }
  splitdft(re, im, rank, dims, 0, nullptr, isn > 0 ? 1 : -1);
}

std::int64_t halfsize(const std::int32_t* n, std::int32_t nd) {
  if (nd < 1) return 0;
  return gridof(n, nd).nh;
}

void rfftf(const float* re, float* hc, const std::int32_t* n, std::int32_t nd) {
  const InFlight counted;
  if (nd < 1) return;
  checklengths(n, nd);
  const Grid g = gridof(n, nd);
  auto* c = reinterpret_cast<fftwf_complex*>(hc);
  float* x = const_cast<float*>(re);  // r2c keeps its input
  if (inpasses(g)) {
    passesforward(g, x, c);
    return;
  }
  if (g.n[0] >= 2) {
    fftwf_execute_dft_r2c(gridplan(1, g, x, c), x, c);
    return;
  }
  // A real axis 1 of length 1: the rows are the values.
  for (std::int64_t r = 0; r < g.rows; ++r) c[r][0] = re[r], c[r][1] = 0.0f;
  if (g.rows > 1) fftwf_execute_dft(gridplan(3, g, x, c), c, c);
}

bool rfftfrows(const RowSource& rows, float* hc, const std::int32_t* n, std::int32_t nd) {
  const InFlight counted;
  if (nd < 1) return false;
  checklengths(n, nd);
  const Grid g = gridof(n, nd);
  if (!inpasses(g)) return false;
  passesforward(g, nullptr, reinterpret_cast<fftwf_complex*>(hc), &rows);
  return true;
}

void rfftb(float* hc, float* re, const std::int32_t* n, std::int32_t nd) {
  const InFlight counted;
  if (nd < 1) return;
  checklengths(n, nd);
  const Grid g = gridof(n, nd);
  auto* c = reinterpret_cast<fftwf_complex*>(hc);
  if (inpasses(g)) {
    passesbackward(g, c, re);
    return;
  }
  if (g.n[0] >= 2) {
    fftwf_execute_dft_c2r(gridplan(2, g, re, c), c, re);
    return;
  }
  if (g.rows > 1) fftwf_execute_dft(gridplan(4, g, re, c), c, c);
  for (std::int64_t r = 0; r < g.rows; ++r) re[r] = c[r][0];
}

void rfftbinplace(float* hc, const std::int32_t* n, std::int32_t nd) {
  if (nd < 1) return;
  checklengths(n, nd);
  const Grid g = gridof(n, nd);
  auto* c = reinterpret_cast<fftwf_complex*>(hc);
  if (g.n[0] < 2) {
    // The real part of each value is its row's one real already.
    if (g.rows > 1) fftwf_execute_dft(gridplan(4, g, hc, c), c, c);
    return;
  }
  if (inpasses(g)) {
    passesbackward(g, c, nullptr);
    return;
  }
  // A grid within the caches: rfftb's plan of the whole grid, through a
  // map of its own.
  std::vector<float> map(static_cast<std::size_t>(g.n[0] * g.rows));
  fftwf_execute_dft_c2r(gridplan(2, g, map.data(), c), c, map.data());
  const std::size_t bytes = static_cast<std::size_t>(g.n[0]) * sizeof(float);
  for (std::int64_t r = 0; r < g.rows; ++r)
    std::memcpy(hc + 2 * g.n1h * r, map.data() + g.n[0] * r, bytes);
}

void resetplans() {
  const std::lock_guard<std::mutex> hold(plannerlock());
  cache().clear();
}

namespace {
// The wisdom as read, to write the file only when the run added to it.
std::string wisdomread;

std::string exported() {
  const std::lock_guard<std::mutex> hold(plannerlock());
  char* w = fftwf_export_wisdom_to_string();
  if (w == nullptr) return {};
  std::string s(w);
  std::free(w);
  return s;
}
}  // namespace

void setmeasured(bool on) {
  const std::lock_guard<std::mutex> hold(plannerlock());
  if (on == measured) return;
  cache().clear();
  measured = on;
}

bool importwisdom(const std::string& file, std::string& message) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) {
      wisdomread = exported();
      return true;  // a new file: made when the run ends
    }
    message = "can't read the wisdom file " + file + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    message = "can't read the wisdom file " + file;
    return false;
  }
  bool imported = true;
  if (!text.empty()) {
    const std::lock_guard<std::mutex> hold(plannerlock());
    imported = fftwf_import_wisdom_from_string(text.c_str()) != 0;
  }
  if (!imported) {
    message = file + " is not FFTW wisdom of this program's FFTW (single precision)";
    return false;
  }
  wisdomread = exported();
  return true;
}

bool exportwisdom(const std::string& file, bool& written) {
  written = false;
  const std::string w = exported();
  if (w == wisdomread) return true;
  // A new file beside the old, renamed over it: a run stopped on the way
  // or a second run writing at the same time never leaves half a file.
  std::string tmp = file + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    std::remove(tmp.c_str());
    return false;
  }
  const bool ok = std::fwrite(w.data(), 1, w.size(), f) == w.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  wisdomread = w;
  written = true;
  return true;
}

}  // namespace ssmem::fourier
