/*
 * Counts the set bits in the calling thread's affinity mask, so pinning lowers the result.
 */
#include "core/processors.hpp"

#include <sched.h>

namespace vyx {

std::size_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 4;
}

}  // namespace vyx
