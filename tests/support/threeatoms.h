// The model of the entropy tests and benchmark: three Gaussian atoms of
// weight w at +-(x, y, z) in a 10 A cube, temperature factor B = 6, whose
// structure factors (real: the model is centrosymmetric) and density are
// known exactly.
#pragma once

#include <cmath>

namespace ssmem::testsupport {

// x, y, z, weight.
constexpr double kAtoms[3][4] = {
    {0.1, 0.2, 0.3, 8.0}, {0.35, 0.15, 0.05, 6.0}, {0.27, 0.41, 0.12, 4.0}};
constexpr double kAtomsB = 6.0;

// F(h k l) of the model.
inline double threeatomsf(int h, int k, int l) {
  const int h2 = h * h + k * k + l * l;
  double f = 0.0;
  for (const auto& a : kAtoms)
    f += 2.0 * a[3] * std::exp(-kAtomsB * h2 / 400.0) *
         std::cos(2.0 * M_PI * (h * a[0] + k * a[1] + l * a[2]));
  return f;
}

// F(000) of the model.
inline double threeatomsf000() {
  double f = 0.0;
  for (const auto& a : kAtoms) f += 2.0 * a[3];
  return f;
}

}  // namespace ssmem::testsupport
