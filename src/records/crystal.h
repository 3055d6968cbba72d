// Crystal-model records: title, lattice constants, subsystem matrix, metric
// tensors, wave vectors, dimension, symmetry operators, centring translations
// and the axis-transformation matrices of the special settings (jbc -1, -2).
//
// Matrices are column-major: element (i,j) (1-based) of a matrix with leading
// dimension l lives at [(i-1) + l*(j-1)]. Members documented as "(i,j,k,s)"
// use the index helpers below.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace ssmem::records {

// Capacities of the data model.
inline constexpr int kMaxDim = 6;        // idm = 3 + ndm <= 6
inline constexpr int kMaxNdm = 3;        // wave vectors
inline constexpr int kMaxSub = 3;        // subsystems of a composite crystal
inline constexpr int kMaxSymo = 48;      // operators (after generation)
inline constexpr int kMaxCtr = 48;       // centring translations read
inline constexpr int kMaxGen = 5;        // generating elements (ige = 1)

// Run title, 80 characters, blank-padded.
struct Ctitle {
  std::string title = std::string(80, ' ');
};

// a, b, c; cos alpha, cos beta, cos gamma; sin alpha, sin beta, sin gamma;
// a*, b*, c*; cos alpha*, cos beta*, cos gamma*; sin alpha*, sin beta*, sin gamma*.
// Member m (1-based) at ltccnt[m-1].
struct Ltccnt {
  float ltccnt[18] = {};
};

// zmtrx: 6 x 3 int32, column s = subsystem s; rows 1-3 the reciprocal basis,
// rows 4-6 the wave vectors, as numbers 1=a* 2=b* 3=c* 4=k1 5=k2 6=k3.
// zmtrx(i,s) at zmtrx[(i-1) + 6*(s-1)].
struct Czmtrx {
  std::int32_t zmtrx[18] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6};
  std::int32_t nsub = 1;
};

// Eight 3 x 3 matrices: m[0] = M (orthogonalisation, columns = Cartesian a,b,c),
// m[1] = M^-1, m[2..4] = G of subsystems 1..3, m[5..7] = G* of subsystems 1..3.
// Element (i,j) of matrix k (1-based) at m[k-1][(i-1) + 3*(j-1)].
struct Mtrtns {
  float m[8][9] = {};
};

// Six 3 x 3 working matrices: m[s-1] = inverse of the reciprocal basis matrix B
// of subsystem s (columns = Cartesian direct basis), m[s+2] = B itself
// (row j = Cartesian components of reciprocal basis vector j).
struct Mtrtno {
  float m[6][9] = {};
};

// Wave vectors and subsystem volumes. Component i of wave vector m of
// subsystem s at k[(i-1) + 3*(m-1) + 9*(s-1)]; vol[s-1] = direct-cell volume.
struct Kwave {
  float k[27] = {};
  float vol[3] = {};
};
inline constexpr int kwidx(int i, int m, int s) { return (i - 1) + 3 * (m - 1) + 9 * (s - 1); }

// idm = 3 + ndm, ndm (0..3), and a third member that is always 0.
struct Cdim {
  std::int32_t idm = 0;
  std::int32_t ndm = 0;
  std::int32_t third = 0;
};

// Operators: irot(i,j,k,s) int32, trn(i,k,s) float, i,j = 1..6, k = 1..48,
// s = 1..3. Row i holds the coefficients of x,y,z,t,u,v in new coordinate i.
struct Sym {
  std::int32_t irot[kMaxDim * kMaxDim * kMaxSymo * kMaxSub] = {};
  float trn[kMaxDim * kMaxSymo * kMaxSub] = {};
  std::int32_t nsymo = 0;
  std::int32_t icent = 0;
};
inline constexpr int irotidx(int i, int j, int k, int s) {
  return (i - 1) + 6 * (j - 1) + 36 * (k - 1) + 1728 * (s - 1);
}
inline constexpr int trnidx(int i, int k, int s) { return (i - 1) + 6 * (k - 1) + 288 * (s - 1); }

// Centring: vctr(i,v) at vctr[(i-1) + 6*(v-1)], v = 1..49; vector 1 is zero,
// vectors 2..nctr+1 are the centring translations read.
struct Cctr {
  float vctr[6 * 49] = {};
  std::int32_t nctr = 0;
};

// Number of centring vectors including the zero vector (after setsym).
struct Cnct {
  std::int32_t ncnt = 0;
};

// 6 x 6 int32, identity at start; for jbc = -1 the transpose of the matrix read.
struct Ctr {
  std::int32_t ctr[36] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                          0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
};

// Four 6 x 6 float: m[0] = S^-1, m[1] = S (q system), m[2], m[3] read by the
// drawing stage for jbc = -2.
struct Otrfm {
  float m[4][36] = {};
};

// Reciprocal constants of the jbc = -2 setting: a*, b*, c*, cos alpha*,
// cos beta*, cos gamma*, sin alpha*, sin beta*, sin gamma*.
struct Ltccnt2 {
  float l[9] = {};
};

// U1 (row k = Cartesian components of reciprocal basis vector k) and U2
// (row i = Cartesian components of wave vector i of subsystem 1), 3 x 3 each.
struct Cu1u2 {
  float u1[9] = {};
  float u2[9] = {};
};

// 6 x 6: left half U1 over U2, right half the 18 values of "v=".
struct Cuvmtrx {
  float m[36] = {};
};

// m[1] = Q (copy of cuvmtrx), m[0] = Q^-1; m[2], m[3] unused.
struct Cgetq {
  float m[4][36] = {};
};
struct Cgetd {
  float d = 0.0f;
};

struct Csmtr {
  std::int32_t n = 0;
};
struct Csmth {
  std::int32_t n = 0;
};

inline Ctitle ctitle;
inline Ltccnt ltccnt;
inline Czmtrx czmtrx;
inline Mtrtns mtrtns;
inline Mtrtno mtrtno;
inline Kwave kwave;
inline Cdim cdim;
inline Sym sym;
// The structure's own operators while a Patterson run works in the
// Patterson group (nsymo 0 otherwise: sym is the structure's group).
inline Sym symstruct;
inline Cctr cctr;
inline Cnct cnct;
inline Ctr ctr;
inline Otrfm otrfm;
inline Ltccnt2 ltccnt2;
inline Cu1u2 cu1u2;
inline Cuvmtrx cuvmtrx;
inline Cgetq cgetq;
inline Cgetd cgetd;
inline Csmtr csmtr;
inline Csmth csmth;

// Back to the state at process start.
inline void reset_crystal() {
  ctitle = Ctitle{};
  ltccnt = Ltccnt{};
  czmtrx = Czmtrx{};
  mtrtns = Mtrtns{};
  mtrtno = Mtrtno{};
  kwave = Kwave{};
  cdim = Cdim{};
  sym = Sym{};
  symstruct = Sym{};
  cctr = Cctr{};
  cnct = Cnct{};
  ctr = Ctr{};
  otrfm = Otrfm{};
  ltccnt2 = Ltccnt2{};
  cu1u2 = Cu1u2{};
  cuvmtrx = Cuvmtrx{};
  cgetq = Cgetq{};
  cgetd = Cgetd{};
  csmtr = Csmtr{};
  csmth = Csmth{};
}

}  // namespace ssmem::records
