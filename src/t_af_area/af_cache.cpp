// The AF-area cache: 32 entries, most recently used first, keyed by file version. An entry's
// answer is computed once; requests for the same version meanwhile wait for that read. The
// list lock is held only to find and edit entries, never while a file is read.
#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/file_info.hpp"
#include "t_af_area/af_area.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::af {
namespace {

struct AfCacheKey {
  std::filesystem::path path;
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const AfCacheKey&) const = default;
};

struct AfCacheEntry {
  AfCacheKey key;
  std::once_flag once;
  Result<std::vector<AfArea>> answer = fail("not read");
};

using AfReader = std::function<Result<std::vector<AfArea>>(const std::filesystem::path&)>;

struct AfCache {
  std::mutex mutex;
  std::list<std::shared_ptr<AfCacheEntry>> entries;  // most recently used first
  AfReader reader;  // tests; read_af_areas when empty
};

AfCache& af_cache() {
  static auto* c = new AfCache;
  return *c;
}

// The entry for the key, first in the list, with the older versions of its path gone.
std::shared_ptr<AfCacheEntry> take_entry(const AfCacheKey& key) {
  AfCache& c = af_cache();
  std::lock_guard lock(c.mutex);
  std::shared_ptr<AfCacheEntry> entry;
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    if ((*it)->key.path != key.path) {
      ++it;
      continue;
    }
    if ((*it)->key == key) entry = *it;
    it = c.entries.erase(it);
  }
  if (!entry) {
    entry = std::make_shared<AfCacheEntry>();
    entry->key = key;
  }
  c.entries.push_front(entry);
  while (c.entries.size() > kAfCacheEntries) c.entries.pop_back();
  return entry;
}

void drop_entry(const std::shared_ptr<AfCacheEntry>& entry) {
  AfCache& c = af_cache();
  std::lock_guard lock(c.mutex);
  c.entries.remove(entry);
}

AfReader current_reader() {
  AfCache& c = af_cache();
  std::lock_guard lock(c.mutex);
  return c.reader;
}

}  // namespace

std::vector<AfArea> get_af_areas_blocking(const std::filesystem::path& path) {
  auto st = platform::stat_path(path, platform::Follow::no_links);
  if (!st) return {};
  // Folders and links are never read; neither is a placeholder, which reading would download.
  if (st->kind == platform::EntryKind::directory || st->kind == platform::EntryKind::symlink) return {};
  if (utils::is_cloud_only_path(path)) return {};

  const AfCacheKey key{path, std::chrono::duration_cast<std::chrono::nanoseconds>(st->modified.time_since_epoch()).count(),
                       st->size};
  std::shared_ptr<AfCacheEntry> entry = take_entry(key);
  std::call_once(entry->once, [&] {
    AfReader reader = current_reader();
    entry->answer = reader ? reader(path) : read_af_areas(path);
  });
  if (!entry->answer) {
    drop_entry(entry);  // a failure is never served from the cache
    return {};
  }
  return *entry->answer;
}

std::vector<std::string> af_cache_keys() {
  AfCache& c = af_cache();
  std::lock_guard lock(c.mutex);
  std::vector<std::string> keys;
  for (const auto& e : c.entries) keys.push_back(fmt::format("{}:{}:{}", e->key.path.string(), e->key.modified_ns, e->key.size));
  return keys;
}

void clear_af_cache() {
  AfCache& c = af_cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

void set_af_reader_for_tests(AfReader reader) {
  AfCache& c = af_cache();
  std::lock_guard lock(c.mutex);
  c.reader = std::move(reader);
}

}  // namespace vyx::af
