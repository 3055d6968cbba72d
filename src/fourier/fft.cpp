#include "fourier/fft.h"

#include <fftw3.h>

#include <array>
#include <cstddef>
#include <map>
#include <tuple>

#include "control/reader.h"

namespace ssmem::fourier {

namespace {

constexpr std::int32_t maxf = 23;   // largest factor the transform accepts
constexpr std::int32_t maxp = 209;  // square-free product less 1

// A plan is bound to the layout, to the alignment of the arrays it was made
// on and to the distance between their real and imaginary parts; within a
// run the grid does not move, so one plan per grid and sign serves every
// call. FFTW_ESTIMATE keeps the choice of algorithm, and so the rounding,
// the same from run to run.
struct PlanKey {
  std::array<std::int32_t, 8> dims{};  // lengths (axis 1 first), 0-padded
  std::int32_t nd = 0;
  std::int32_t ntot = 0;
  std::int32_t nspan = 0;  // single-axis plans only, else 0
  int sign = 0;
  int are = 0, aim = 0;
  std::ptrdiff_t sep = 0;  // im - re
  auto tie() const { return std::tie(dims, nd, ntot, nspan, sign, are, aim, sep); }
  bool operator<(const PlanKey& o) const { return tie() < o.tie(); }
};

// The plans live for the run; at exit they and FFTW's own tables go.
struct PlanCache {
  std::map<PlanKey, fftwf_plan> map;
  ~PlanCache() {
    for (auto& [k, p] : map) fftwf_destroy_plan(p);
    map.clear();
    fftwf_cleanup();
  }
};

std::map<PlanKey, fftwf_plan>& plans() {
  static PlanCache cache;
  return cache.map;
}

// Plans of arrays that no longer exist are never found again; keep the
// cache from growing without bound when many grids come and go.
fftwf_plan& newplan(const PlanKey& key) {
  auto& cache = plans();
  if (cache.size() >= 64) {
    for (auto& [k, p] : cache) fftwf_destroy_plan(p);
    cache.clear();
  }
  return cache[key];
}

PlanKey keyof(const float* re, const float* im, int sign) {
  PlanKey key;
  key.sign = sign;
  key.are = fftwf_alignment_of(const_cast<float*>(re));
  key.aim = fftwf_alignment_of(const_cast<float*>(im));
  key.sep = im - re;
  return key;
}

// FFTW computes exp(-...) on (re, im); exchanging the parts gives exp(+...).
void execute(fftwf_plan p, float* re, float* im, int isn) {
  if (isn < 0)
    fftwf_execute_split_dft(p, re, im, re, im);
  else
    fftwf_execute_split_dft(p, im, re, im, re);
}

fftwf_plan makeplan(int rank, const fftwf_iodim* dims, int hrank, const fftwf_iodim* hdims,
                    float* re, float* im, int isn) {
  fftwf_plan p;
  if (isn < 0)
    p = fftwf_plan_guru_split_dft(rank, dims, hrank, hdims, re, im, re, im, FFTW_ESTIMATE);
  else
    p = fftwf_plan_guru_split_dft(rank, dims, hrank, hdims, im, re, im, re, FFTW_ESTIMATE);
  if (p == nullptr) control::quit("no transform plan for this grid");
  return p;
}

[[noreturn]] void boundsexceeded(std::int32_t& isn) {
  isn = 0;
  control::quit("array bounds exceeded within subroutine fft");
}

}  // namespace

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
  if (n < 2) return;
  if (!fftlenok(n)) boundsexceeded(isn);
  if (isn == 0 || ntot < 1 || nspan < n || nspan % n != 0 || ntot % nspan != 0) return;
  const int sign = isn > 0 ? 1 : -1;
  const std::int32_t stride = nspan / n;
  PlanKey key = keyof(re, im, sign);
  key.dims[0] = n;
  key.nd = 1;
  key.ntot = ntot;
  key.nspan = nspan;
  auto it = plans().find(key);
  fftwf_plan p;
  if (it != plans().end()) {
    p = it->second;
  } else {
    fftwf_iodim dim{n, stride, stride};
    fftwf_iodim loops[2] = {{ntot / nspan, nspan, nspan}, {stride, 1, 1}};
    p = makeplan(1, &dim, 2, loops, re, im, sign);
    newplan(key) = p;
  }
  execute(p, re, im, sign);
}

void cft1(float* re, float* im, const std::int32_t* n, std::int32_t nd, std::int32_t isn,
          std::int32_t& ierr) {
  if (nd < 1) {
    ierr = 30000;
    return;
  }
  ierr = 0;
  std::int32_t ntot = 1;
  for (std::int32_t k = 0; k < nd; ++k) ntot *= n[k];
  for (std::int32_t k = 0; k < nd; ++k) {
    if (n[k] >= 2 && !fftlenok(n[k])) boundsexceeded(isn);
  }
  if (nd > 8) {  // beyond any grid of the program: one axis at a time
    std::int32_t nspan = 1;
    for (std::int32_t k = 0; k < nd; ++k) {
      nspan *= n[k];
      fft(re, im, ntot, n[k], nspan, isn);
    }
    return;
  }
  if (isn == 0 || ntot < 2) return;
  const int sign = isn > 0 ? 1 : -1;
  PlanKey key = keyof(re, im, sign);
  for (std::int32_t k = 0; k < nd; ++k) key.dims[k] = n[k];
  key.nd = nd;
  key.ntot = ntot;
  auto it = plans().find(key);
  fftwf_plan p;
  if (it != plans().end()) {
    p = it->second;
  } else {
    // FFTW wants the slowest axis first; axes of length 1 drop out.
    fftwf_iodim dims[8];
    int rank = 0;
    std::int32_t stride = ntot;
    for (std::int32_t k = nd - 1; k >= 0; --k) {
      stride /= n[k];
      if (n[k] > 1) dims[rank++] = fftwf_iodim{n[k], stride, stride};
    }
    p = makeplan(rank, dims, 0, nullptr, re, im, sign);
    newplan(key) = p;
  }
  execute(p, re, im, sign);
}

}  // namespace ssmem::fourier
