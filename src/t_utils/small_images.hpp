// The small-image filter of an album (160, 320 or 640 pixels hide images and RAW files whose
// width and height are both below it) and the process-wide cache of pixel sizes that lets
// repeated scans test files on disk without decoding them again.
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vyx::utils {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

bool is_small_image_threshold(std::int64_t threshold);  // exactly 160, 320 or 640
bool is_below_small_image_threshold(std::int32_t kind, std::int64_t width, std::int64_t height,
                                    std::int64_t threshold);

// How pixel sizes are read; the image module wires its decoders' header readers here.
struct DimensionReaders {
  std::function<std::optional<PixelSize>(const std::filesystem::path&)> read_image_dimensions;
  std::function<std::optional<PixelSize>(const std::filesystem::path&)> read_raw_dimensions;
};

// Pixel sizes keyed by path text and checked against the file's size and modification time.
// Memory is bounded by an estimate (path length + 192 per entry, 32 MiB by default); the oldest
// inserted path goes first, whatever was read since.
class DimensionCache {
 public:
  static constexpr std::uint64_t kDefaultBudget = 33'554'432;
  static constexpr std::uint64_t kEntryOverhead = 192;

  explicit DimensionCache(std::uint64_t budget = kDefaultBudget) : budget_(budget) {}

  // The pixel size when the file is a small image that `threshold` hides, else nothing.
  std::optional<PixelSize> lookup_small_image_dimensions(const std::filesystem::path& path,
                                                         std::int32_t kind, std::int64_t threshold,
                                                         const DimensionReaders& readers);

  std::uint64_t estimated_bytes() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t size;
    std::int64_t modified_ns;
    std::optional<PixelSize> pixels;  // a failed read is cached too
  };
  std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;
  std::uint64_t bytes_ = 0;
};

// The process-wide cache and readers (no readers installed: sizes are unknown, nothing hidden).
DimensionCache& dimension_cache();
void install_dimension_readers(DimensionReaders readers);
std::optional<PixelSize> lookup_small_image_dimensions(const std::filesystem::path& path,
                                                       std::int32_t kind, std::int64_t threshold);

// What a folder sync knows of a file record (the `AFile` fields this test reads).
struct SyncedFileFacts {
  bool cloud_only = false;
  bool album_visible = true;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  bool has_thumbnail = false;
  bool has_embedding = false;
};

// Whether a synchronised file still needs its thumbnail or image-search embedding.
bool needs_thumbnail_or_embedding(const SyncedFileFacts& file, std::int32_t kind,
                                  std::int64_t threshold);
// The name the folder synchronisation knows it by.
inline bool passes_small_image_filter(const SyncedFileFacts& file, std::int32_t kind, std::int64_t threshold) {
  return needs_thumbnail_or_embedding(file, kind, threshold);
}

}  // namespace vyx::utils
