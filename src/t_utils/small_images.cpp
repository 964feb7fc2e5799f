/*
 * Decides whether an image or RAW file is small enough for an album's filter to hide it, from
 * known sizes or by reading the file. Sizes read from disk go through a cache that is checked
 * against the file's size and modification time and trimmed to a byte budget in insertion order.
 * The free lookup function joins the shared cache with the installed readers, and the folder-sync
 * test applies the same threshold rule to stored facts.
 */
#include "t_utils/small_images.hpp"

#include <chrono>

#include "platform/file_info.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::utils {

bool is_small_image_threshold(std::int64_t t) { return t == 160 || t == 320 || t == 640; }

// Both sides must be strictly below the threshold, and a zero side counts as unknown and is never
// small. With 320, a 319x200 image is small, while 320x200 and 0x200 are not.
bool is_below_small_image_threshold(std::int32_t kind, std::int64_t width, std::int64_t height,
                                    std::int64_t threshold) {
  return is_small_image_threshold(threshold) && (kind == kKindImage || kind == kKindRaw) &&
         width != 0 && height != 0 && width < threshold && height < threshold;
}

std::optional<PixelSize> DimensionCache::lookup_small_image_dimensions(
    const std::filesystem::path& path, std::int32_t kind, std::int64_t threshold,
    const DimensionReaders& readers) {
  // Tested before the file is touched, so other kinds and thresholds cost no disk access.
  if (!is_small_image_threshold(threshold) || (kind != kKindImage && kind != kKindRaw)) return std::nullopt;
  auto st = platform::stat_path(path, platform::Follow::links);
  if (!st || is_cloud_only_path(path)) return std::nullopt;
  const std::int64_t modified_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(st->modified.time_since_epoch()).count();
  const std::string key = path.native();

  // The outer optional tells a cache hit from a miss; the inner one is empty when an earlier read
  // found no size. Merging them would read such files again on each scan.
  std::optional<std::optional<PixelSize>> cached;
  {
    std::lock_guard g(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.size == st->size && it->second.modified_ns == modified_ns)
      cached = it->second.pixels;
  }
  std::optional<PixelSize> pixels;
  if (cached) {
    pixels = *cached;
  } else {
    // Read without the lock: two threads may read one file at once; the later store wins.
    const auto& read = kind == kKindRaw ? readers.read_raw_dimensions : readers.read_image_dimensions;
    if (read) pixels = read(path);
    std::lock_guard g(mutex_);
    // A changed file replaces its entry in place. Only a new path is charged and queued, so a path
    // stands in order_ once and its cost is counted once.
    auto [it, inserted] = entries_.insert_or_assign(key, Entry{st->size, modified_ns, pixels});
    if (inserted) {
      bytes_ += key.size() + kEntryOverhead;
      order_.push_back(key);
    }
    // A 100-byte path costs 292 bytes. With a tiny budget even the entry just stored may go, but
    // the answer is already held in the local `pixels`.
    while (bytes_ > budget_ && !order_.empty()) {
      const std::string& oldest = order_.front();
      entries_.erase(oldest);
      std::uint64_t cost = oldest.size() + kEntryOverhead;
      bytes_ = bytes_ > cost ? bytes_ - cost : 0;
      order_.pop_front();
    }
  }
  // The cache holds the plain size and the threshold is applied afterwards, so one entry serves
  // all three thresholds.
  if (pixels && is_below_small_image_threshold(kind, pixels->width, pixels->height, threshold))
    return pixels;
  return std::nullopt;
}

std::uint64_t DimensionCache::estimated_bytes() const {
  std::lock_guard g(mutex_);
  return bytes_;
}

std::size_t DimensionCache::size() const {
  std::lock_guard g(mutex_);
  return entries_.size();
}

namespace {
std::mutex readers_mutex;
DimensionReaders& readers_slot() {
  static DimensionReaders readers;
  return readers;
}
}  // namespace

DimensionCache& dimension_cache() {
  static DimensionCache cache;
  return cache;
}

void install_dimension_readers(DimensionReaders readers) {
  std::lock_guard g(readers_mutex);
  readers_slot() = std::move(readers);
}

std::optional<PixelSize> lookup_small_image_dimensions(const std::filesystem::path& path,
                                                       std::int32_t kind, std::int64_t threshold) {
  DimensionReaders readers;
  {
    // The readers are copied out so that decoding runs without this lock.
    std::lock_guard g(readers_mutex);
    readers = readers_slot();
  }
  return dimension_cache().lookup_small_image_dimensions(path, kind, threshold, readers);
}

bool needs_thumbnail_or_embedding(const SyncedFileFacts& f, std::int32_t kind, std::int64_t threshold) {
  if (f.cloud_only || !f.album_visible) return false;
  // Missing sizes become 0 and so are not small: a file of unknown size still gets its work done.
  if (is_below_small_image_threshold(kind, f.width.value_or(0), f.height.value_or(0), threshold))
    return false;
  if (!f.has_thumbnail) return true;
  return (kind == kKindImage || kind == kKindRaw) && !f.has_embedding;
}

}  // namespace vyx::utils
