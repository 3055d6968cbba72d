// n-dimensional FFT on the grid: the in-place complex transform on split
// real/imaginary arrays, and the real transforms between a real grid and
// the half of its spectrum that the Friedel relation does not repeat.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// The half spectrum of a real grid n(1..nd): complex values (interleaved
// real, imaginary) for h(1) = 0..n(1)/2 and every value of the other
// indices, h(1) fastest: (n(1)/2 + 1) * n(2) * ... * n(nd) of them. The
// value at h(1) > n(1)/2 is the complex conjugate of the one at -h.
std::int64_t halfsize(const std::int32_t* n, std::int32_t nd);

// Real grid -> half spectrum with exp(-2 pi i h.x) (isn = -1); re is kept.
void rfftf(const float* re, float* hc, const std::int32_t* n, std::int32_t nd);
// rfftf of a real grid given row by row, never held whole (a large grid
// made from fewer values: the rows are made where they are transformed,
// in the cache): rows(r0, r1, x) writes the rows r0 .. r1-1 of axis 1
// (n(1) reals each, in the order of the grid) to x, each row once, over
// the worker threads. Only for a grid the transform takes in passes (more
// than 2^21 points): false, with nothing done, for any other, which the
// caller fills and gives to rfftf. The values are those of rfftf of the
// grid so filled, bit for bit, when its array lies aligned to 16 bytes as
// the program's grids do.
using RowSource = std::function<void(std::int64_t, std::int64_t, float*)>;
bool rfftfrows(const RowSource& rows, float* hc, const std::int32_t* n, std::int32_t nd);
// Half spectrum -> real grid with exp(+2 pi i h.x) (isn = +1), taking the
// spectrum as Hermitian; hc is overwritten.
void rfftb(float* hc, float* re, const std::int32_t* n, std::int32_t nd);

// The same in place: row r of the map (n(1) reals) where row r of the half
// spectrum began, the rows 2 (n(1)/2 + 1) floats apart, with the values of
// rfftb. A large grid takes no second grid-sized array.
void rfftbinplace(float* hc, const std::int32_t* n, std::int32_t nd);

// Tests: rule > 0 makes the real transforms of every grid of two or more
// axes in passes (the way of large grids; rule 1 with the first pass on
// axis 1 alone, rule 2 with the leading axes a large grid's first pass
// takes), rule < 0 of none, 0 by the size of the grid.
void setpassrule(int rule);

// Destroys every transform plan and FFTW's own tables (plans are otherwise
// kept for the run).
void resetplans();

// The real transforms with plans chosen by timing (FFTW_MEASURE) instead of
// from the layout alone. Such a plan is faster, but the timing may choose
// another plan, and so another rounding, in the next run: keep the choices
// in a wisdom file to repeat them.
void setmeasured(bool on);
// Reads the FFTW wisdom of file; a file that does not exist holds none.
// false, with the reason in message, when it can't be read or is not
// wisdom of this FFTW.
bool importwisdom(const std::string& file, std::string& message);
// Writes the wisdom back to file when the run added to what was read
// (written then true); false when it can't be written.
bool exportwisdom(const std::string& file, bool& written);

}  // namespace ssmem::fourier
