#include "numeric/large.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "numeric/parallel.h"

namespace ssmem::numeric {

namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;

// The huge-page boundary above which the heap is advised; 0 while hugeheap
// has not run.
std::atomic<std::uintptr_t> heapbase{0};
// The block that fills the heap up to that boundary, kept for the run.
void* heapfill = nullptr;

// Advises the heap from its base to its present end: the heap grows past
// what was advised, and its new part would otherwise fault in 4 KiB pages.
void adviseheap() {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t base = heapbase.load(std::memory_order_relaxed);
  if (base == 0) return;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHuge - 1);
  if (end > base) (void)madvise(reinterpret_cast<void*>(base), end - base, MADV_HUGEPAGE);
#endif
}

// The blocks of largealloc: those in use, and the last ones freed, kept for
// a request of the same size. Fixed tables: an allocator may not allocate.
struct Block {
  void* p = nullptr;
  std::size_t len = 0;
};
constexpr int kLive = 1024, kSpare = 4;
std::mutex blocks;
Block live[kLive];
Block spare[kSpare];
std::atomic<int> nlive{0};

}  // namespace

void hugeheap() {
#if defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
  if (heapbase.load() != 0) return;
  // On a virtual machine a fault costs tens of microseconds, one per 4 KiB
  // page: the reflections of a large file and the lists of a run would take
  // longer to touch than to transform. Blocks below the large ones come
  // from the heap, which grows 16 MiB of address space at a time and keeps
  // as much of what is freed for the next stage.
  mallopt(M_MMAP_THRESHOLD, int(kLargeBytes));
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // A block taken from the top of the heap grows it; freed, it goes back to
  // the top. The block then taken in its place ends on a huge-page boundary
  // and is kept for the run (address space only, never touched): the small
  // blocks of the start-up hold the pages below it, every later block lies
  // in whole huge pages. It is larger than any free block of the start-up,
  // so it comes from the top too.
  void* probe = std::malloc(kHuge);
  if (probe == nullptr) return;
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(probe);
  const std::uintptr_t base = ((p + kHuge - 1) & ~(kHuge - 1)) + kHuge;
  std::free(probe);
  // A block's header lies just below its data: a request of base - p - 8
  // bytes ends where the next block's data begins, at base.
  heapfill = std::malloc(base - p - 8);
  if (heapfill == nullptr) return;
  heapbase.store(base);
  adviseheap();
#endif
}

void* largealloc(std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const std::size_t len = (bytes + kHuge - 1) & ~(kHuge - 1);
  // Large blocks are few: one lock over the whole call.
  std::lock_guard<std::mutex> lk(blocks);
  Block* slot = nullptr;
  for (Block& l : live) {
    if (l.p == nullptr) {
      slot = &l;
      break;
    }
  }
  if (slot == nullptr || len < bytes) return nullptr;
  void* got = nullptr;
  for (Block& s : spare) {
    if (s.p != nullptr && s.len == len) {
      got = s.p;
      s = Block{};
      break;
    }
  }
  if (got == nullptr) {
    // What was freed goes back before more is mapped: the run never holds
    // more than its arrays in use.
    for (Block& s : spare) {
      if (s.p != nullptr) munmap(s.p, s.len);
      s = Block{};
    }
    // Mapped with a huge page to spare, then cut to the boundaries: every
    // page of the block is a whole huge page.
    void* m = mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t b = (a + kHuge - 1) & ~(kHuge - 1);
    if (b > a) munmap(m, b - a);
    if (b + len < a + len + kHuge) munmap(reinterpret_cast<void*>(b + len), a + len + kHuge - (b + len));
    got = reinterpret_cast<void*>(b);
    (void)madvise(got, len, MADV_HUGEPAGE);
  }
  *slot = Block{got, len};
  nlive.fetch_add(1, std::memory_order_relaxed);
  adviseheap();
  return got;
#else
  (void)bytes;
  return nullptr;
#endif
}

bool largefree(void* p) {
  // Every block of largealloc begins on a huge-page boundary; few others do.
  if (p == nullptr || (reinterpret_cast<std::uintptr_t>(p) & (kHuge - 1)) != 0 ||
      nlive.load(std::memory_order_relaxed) == 0)
    return false;
  std::lock_guard<std::mutex> lk(blocks);
  for (Block& l : live) {
    if (l.p != p) continue;
    const Block b = l;
    l = Block{};
    nlive.fetch_sub(1, std::memory_order_relaxed);
    // Kept for a request of the same size; the oldest spare goes.
    Block* slot = &spare[0];
    for (Block& s : spare) {
      if (s.p == nullptr) {
        slot = &s;
        break;
      }
    }
    if (slot->p != nullptr) {
      munmap(slot->p, slot->len);
      for (int i = 0; i + 1 < kSpare; ++i) spare[i] = spare[i + 1];
      slot = &spare[kSpare - 1];
    }
    *slot = b;
    return true;
  }
  return false;
}

void firsttouch(void* p, std::size_t bytes) {
  if (p == nullptr || bytes < kHuge) return;
  volatile char* c = static_cast<char*>(p);
  parallelrange(std::int64_t(bytes), std::int64_t(kHuge), [c](std::int64_t a, std::int64_t b) {
    for (std::int64_t i = a; i < b; i += 4096) c[i] = 0;
  });
}

void hugepages(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (p == nullptr || bytes < kHuge) return;
  static const std::uintptr_t page = [] {
    const long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? std::uintptr_t(s) : std::uintptr_t{4096};
  }();
  // The whole pages that hold the array: all mapped, all the array's or
  // its allocation's own.
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  // A refusal (no huge pages here) leaves ordinary pages.
  (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace ssmem::numeric
