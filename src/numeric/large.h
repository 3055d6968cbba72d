// Storage of the grid-sized arrays. Their pages are asked to be transparent
// huge pages: first touching a fresh grid then costs one page fault per
// 2 MiB instead of one per 4 KiB, which on a large grid is more than the
// transform itself.
#pragma once

#include <cstddef>
#include <vector>

namespace ssmem::numeric {

// Asks that the pages of [p, p + bytes) be huge pages; below 2 MiB, or
// where the system has none, nothing is done (a hint: no result changes).
void hugepages(const void* p, std::size_t bytes);

// v as n copies of value. Storage too short is freed first, then made anew
// with huge pages, so that the old and the new are never held together.
template <class T>
void assignlarge(std::vector<T>& v, std::size_t n, const T& value) {
  if (v.capacity() < n) {
    std::vector<T>().swap(v);
    v.reserve(n);
    hugepages(v.data(), n * sizeof(T));
  }
  v.assign(n, value);
}

// v resized to n, its first values kept; new storage with huge pages.
template <class T>
void resizelarge(std::vector<T>& v, std::size_t n) {
  if (v.capacity() < n) {
    std::vector<T> w;
    w.reserve(n);
    hugepages(w.data(), n * sizeof(T));
    w.assign(v.begin(), v.end());
    v.swap(w);
  }
  v.resize(n);
}

}  // namespace ssmem::numeric
