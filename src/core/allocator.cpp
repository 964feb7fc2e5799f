#include "core/allocator.hpp"

#include <malloc.h>

namespace vyx::rt {

void tune_allocator() {
  // Blocks up to 32 MB come from the arenas; up to 64 MB of free memory stays in each arena.
  // A failure leaves glibc's defaults, which are only slower.
  (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  (void)mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace vyx::rt
