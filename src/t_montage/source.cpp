/*
 * Picks the pixels an item is drawn from, trying the cheap stored thumbnail before a full decode.
 * choose_montage_source asks the thumbnail function first, measures the result against the item's
 * geometry on the canvas, and calls the decode function only if that fails. Trouble on the
 * thumbnail path becomes "none", so only a failed full decode reaches the caller as an error.
 */
#include "t_montage/source.hpp"

#include "t_cache_storage/thumbnail_key.hpp"
#include "t_image/decode.hpp"
#include "t_image/edit/operations.hpp"
#include "t_image/preview/preview_sources.hpp"
#include "t_montage/geometry.hpp"

namespace vyx::montage {

ThumbnailReader library_thumbnails() {
  return {
      [](std::int64_t file_id) -> std::optional<cache::AThumb> {
        auto row = cache::get_thumbnail_row(file_id);
        // An unreadable store only means the file is decoded instead.
        if (!row) return std::nullopt;
        return std::move(*row);
      },
      [](const cache::AThumb& row, const std::filesystem::path& path, std::int32_t orientation,
         const image::RawDisplayOptions& raw) { return cache::raw_thumbnail_key_matches(row, path, orientation, raw); },
  };
}

std::optional<image::Image> load_montage_thumbnail_blocking(const std::filesystem::path& path, std::int64_t file_id,
                                                            std::int32_t orientation, std::int32_t rotate,
                                                            const image::RawDisplayOptions& raw,
                                                            const ThumbnailReader& store) {
  // An id of 0 skips the store, which leaves the item to the full decode.
  if (file_id == 0) return std::nullopt;
  std::optional<cache::AThumb> row = store.row(file_id);
  if (!row || !row->has_bytes()) return std::nullopt;
  // The times are compared only when the file's own can be read; otherwise this check is passed
  // over and the thumbnail stays usable.
  if (auto now = cache::read_file_mtime_secs(path); now && row->thumb_mtime != now) return std::nullopt;
  if (!store.raw_key_matches(*row, path, orientation, raw)) return std::nullopt;
  auto picture = image::decode_image(*row->thumb_data);
  if (!picture) return std::nullopt;
  // Turned here, so the width and height that choose_montage_source measures are already those of
  // the turned picture.
  return edit::rotate_image_quarter_turns(std::move(*picture), rotate);
}

MontageSources default_montage_sources() {
  return {
      [](const MontageItem& item, const image::RawDisplayOptions& raw) {
        return load_montage_thumbnail_blocking(item.path, item.file_id, item.orientation, item.rotate, raw);
      },
      [](const std::string& path, std::int32_t orientation) {
        return preview::load_editable_image_blocking(path, orientation);
      },
  };
}

Result<image::Image> choose_montage_source(const MontageItem& item, std::uint32_t W, std::uint32_t H,
                                           const image::RawDisplayOptions& raw, const MontageSources& sources) {
  if (auto thumb = sources.thumbnail(item, raw)) {
    const ItemGeometry g = item_geometry(item, W, H);
    // At a scale of 0.8 the thumbnail is shrunk and used; at 1.25 it would have to be enlarged, so
    // the file is decoded. A NaN scale also fails the test and leads to the decode.
    if (needed_scale(g, item, thumb->width(), thumb->height()) <= 1.0f) return std::move(*thumb);
  }
  auto full = sources.decode(item.path, item.orientation);
  if (!full) return failf("{}: {}", item.path, full.error());
  // Only the decoded file is turned here; a thumbnail comes back already turned, and a second turn
  // would leave it wrong.
  return edit::rotate_image_quarter_turns(std::move(*full), item.rotate);
}

}  // namespace vyx::montage
