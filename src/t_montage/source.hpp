// Each item's source picture: the library's stored thumbnail when it is current and has enough
// pixels for the tile, otherwise the whole file decoded upright. Both come turned by the item's
// quarter-turn rotation. The stores behind the choice are functions so that tests can count
// what was read.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_image/image.hpp"
#include "t_montage/montage_params.hpp"

namespace vyx::montage {

// The thumbnail store as the montage reads it (defaults: the current library's).
struct ThumbnailReader {
  std::function<std::optional<cache::AThumb>(std::int64_t file_id)> row;
  std::function<bool(const cache::AThumb& row, const std::filesystem::path& path, std::int32_t orientation,
                     const image::RawDisplayOptions& raw)>
      raw_key_matches;
};
ThumbnailReader library_thumbnails();

// The stored thumbnail, decoded and turned by `rotate`, or none when there is no row or bytes,
// the file's modification second differs from the row's, or the RAW key does not match.
std::optional<image::Image> load_montage_thumbnail_blocking(const std::filesystem::path& path, std::int64_t file_id,
                                                            std::int32_t orientation, std::int32_t rotate,
                                                            const image::RawDisplayOptions& raw,
                                                            const ThumbnailReader& store = library_thumbnails());

struct MontageSources {
  std::function<std::optional<image::Image>(const MontageItem&, const image::RawDisplayOptions&)> thumbnail;
  // The whole file upright for its EXIF orientation.
  std::function<Result<image::Image>(const std::string& path, std::int32_t orientation)> decode;
};
MontageSources default_montage_sources();

// The picture the item is drawn from, or "{path}: {error}".
Result<image::Image> choose_montage_source(const MontageItem& item, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height, const image::RawDisplayOptions& raw,
                                           const MontageSources& sources);

}  // namespace vyx::montage
