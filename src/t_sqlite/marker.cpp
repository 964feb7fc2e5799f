/*
 * Keeps at most one path in a process-wide slot; the functions share one mutex, so a test, a store
 * and a clear cannot interleave.
 */
#include "t_sqlite/marker.hpp"

#include <mutex>
#include <optional>

namespace vyx::db {

namespace {
struct Marker {
  std::mutex mu;
  std::optional<std::string> path;
};
Marker& marker() {
  static Marker* m = new Marker;  // lives until the process ends
  return *m;
}
}  // namespace

bool is_database_marked_corrupted(const std::string& path) {
  auto& m = marker();
  std::lock_guard lock(m.mu);
  // An empty slot matches nothing, not even an empty path.
  return m.path && *m.path == path;
}

void mark_database_corrupted(const std::string& path) {
  auto& m = marker();
  std::lock_guard lock(m.mu);
  m.path = path;
}

void clear_database_corrupted_mark(const std::string& path) {
  auto& m = marker();
  std::lock_guard lock(m.mu);
  if (m.path && *m.path == path) m.path.reset();
}

}  // namespace vyx::db
