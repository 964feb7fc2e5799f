/*
 * Keeps finished views, groups and totals in memory, dropping the least recently used when their
 * estimated size exceeds the configured capacity. The free functions size each payload and pass it
 * to a single process-wide ViewCache, where one mutex guards a list in order of use and an index
 * into it. A lookup succeeds only if key, generation and payload type all agree. Results are
 * shared pointers, so a caller's copy stays valid after its entry is evicted.
 */
#include "t_sqlite/query/view_cache.hpp"

#include <list>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace vyx::db {
namespace {

using Payload = std::variant<std::shared_ptr<const CachedView>, std::shared_ptr<const CachedGroups>,
                             std::shared_ptr<const CachedTotals>>;

// The key is repeated here so that an entry evicted from the list's end can be found in the index.
// The size is fixed at storing, so removal subtracts exactly what was added.
struct Entry {
  std::string key;
  std::uint64_t generation = 0;
  Payload payload;
  std::size_t bytes = 0;
};

// Each list entry has one index entry, and bytes_ is the sum of their sizes. The private helpers
// expect the mutex to be held; locking it again would deadlock.
class ViewCache {
 public:
  ViewCacheSettings settings() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void set_settings(const ViewCacheSettings& s) {
    std::lock_guard lock(mutex_);
    settings_ = s;
    trim();
  }

  // `wait` false: null at once when another thread holds the cache (a store may be freeing
  // the views it pushes out).
  template <class T>
  std::shared_ptr<const T> find(const std::string& key, std::uint64_t generation, bool wait = true) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (wait) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return nullptr;
    }
    if (!settings_.enabled || generation == 0) return nullptr;
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (it->second->generation != generation) {
      if (wait) erase(it->second);  // freeing a large view is left to a thread that may take its time
      return nullptr;
    }
    // A key holding another payload type is a miss, and its entry stays.
    const auto* held = std::get_if<std::shared_ptr<const T>>(&it->second->payload);
    if (!held) return nullptr;
    // Splicing relinks the node without copying it, so the iterator in the index remains valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return *held;
  }

  void store(const std::string& key, std::uint64_t generation, Payload payload, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // An entry larger than the whole capacity is refused up front; otherwise trim would evict
    // everything else and then the entry itself.
    if (!settings_.enabled || generation == 0 || bytes > settings_.capacity_bytes) return;
    // The old entry goes first, or its bytes would be counted twice and its node left without an
    // index entry.
    if (auto it = index_.find(key); it != index_.end()) erase(it->second);
    lru_.push_front(Entry{key, generation, std::move(payload), bytes});
    index_[key] = lru_.begin();
    bytes_ += bytes;
    trim();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lru_.clear();
    index_.clear();
    bytes_ = 0;
  }

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void erase(std::list<Entry>::iterator it) {
    // The size and key are read from the node, so the node itself must be freed last.
    bytes_ -= it->bytes;
    index_.erase(it->key);
    lru_.erase(it);
  }
  void trim() {
    while (bytes_ > settings_.capacity_bytes && !lru_.empty()) erase(std::prev(lru_.end()));
  }

  std::mutex mutex_;
  ViewCacheSettings settings_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

// Created on first use; C++ makes that initialisation thread-safe.
ViewCache& cache() {
  static ViewCache c;
  return c;
}

std::size_t id_bytes(std::size_t n) { return n * sizeof(std::int64_t); }

}  // namespace

ViewCacheSettings view_cache_settings() { return cache().settings(); }
void set_view_cache_settings(const ViewCacheSettings& settings) { cache().set_settings(settings); }

std::shared_ptr<const CachedView> find_cached_view(const std::string& key, std::uint64_t generation) {
  return cache().find<CachedView>(key, generation);
}

std::shared_ptr<const CachedGroups> find_cached_groups(const std::string& key, std::uint64_t generation) {
  return cache().find<CachedGroups>(key, generation);
}

std::shared_ptr<const CachedTotals> find_cached_totals(const std::string& key, std::uint64_t generation) {
  return cache().find<CachedTotals>(key, generation);
}

std::shared_ptr<const CachedView> find_cached_view_now(const std::string& key, std::uint64_t generation) {
  return cache().find<CachedView>(key, generation, false);
}

std::shared_ptr<const CachedTotals> find_cached_totals_now(const std::string& key, std::uint64_t generation) {
  return cache().find<CachedTotals>(key, generation, false);
}

void store_cached_view(const std::string& key, std::uint64_t generation, std::shared_ptr<const CachedView> view) {
  // Measured before the move below, which leaves view null. The pointer passed in must not be
  // null.
  const std::size_t bytes = id_bytes(view->ids.size()) + key.size();
  cache().store(key, generation, std::move(view), bytes);
}

void store_cached_groups(const std::string& key, std::uint64_t generation,
                         std::shared_ptr<const CachedGroups> groups) {
  // Ids shared with the view count here too: the view's own entry may be dropped first.
  std::size_t bytes = id_bytes(groups->id_count()) + groups->first.size() * sizeof(std::size_t) + key.size();
  for (const GroupSummary& g : groups->summaries) bytes += sizeof(GroupSummary) + g.group_id.size() * 2;
  cache().store(key, generation, std::move(groups), bytes);
}

void store_cached_totals(const std::string& key, std::uint64_t generation, std::shared_ptr<const CachedTotals> totals) {
  const std::size_t bytes = sizeof(CachedTotals) + key.size();
  cache().store(key, generation, std::move(totals), bytes);
}

void clear_view_cache() { cache().clear(); }
std::size_t cached_view_bytes() { return cache().bytes(); }

}  // namespace vyx::db
