// The density that MEM refines: uniform start, the multiplicative update of
// one attempt, calculated structure factors at the observed reflections.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "fourier/mapdata.h"
#include "fourier/maps.h"
#include "mem/verdict.h"

namespace ssmem::mem {

// The exponential of the update: glibc's scalar exp, or its vector exp
// (libmvec; AVX-512 or AVX2, by what the machine has), which may differ
// from the scalar one in the last bit of a double and so of a float. The
// environment variable SSMEM_SCALAR_EXP=1 pins the scalar one (results
// identical on every machine). Either gives the same result for any number
// of threads.
enum class Exppath { scalar, avx2, avx512 };
Exppath getexppath();
// For tests and benchmarks; a vector path the machine lacks is not taken.
void setexppath(Exppath p);
// e[k] = exp(a[k]), k < n, in double by the path above (the entropy
// solver's map); a and e may be the same array.
void expdoubles(const double* a, double* e, std::int32_t n);

// The density MEM refines, at the independent points of its data, and the
// structure factors calculated from it at the observations. The density is
// xr0 times scale: the factor to F(000) of the attempt that wrote it is
// found only after the structure factors, and applied by the pass that
// next reads xr0 (the next attempt's update, settle) rather than by a pass
// of its own; the products are the same.
struct Density {
  std::vector<float> xr0, br, bi;
  float scale = 1.0f;
};
// xr0(0..ntx0-1) times scale, scale then 1: the density as its values.
void settle(Density& rho, std::int32_t ntx0);
// The step of one attempt: the mode (1: the weight of each point's
// density, 2: one weight from dmax, the largest density last found), the
// step ex, and whether the structure factors are scaled to F(000).
struct Step {
  int mode = 1;
  float ex = 0.0f;
  float dmax = 0.0f;
  bool normalize = true;
};
// What an attempt leaves besides the new density: its figures, F(000), the
// largest |exponent| it applied, the extremes of the new density before
// the scaling to F(000).
struct Attempt {
  Figures figures;
  float f0 = 0.0f, expmax = 0.0f, dmin = 0.0f, dmax = 0.0f;
};
// One MEM attempt on the typed data: the density from updated with the
// step s into to (which may be from; settled), its structure factors at the
// observations and their figures; w holds the half spectrum, the grid and
// the memos from one call to the next, os gets the normalisation factor.
// Reads and writes nothing else.
Attempt memattempt(const fourier::MapData& d, const Density& from, Density& to, const Step& s,
                   fourier::Workspace& w, std::ostream& os);
// The same with the factor to F(000) left in to.scale.
Attempt memattemptpending(const fourier::MapData& d, const Density& from, Density& to,
                          const Step& s, fourier::Workspace& w, std::ostream& os);
// The structure factors of rho (settled) at the observations (unscaled) and
// their figures: the start of the loop.
Figures startfigures(const fourier::MapData& d, Density& rho, fourier::Workspace& w,
                     std::ostream& os);

void initcr0(float f0);
void setf0();
// The update functions return the largest |exponent| they applied.
float denmodmem(float ex, float& f0);  // one attempt with the step ex
float expand(float ex, float& f0);
float expand2(float ex, float& f0);
void setimode(int ic);
int getimode();

}  // namespace ssmem::mem
