// Axis settings for drawing: jbc = -1 (integer matrix read) and jbc = -2
// (q system built from the orthogonalisation and the wave vectors), and small
// coordinate helpers.
#pragma once

#include <cstdint>

namespace ssmem::crystal {

// jbc = -1: six lines of six integers, listed, transposed into ctr.
void readitr(float& det);
void readitr();
// "s1=".."s4=": S and its inverse into otrfm, listed.
void reads1234();
// sr = si = [[s1, s3], [s4, s2]] (3 x 3 blocks given row by row); si inverted.
void buildst(const float* s1, const float* s2, const float* s3, const float* s4, float* sr,
             float* si);
void setumtrx(int setting);
void setu1mtrx(int setting);
void setu2mtrx();
// "iseging=" and "v=" (18 values) into columns 4..6 of cuvmtrx.
void readvmtrx();
void setdqmtrx();
void setdr();
// x(1..3) scaled by a*, b*, c*.
void rltscale(float* x);
// xe = Q.(x with rltscale); x unchanged.
void getxe(const float* x, float* xe);
// xe = Q.y.
void getxe00(const float* y, float* xe);
void getsmtr(std::int32_t& n);
void smtrx(const float* x, float* y);
void ptocx();
void setsmt(std::int32_t n);

}  // namespace ssmem::crystal
