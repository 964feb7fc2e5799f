/*
 * Keeps one process-wide atomic flag, initially true; relaxed order is enough, since no other data
 * depends on it.
 */
#include "t_utils/xmp_import_switch.hpp"

#include <atomic>

namespace vyx::utils {

namespace {
std::atomic<bool> g_import_xmp{true};
}

bool xmp_import_enabled() { return g_import_xmp.load(std::memory_order_relaxed); }
void set_xmp_import_enabled(bool enabled) { g_import_xmp.store(enabled, std::memory_order_relaxed); }

}  // namespace vyx::utils
