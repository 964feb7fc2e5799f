/*
 * Follows a RAW row's live_photo_video_id to a second row and returns that record, or nullopt at
 * the first check that fails.
 */
#include "t_sqlite/raw_pair_partner.hpp"

#include <filesystem>

#include "t_sqlite/file_rows.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::db {

std::optional<AFile> find_raw_pair_companion(std::int64_t file_id, const image::RawDisplayOptions& o) {
  if (!o.prefer_pair) return std::nullopt;
  auto file = load_file(file_id);
  if (!file || !*file) return std::nullopt;
  const AFile& raw = **file;
  if (raw.media_subtype != "raw_jpeg_pair" || !raw.live_photo_video_id) return std::nullopt;
  auto partner = load_file(*raw.live_photo_video_id);
  if (!partner || !*partner) return std::nullopt;
  AFile& p = **partner;
  if (p.file_type != utils::kKindImage || !p.file_path) return std::nullopt;
  std::error_code ec;
  // With the error_code overload a file system failure counts as no partner instead of throwing.
  if (!std::filesystem::is_regular_file(*p.file_path, ec)) return std::nullopt;
  return std::move(p);
}

}  // namespace vyx::db
