#include "numeric/large.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ssmem::numeric {

void hugepages(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kHuge = std::size_t{2} << 20;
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
