/*
 * Provides one shared clock, created on the first call.
 */
#include "core/clock.hpp"

namespace vyx {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace vyx
