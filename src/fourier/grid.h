// Grid geometry and index maps: one regular grid serves real space
// (fractional coordinates x(k)/hmax(k)) and reciprocal space (indices folded
// around the origin). Linear index j = x(1) + x(2)*mm(1) + ... , axis 1
// fastest, 0 <= j < nt.
//
// Index, coordinate and grid vectors are int32 arrays of six (entry k at
// [k-1]); only the first idm entries take part unless stated.
#pragma once

#include <cstdint>
#include <vector>

#include "fourier/mapdata.h"

namespace ssmem::fourier {

// Grid set-up, in the order the run driver calls them after "hmax=".
void setng(const std::int32_t* hmax);                 // = sethmax
// hmax, mm; sizes abcdri. idm is the dimension the crystal stage has set.
void calmm(const std::int32_t* hmax, std::int32_t idm);
// abcdri.im sized as re (zero when made here); calmm leaves it empty.
std::vector<float>& imgrid();
void setitt(const std::int32_t* hmax);

// The row (grid index divided by hmax(1)) of -x for the row r of x.
struct Mirror {
  std::int32_t idm, hm[6], mm[6];
  Mirror();
  explicit Mirror(const GridGeometry& g);
  std::int64_t operator()(std::int64_t r) const {
    std::int64_t m = 0;
    for (int k = 1; k < idm; ++k) {
      const std::int64_t x = r % hm[k];
      r /= hm[k];
      m += (x == 0 ? 0 : hm[k] - x) * mm[k];
    }
    return m;
  }
  // Where the structure factor at grid index j lies in the half spectrum
  // (complex entries); conj: the value kept there is that of -j.
  std::int64_t half(std::int32_t j, bool& conj) const {
    const std::int32_t n1 = hm[0];
    const std::int64_t n1h = n1 / 2 + 1;
    const std::int32_t x1 = j % n1;
    const std::int64_t r = j / n1;
    conj = x1 >= n1h;
    if (!conj) return x1 + n1h * r;
    return (n1 - x1) + n1h * (*this)(r);
  }
};                // operator translations in grid steps

// Accessors of chmax (six values) and cmm (seven values, mm(0:6)).
void sethmax(const std::int32_t* v);
void gethmax(std::int32_t* v);
void getng(std::int32_t* v);
void setmm(const std::int32_t* v);
void getmm(std::int32_t* v);

std::int32_t getnt();                                 // mm(idm)
void getitoxyz(std::int32_t j, std::int32_t* x);      // x beyond idm set to 0
void getindx(std::int32_t j, std::int32_t* x);        // x beyond idm untouched
void getitohkl(std::int32_t j, std::int32_t* h);      // getitoxyz, then tobrillzone
void tounitcell(std::int32_t* x);                     // in place, 0 <= x(k) < hmax(k)
void tobrillzone(std::int32_t* h);                    // in place, centred range
std::int32_t getxyztoj(const std::int32_t* x);        // wraps; x unchanged
std::int32_t gethkltoj(const std::int32_t* h);        // same as getxyztoj
std::int32_t iskip(const std::int32_t* h);            // 1 when h does not fit on the grid
void reduci(std::int32_t* m);                         // in place, 0 <= m(i) < hmax(i)

// Grid point onto which operator k (1-based) maps grid point m; negated when
// inv = 1; reduced into the cell.
void getrxi(const std::int32_t* m, std::int32_t* mr, std::int32_t k, std::int32_t inv);
void getrxjsi(const std::int32_t* m, std::int32_t* mr, std::int32_t k, std::int32_t inv,
              std::int32_t s);

// Lists of symmetry-independent grid points (after symstf).
void setindfindx();  // reciprocal space: indf, ntf0
void setindxindx();  // real space: indx, ntx0 (and sizes xr0 to ntx0)
std::int32_t getntf0();
std::int32_t getntx0();

// Remainder of a non-negative value by a fixed divisor without a division
// instruction, exact for every 32-bit value (Lemire, Kaser and Kurz 2019).
// The grid loops take it once per image component.
struct Modulus {
  std::uint64_t m = 0;
  std::uint32_t d = 1;
  Modulus() = default;
  explicit Modulus(std::uint32_t div) : m(~std::uint64_t{0} / div + 1), d(div) {}
  std::uint32_t operator()(std::uint32_t a) const {
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(m * a) * d) >> 64);
  }
};

}  // namespace ssmem::fourier
