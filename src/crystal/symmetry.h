// Symmetry of the (super)space group: reading and generating the operators
// (rdsymo and its helpers), their listing, and the small operations that
// apply operator k to index and coordinate vectors. The application
// operations are inline: they run in the innermost loops over the grid.
//
// Index vectors are int32[6], coordinate vectors float[6]; only the first idm
// entries are used. Operators are numbered k = 1..nsymo; subsystem s = 1..3.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/crystal.h"

namespace ssmem::crystal {

// Two fractional coordinates or translation components are the same when
// they differ by less than symtol: the tolerance of every symmetry comparison.
inline constexpr float symtol = 0.00001f;

// ---- dimension and counts -------------------------------------------------

inline void setndm(std::int32_t n) { records::cdim.ndm = n; }
inline void setidm(std::int32_t n) { records::cdim.idm = n; }
inline void getidm(std::int32_t& n) { n = records::cdim.idm; }
inline std::int32_t getidm() { return records::cdim.idm; }
inline void getnsub(std::int32_t& n) { n = records::czmtrx.nsub; }
inline void getsys(std::int32_t& n) { n = 0; }

inline void getnsymo(std::int32_t& n) { n = records::sym.nsymo; }
inline std::int32_t getnsymo() { return records::sym.nsymo; }
inline void geticent(std::int32_t& n) { n = records::sym.icent; }
inline std::int32_t geticent() { return records::sym.icent; }
// cnct = nctr + 1 (the zero vector counts).
inline void setsym() { records::cnct.ncnt = records::cctr.nctr + 1; }
inline void getsym(std::int32_t& nsymo, std::int32_t& icent, std::int32_t& ncnt) {
  nsymo = records::sym.nsymo;
  icent = records::sym.icent;
  ncnt = records::cnct.ncnt;
}

// ---- application of operator k --------------------------------------------

// hr = h.R (row vector times rotation of subsystem 1), negated when inv = 1;
// hr(idm+1..6) = 0. h and hr may be the same array.
inline void gethrjs(const std::int32_t* h, std::int32_t* hr, int k, int inv, int /*s*/) {
  const int idm = records::cdim.idm;
  const std::int32_t* r = &records::sym.irot[records::irotidx(1, 1, k, 1)];
  std::int32_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < idm; ++i) {
    std::int32_t acc = 0;
    for (int j = 0; j < idm; ++j) acc += h[j] * r[j + 6 * i];
    t[i] = inv == 1 ? -acc : acc;
  }
  for (int i = 0; i < 6; ++i) hr[i] = t[i];
}
inline void gethr(const std::int32_t* h, std::int32_t* hr, int k, int inv) {
  gethrjs(h, hr, k, inv, 1);
}

// xr = R.x + t with the operator of subsystem s, the whole result negated when
// inv = 1. Only xr(1..idm) is written; x and xr may be the same array.
inline void getrxjs(const float* x, float* xr, int k, int inv, int s) {
  const int idm = records::cdim.idm;
  const std::int32_t* r = &records::sym.irot[records::irotidx(1, 1, k, s)];
  const float* tr = &records::sym.trn[records::trnidx(1, k, s)];
  float t[6];
  for (int i = 0; i < idm; ++i) {
    float acc = 0.0f;
    for (int j = 0; j < idm; ++j) acc += static_cast<float>(r[i + 6 * j]) * x[j];
    acc += tr[i];
    t[i] = inv == 1 ? -acc : acc;
  }
  for (int i = 0; i < idm; ++i) xr[i] = t[i];
}
inline void getrx(const float* x, float* xr, int k, int inv) { getrxjs(x, xr, k, inv, 1); }

