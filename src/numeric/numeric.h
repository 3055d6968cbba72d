// Vector, matrix, sorting and angle helpers shared by every subsystem.
// Arrays are column-major: element (i,j) (1-based) of a matrix with leading
// dimension l lives at [(i-1) + l*(j-1)]. Reals are float; sums marked as
// extended precision are accumulated in double.
#pragma once

#include <cstdint>
#include <string_view>

namespace ssmem::numeric {

void zerovr(float* v, int n);
void zerovl(std::int32_t* v, int n);
void zerovi(std::int32_t* v, int n);
void vcpyr(const float* src, float* dst, int n);
void vcpyi(const std::int32_t* src, std::int32_t* dst, int n);
void vaddr(const float* a, const float* b, float* c, int n);
void vnegatei(std::int32_t* v, int n);
void vscaler(const float* a, float s, float* b, int n);  // b may be a
float vinp(const float* a, const float* b, int n);
float vabs(const float* v, int n);

// 3x3 matrices of 32-bit words (float or int32).
void mcpy3(const float* src, float* dst);
void mcpy3(const std::int32_t* src, std::int32_t* dst);
void trnsp3(float* m);
void trnsp3(std::int32_t* m);
// 6x6 matrices.
void mcpy(const float* src, float* dst);
void mcpyi(const std::int32_t* src, std::int32_t* dst);
void mcpyir(const std::int32_t* src, float* dst);
void trnspi(std::int32_t* m);

// c (l x n) = a (l x m) * b (m x n), each element summed in double.
void mtmplmno(const float* a, const float* b, float* c, int l, int m, int n);

float getpi();
float todeg(float x);
float torad(float x);
float atan3(float y, float x);

// Title line, then row i of the n x n matrix a per line under layout.
void wtmtrxrf(std::string_view title, const float* a, int n, std::string_view layout);

// Gauss-Jordan inversion in place with full pivoting (leading dimension
// nmax); with m != 0 also solves for b(1..n). Work arrays: ipivot(n),
// index(nmax x 2), pivot(n).
void matinv(float* a, int nmax, int n, float* b, int m, float& det, std::int32_t* ipivot,
            std::int32_t* index, float* pivot);

void calphsr(float a, float b, float& cs, float& sn);
std::int32_t caliph(float cs, float sn);
// The integer part of x after a nudge of 0.0001 away from zero, so that a
// value meant to be whole (2.99999 for 3) counts as that whole number.
std::int32_t itrunc(float x);
std::int32_t redphs(std::int32_t& ip);

// Decreasing in-place sort of v(1..n); perm(k) (1-based) is the place the
// k-th sorted element had before. stack: room for 2*n int32.
void qsortd(float* v, std::int32_t* stack, std::int32_t* perm, int n);

}  // namespace ssmem::numeric
