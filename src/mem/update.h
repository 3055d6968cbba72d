// The density that MEM refines: uniform start, the multiplicative update of
// one attempt, calculated structure factors at the observed reflections.
#pragma once

#include <cstdint>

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

void initcr0(float f0);
void setf0();
// The update functions return the largest |exponent| they applied.
float denmodmem(float ex, float& f0);  // one attempt with the step ex
float expand(float ex, float& f0);
float expand2(float ex, float& f0);
void setimode(int ic);
int getimode();

}  // namespace ssmem::mem
