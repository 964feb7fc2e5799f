// Finished preview bytes in memory: the preview-source cache of converted hard formats, and the
// lookup over it and the preview scheme's ring of RAW previews.
#include <list>
#include <mutex>
#include <unordered_map>

#include "t_image/preview/preview_sources.hpp"

namespace vyx::preview {

// The map and the list hold the same paths at all times, and each entry points at its own list
// node. Both change together under the mutex.
struct PreviewSourceCache::State {
  struct Entry {
    Key key;
    Bytes bytes;
    std::list<std::string>::iterator recency;
  };
  std::size_t capacity;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> recency;  // least recently used first
};

PreviewSourceCache::PreviewSourceCache(std::size_t capacity) : state_(std::make_unique<State>()) {
  state_->capacity = capacity;
}
PreviewSourceCache::~PreviewSourceCache() = default;

MaybeBytes PreviewSourceCache::lookup(const std::string& path, const Key& key) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(path);
  if (it == state_->entries.end()) return std::nullopt;
  // The list node goes first, since the iterator to it lives in the map entry.
  if (!(it->second.key == key)) {
    // The file or the options changed: the old conversion is of no use any more.
    state_->recency.erase(it->second.recency);
    state_->entries.erase(it);
    return std::nullopt;
  }
  // Splicing moves the node to the end without copying it, so the iterator kept in the entry stays
  // valid.
  state_->recency.splice(state_->recency.end(), state_->recency, it->second.recency);
  return it->second.bytes;
}

void PreviewSourceCache::store(const std::string& path, const Key& key, std::span<const std::uint8_t> bytes) {
  Bytes copy(bytes.begin(), bytes.end());  // copied before the lock is taken
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(path);
  if (it != state_->entries.end()) {
    it->second.key = key;
    it->second.bytes = std::move(copy);
    state_->recency.splice(state_->recency.end(), state_->recency, it->second.recency);
  } else {
    // The node is added before the entry, which needs an iterator to it.
    state_->recency.push_back(path);
    state_->entries.emplace(path, State::Entry{key, std::move(copy), std::prev(state_->recency.end())});
  }
  // With a capacity of 8, a ninth path pushes out the front one. The map entry is erased first
  // because its key is read from the node that is popped next.
  while (state_->recency.size() > state_->capacity) {
    state_->entries.erase(state_->recency.front());
    state_->recency.pop_front();
  }
}

// Leaves the recency order alone, so reading through here does not protect an entry from eviction.
MaybeBytes PreviewSourceCache::find_path(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(path);
  if (it == state_->entries.end()) return std::nullopt;
  return it->second.bytes;
}

std::size_t PreviewSourceCache::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

PreviewSourceCache& preview_source_cache() {
  static PreviewSourceCache cache(8);
  return cache;
}

MaybeBytes get_cached_preview_bytes(const std::string& path, const image::RawDisplayOptions& options,
                                    const RecentRawPreviewReader& reader) {
  if (reader) {
    MaybeBytes found;
    // One pass over the ring, keeping the first match. The bytes are copied during the visit
    // because the view only borrows them.
    auto take_first = [&](bool same_options) {
      reader([&](const RecentRawPreviewView& e) {
        if (e.path != path || (same_options && !(e.options == options))) return false;
        found.emplace(e.bytes.begin(), e.bytes.end());
        return true;
      });
    };
    take_first(true);
    // A preview made with other options is still preferred to the cache below.
    if (!found) take_first(false);
    if (found) return found;
  }
  return preview_source_cache().find_path(path);
}

// Any mode but rendered packs as 0.
OptionBytes pack_raw_display_options(const image::RawDisplayOptions& o) {
  return {std::uint8_t(o.mode == image::RawPreviewMode::rendered ? 1 : 0), std::uint8_t(o.prefer_pair ? 1 : 0),
          std::uint8_t(o.auto_bright ? 1 : 0)};
}

// Any first byte but 1 unpacks as embedded, so unknown values do not fail.
image::RawDisplayOptions unpack_raw_display_options(const OptionBytes& b) {
  return {b[0] == 1 ? image::RawPreviewMode::rendered : image::RawPreviewMode::embedded, b[1] != 0, b[2] != 0};
}

}  // namespace vyx::preview
