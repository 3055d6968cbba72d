// Lattice constants and metric of the basic cell and of the subsystems of a
// composite crystal.
#pragma once

#include <cstdint>

#include "crystal/symmetry.h"

namespace ssmem::crystal {

// "title=", "a=" ... "cosc=": ctitle and ltccnt 1..15.
void rdlc();
// Reciprocal constants from the direct ones (angles as cosines).
void calltcs(float a, float b, float c, float ca, float cb, float cc, float& as, float& bs,
             float& cs, float& cas, float& cbs, float& ccs);
// Orthogonalisation, subsystem bases, metric tensors, subsystem cells and
// wave vectors, volumes, ltccnt 7..18; zmtrx is 6 x nsub column-major.
void getgij(const std::int32_t* zmtrx, int nsub);
// v (components along a*, b*, c*) replaced by its Cartesian components.
void yyy(float* v);
// The direct cell of subsystem 1 from its metric tensor G (after getgij):
// the length sqrt(G(i,i)) of axis i and the cosine G(i,j) / (length i *
// length j) of the angle between axes i and j, i, j = 1..3. G is symmetric
// only to rounding: the order of i and j picks the element.
float celllen(int i);
float cellcos(int i, int j);
// a*, b*, c*, cos alpha*, cos beta*, cos gamma*.
void getltcs(float& as, float& bs, float& cs, float& cas, float& cbs, float& ccs);
// y(i) = x(zmtrx(i,s)), i = 1..6.
void getzx(int s, const float* x, float* y);
// t(i,j) = r(zmtrx(i,s), zmtrx(j,s)), 6 x 6 int32.
void getzrz(int s, const std::int32_t* r, std::int32_t* t);
// Stops the run unless every entry of the nsub columns is 1 to 6.
void checkzmtrx(const std::int32_t* zmtrx, int nsub);
// First idm values of x into y.
void savex(const float* x, float* y);

}  // namespace ssmem::crystal
