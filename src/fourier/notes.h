// Notes on the standard error about what the reflection list loses or lacks.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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
  Repeats();  // the group of the run as it is now
  void add(std::int32_t r);
  void note();

 private:
  int idm_ = 3;
  std::int32_t nimg_ = 0;
  std::vector<std::int32_t> rot_;  // image c of h: sum over j of h(j) rot_[(n idm + c) idm + j]
  // When every row holds one entry 1 or -1 (the ordinary space groups):
  // image c of h is sign_[n idm + c] h(src_[n idm + c]).
  bool signedperm_ = true;
  std::vector<std::int32_t> src_, sign_;
  std::vector<std::pair<std::int32_t, std::int32_t>> seen_;  // (orbit, reflection) in order
};

}  // namespace ssmem::fourier
