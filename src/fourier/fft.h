// n-dimensional in-place complex FFT on split real/imaginary arrays.
#pragma once

#include <cstdint>

namespace ssmem::fourier {

// Sign convention: isn = +1 transforms with exp(+2 pi i j k / n), isn = -1
// with exp(-2 pi i j k / n). No normalisation.

// True when an axis of length n can be transformed: every factor of n at
// most 23 and the product of the square-free factors at most 210.
bool fftlenok(std::int32_t n);

// One axis of length n; nspan = n times the product of all faster axes,
// ntot = total number of complex values. n < 2 returns at once. An axis
// length outside the limits sets isn to 0, writes the listing line and
// stops the run (exit status 0).
void fft(float* re, float* im, std::int32_t ntot, std::int32_t n, std::int32_t nspan,
         std::int32_t& isn);

// All axes n(1..nd), axis 1 fastest. nd < 1: ierr = 30000 and nothing
// else; otherwise ierr = 0. Every axis length is checked before the data
// are touched.
void cft1(float* re, float* im, const std::int32_t* n, std::int32_t nd, std::int32_t isn,
          std::int32_t& ierr);

}  // namespace ssmem::fourier