// Phase shift in cycles of operator k for h: sum of h(i).trn(i,k) in double,
// negated when inv != 0, remainder after division by 1 (sign of the sum).
inline float getyt(const std::int32_t* h, int k, int inv) {
  const int idm = records::cdim.idm;
  const float* tr = &records::sym.trn[records::trnidx(1, k, 1)];
  double t = 0.0;
  for (int i = 0; i < idm; ++i) t += static_cast<double>(h[i]) * static_cast<double>(tr[i]);
  if (inv != 0) t = -t;
  return static_cast<float>(std::fmod(t, 1.0));
}

// 1 when the first idm entries agree, else 0.
inline std::int32_t icomp(const std::int32_t* a, const std::int32_t* b) {
  const int idm = records::cdim.idm;
  for (int i = 0; i < idm; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

// ---- symmetry input, generation and listing -------------------------------

// The whole symmetry section of the control input, generation, subsystem
// operators and listing. The argument is accepted for the driver's call form.
void rdsymo(int mode = 1);
// Zeroes all wave vectors, reads ndm "k=" lines into subsystem 1.
void rdkvec(int ndm);
// Operator k (1-based) of the rotation array irot (6 x 6 x 48, subsystem 1
// layout) and translation array trn (6 x 48) from a text of 30 columns.
void decode(std::string_view text, std::int32_t* irot, float* trn, int k);
// Translation vector k (1-based) of vctr (6 per vector) from a centring text.
void decod1(std::string_view text, float* vctr, int k);
// Order (1..7, or 8 when no power up to 7 is the identity) of each of n
// rotations stored 6 x 6 apart.
void ordr(const std::int32_t* irot, std::int32_t* order, int n);
// Operator r = generator g (from gr, gt) applied after operator q.
void mpso(const std::int32_t* gr, const float* gt, int g, std::int32_t* irot, float* trn, int q,
          int r);

// The Patterson group in place of the operators read, for the rest of a
// Patterson run: |F|^2 has no phase, so its map keeps each rotation without
// its translation, and the inversion. Operator n keeps its rotation and the
// centring part of its translation (its translation less that of the first
// operator with the same rotation); repeats are dropped; icent becomes 1, an
// operator whose negation is already present being dropped when the centre
// is new. Subsystems 2..nsub follow subsystem 1. Returns true when the
// operators changed.
bool pattersongroup();

// Whether the structure's group makes the reflection h systematically
// absent: a centring translation, or an operator that leaves h in place,
// shifts its phase by other than a whole cycle. Judged by the operators as
// read even in a Patterson run.
bool isabsent(const std::int32_t* h);

// Refuses, naming the operators at fault, a group (records::sym with the
// centre and the centring translations) that is not one: an operator whose
// rotation is not unimodular, an operator listed twice modulo lattice
// translations (or whose inverse icent= 1 adds already), a set not closed
// under composition modulo lattice and centring translations, centring
// translations that a rotation or a sum takes out of their set. generated
// names the operators as those generated (ige= 1).
void checkgroup(bool generated);

// Reads an operator (letters) or a centring translation (no letters) of idm
// components as decode and decod1 do, into r (irot layout of one operator;
// may be null without letters) and tr; false with the reason in why
// ("comma" for a missing component) instead of a stop.
bool parseop(std::string_view text, int idm, bool letters, std::int32_t* r, float* tr,
             std::string& why);

// Whether (r, t) is, modulo lattice translations, in the group of the run:
// an operator, or its inverse when icent = 1, with any centring translation.
// With rotonly the rotation alone decides, taken with either sign (the
// Patterson group compared with the operators of a structure).
bool ingroup(const std::int32_t* r, const float* t, bool rotonly);

// Symbolic text of one operator as the listing writes it ("-x,-y,1/2+z").
std::string symtext(const std::int32_t* r, const float* tr);

// Listings.
void wtctr(const float* vctr, int nctr);
void wtsymo(const std::int32_t* irot, const float* trn, int n);
void wtsmop(const std::int32_t* irot, const float* trn, int n);
// 3-character text of a translation component.
void getwtt(float t, std::string& text);

}  // namespace ssmem::crystal
