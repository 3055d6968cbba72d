// Orbit-list builds and the structure-factor expansion on a 144^3 grid under
// Pm-3m (24 rotations and a centre: 48 operators).
#include <benchmark/benchmark.h>

#include "groups.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "records/crystal.h"
#include "records/fourier.h"

namespace rec = ssmem::records;
using namespace ssmem::fourier;

namespace {

void cubic(int n) {
  rec::reset_crystal();
  rec::reset_fourier();
  int k = ssmem::bench::setcubicrotations();
  rec::sym.nsymo = k;
  rec::sym.icent = 1;
  const std::int32_t hm[6] = {n, n, n, 1, 1, 1};
  rec::cdim.idm = 3;
  setng(hm);
  calmm(hm, 3);
  setitt(hm);
}

void BM_setindfindx(benchmark::State& st) {
  cubic(144);
  for (auto _ : st) {
    setindfindx();
    benchmark::DoNotOptimize(rec::abcdri0.indf.data());
  }
  st.counters["ntf0"] = getntf0();
}

void BM_setindxindx(benchmark::State& st) {
  cubic(144);
  for (auto _ : st) {
    setindxindx();
    benchmark::DoNotOptimize(rec::abcdri0.indx.data());
  }
  st.counters["ntx0"] = getntx0();
}

// Every reflection with |h| <= 20 that fits: about 69,000 entries, above the
// 45,000 of a real list, so this bounds the cost from above.
void BM_setffromf0(benchmark::State& st) {
  cubic(144);
  std::int32_t nind = 0;
  const std::int32_t lim = static_cast<std::int32_t>(st.range(0));
  for (std::int32_t l = -lim; l <= lim; ++l)
    for (std::int32_t k = -lim; k <= lim; ++k)
      for (std::int32_t h = -lim; h <= lim; ++h) {
        const std::int32_t v[6] = {h, k, l, 0, 0, 0};
        setari0(std::cos(0.1f * h), std::sin(0.2f * k), 1.0f, nind, gethkltoj(v));
      }
  rec::cnind.nind = nind;
  for (auto _ : st) {
    setffromf0(100.0f);
    benchmark::DoNotOptimize(rec::abcdri.re.data());
  }
  st.counters["nind"] = nind;
}

}  // namespace

BENCHMARK(BM_setindfindx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_setindxindx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_setffromf0)->Arg(14)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
