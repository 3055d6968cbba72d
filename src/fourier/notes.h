// Notes on the standard error about what the reflection list loses or lacks.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

namespace ssmem::fourier {

// After the reflection list is read: reflections that do not fit on the
// grid (how many, the largest index per axis against the grid's reach),
// and a MEM run whose reflections all have sigma 0.
void notereflections();

}  // namespace ssmem::fourier

namespace ssmem::fourier {

// The reflections (0-based numbers in fhkl) that the structure's group makes
// systematically absent and that are therefore left out: how many, and the
// largest |F|/sigma among them (|F| against the mean |F| of the list when
// the run reads no sigma): a large one says the group is wrong.
void noteabsent(std::span<const std::int32_t> absent);

// Reflections that repeat an earlier one or one of its equivalents under
// the group the run uses: they meet on the same grid points. add() takes
// the reflections in processing order; note() writes how many repeat and
// the largest difference of |F| within a set.
class Repeats {
 public:
  void add(std::int32_t r);
  void note() const;

 private:
  std::unordered_map<std::int32_t, std::int32_t> first_;  // orbit -> first reflection
  std::int32_t count_ = 0, a_ = -1, b_ = -1;
  float worst_ = -1.0f;
};

}  // namespace ssmem::fourier
