/*
 * Remembers failed jobs in one process-wide map behind a mutex. Recording stores the source key
 * and the time; a lookup answers only while both still hold and otherwise erases the entry, so a
 * changed file gets a new attempt at once. Expired entries leave when they are looked up or when
 * the next failure is recorded, as no timer runs.
 */
#include "t_cache_storage/thumbnail_failures.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace vyx::cache {

namespace {

struct ThumbnailFailureEntry {
  std::string source_key;
  std::string error;
  std::chrono::steady_clock::time_point recorded;
  std::uint8_t flag = 0;
};

struct FailureCache {
  std::mutex mutex;
  // std::less<> lets find and contains take a string_view without building a std::string.
  std::map<std::string, ThumbnailFailureEntry, std::less<>> entries;
};

// Allocated once and never deleted, so threads still running during static destruction can use the
// map and its mutex.
FailureCache& THUMBNAIL_FAILURE_CACHE() {
  static auto* cache = new FailureCache;
  return *cache;
}

std::atomic<const Clock*> failure_clock{nullptr};

const Clock& clock() {
  const Clock* c = failure_clock.load();
  return c ? *c : system_clock();
}

// The cast drops fractions: an age of 29.9 s counts as 29 and is valid, 30.0 s is not.
bool still_valid(const ThumbnailFailureEntry& e, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - e.recorded).count() < kFailureValidSeconds;
}

}  // namespace

std::optional<std::pair<std::string, std::uint8_t>> lookup_thumbnail_failure(std::string_view job_key,
                                                                              std::string_view source_key) {
  auto& c = THUMBNAIL_FAILURE_CACHE();
  const auto now = clock().steady_now();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(job_key);
  if (it == c.entries.end()) return std::nullopt;
  if (it->second.source_key == source_key && still_valid(it->second, now))
    return std::pair{it->second.error, it->second.flag};
  c.entries.erase(it);
  return std::nullopt;
}

void record_thumbnail_failure(std::string_view job_key, std::string_view source_key, std::string error,
                              std::uint8_t flag) {
  auto& c = THUMBNAIL_FAILURE_CACHE();
  const auto now = clock().steady_now();
  std::lock_guard lock(c.mutex);
  // Expired entries go first, so a live one is evicted only if the map is still full.
  std::erase_if(c.entries, [&](const auto& kv) { return !still_valid(kv.second, now); });
  // Overwriting an existing job key does not grow the map, so nothing is evicted for it.
  if (c.entries.size() >= kFailureCacheLimit && !c.entries.contains(job_key)) {
    auto oldest = c.entries.begin();
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
      if (it->second.recorded < oldest->second.recorded) oldest = it;
    c.entries.erase(oldest);
  }
  c.entries.insert_or_assign(std::string(job_key),
                             ThumbnailFailureEntry{std::string(source_key), std::move(error), now, flag});
}

void clear_thumbnail_failure(std::string_view job_key) {
  auto& c = THUMBNAIL_FAILURE_CACHE();
  std::lock_guard lock(c.mutex);
  if (auto it = c.entries.find(job_key); it != c.entries.end()) c.entries.erase(it);
}

bool is_thumbnail_failure_recent(const db::AFile& file, std::uint32_t size, const std::optional<RawDisplayOptions>& raw) {
  if (!file.id || !file.file_path) return true;
  std::string job = build_job_key("thumbnail", *file.id);
  {
    // This block must end before the lookup below, which locks the same non-recursive mutex. It
    // also spares files without an entry the cost of computing a key. If the entry disappears
    // between the two locks, the lookup finds nothing and the answer is false.
    auto& c = THUMBNAIL_FAILURE_CACHE();
    std::lock_guard lock(c.mutex);
    if (!c.entries.contains(job)) return false;
  }
  std::int32_t orientation = file.e_orientation ? static_cast<std::int32_t>(*file.e_orientation) : 1;
  return lookup_thumbnail_failure(job, compute_file_thumbnail_key(*file.id, *file.file_path, size, orientation, raw))
      .has_value();
}

// Counts expired entries too, until a lookup or a new record removes them.
std::size_t thumbnail_failure_count() {
  auto& c = THUMBNAIL_FAILURE_CACHE();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

// Only the pointer is kept, so the clock must outlive its use here.
void set_thumbnail_failure_clock(const Clock* c) { failure_clock = c; }

void reset_thumbnail_failures() {
  auto& c = THUMBNAIL_FAILURE_CACHE();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace vyx::cache
