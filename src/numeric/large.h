// Storage of the grid-sized arrays. Their pages are asked to be transparent
// huge pages: first touching a fresh grid then costs one page fault per
// 2 MiB instead of one per 4 KiB, which on a large grid is more than the
// transform itself.
#pragma once

#include <cstddef>
#include <vector>

namespace ssmem::numeric {

// Makes the heap of the process hand out fresh memory in huge pages: it
// grows from a huge-page boundary, in large steps, advised as huge pages,
// and keeps some of what is freed for the next stage. A hint for a
// program's whole run (its first call, before the work); no result changes.
void hugeheap();

// Blocks of at least kLargeBytes for the program's operator new: whole huge
// pages of their own, returned to the system when freed (the last few kept
// for a request of the same size). largealloc gives nullptr when it cannot
// (the caller then takes the heap); largefree is false for a block it did
// not give.
constexpr std::size_t kLargeBytes = std::size_t{4} << 20;
void* largealloc(std::size_t bytes);
bool largefree(void* p);

// Asks that the pages of [p, p + bytes) be huge pages; below 2 MiB, or
// where the system has none, nothing is done (a hint: no result changes).
void hugepages(const void* p, std::size_t bytes);

// Touches the pages of fresh storage [p, p + bytes) over the threads, one
// write per 4 KiB page: the kernel clears each page on the thread that first
// touches it, which on one thread is the longest serial step of a large run.
// The storage holds no values yet (each byte it holds may be changed).
void firsttouch(void* p, std::size_t bytes);

// v as n copies of value, with room for at least `room` values. Storage
// too short is freed first, then made anew with huge pages, so that the old
// and the new are never held together; the room beyond n is not touched.
template <class T>
void assignlarge(std::vector<T>& v, std::size_t n, const T& value, std::size_t room = 0) {
  const std::size_t cap = n < room ? room : n;
  if (v.capacity() < cap) {
    std::vector<T>().swap(v);
    v.reserve(cap);
    hugepages(v.data(), cap * sizeof(T));
    firsttouch(v.data(), n * sizeof(T));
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
    firsttouch(w.data(), n * sizeof(T));
    w.assign(v.begin(), v.end());
    v.swap(w);
  }
  v.resize(n);
}

}  // namespace ssmem::numeric
