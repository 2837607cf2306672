// See large_memory.h.
#include "dos/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

// Asks for huge pages on the whole 2 MiB blocks inside the buffer, rounding inward; a buffer
// holding none gets no call.
void AdviseLargePages(void* p, size_t bytes) {
  constexpr uintptr_t kLarge = uintptr_t(2) << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kLarge - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
