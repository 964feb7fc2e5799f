// The thumbnail store: a file's thumbnail state is one `athumbs` row (at most one per file) and
// its bytes live in the cache file named by the row's key. This module reads and deletes rows,
// attaches their bytes, moves cache files when a file changes album, and answers whether a
// stored thumbnail is still current for a file and whether it may be shown unchanged.
// Writing rows belongs to generation, which uses `kStoreThumbnailSql`.
//
// Only a complete JPEG or a PNG is ever attached to a row; anything else in a cache file makes
// the row show without bytes, so its caller makes it again.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::cache {

// One `athumbs` row. error_code 0: made; 1: failed; 2: read as no thumbnail.
struct AThumb {
  std::optional<std::int64_t> id;  // none before the row is stored
  std::int64_t file_id = 0;
  std::int64_t error_code = 0;
  std::optional<std::string> thumb_key;
  std::optional<std::int64_t> thumb_mtime;
  std::optional<std::int64_t> thumb_size;
  std::optional<std::int64_t> updated_at;
  // The image bytes; never written to JSON as such (its Base64 text is, when attachable).
  std::optional<std::vector<std::uint8_t>> thumb_data;

  bool has_bytes() const { return thumb_data && !thumb_data->empty(); }
};

inline constexpr std::string_view kStoreThumbnailSql =
    "INSERT OR REPLACE INTO athumbs (file_id, error_code, thumb_data, thumb_key, thumb_mtime, thumb_size, updated_at) \n"
    "                VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
inline constexpr std::string_view kFileIdMissing = "File id missing";

// The row without bytes, and whether its thumb_data column holds at least one byte.
Result<std::optional<std::pair<AThumb, bool>>> get_thumbnail_record(std::int64_t file_id);
Result<std::optional<std::string>> get_thumb_key(std::int64_t file_id);
// The row with its bytes attached by read_thumbnail_file.
Result<std::optional<AThumb>> load_thumbnail_with_data(std::int64_t file_id, std::string_view library_key);
Result<std::optional<AThumb>> get_thumbnail_row(std::int64_t file_id);
// Rows of many files in one statement on one connection, bytes attached.
Result<std::vector<AThumb>> load_thumbnails_with_data(const std::vector<std::int64_t>& file_ids,
                                                      std::string_view library_key);
// Maps one row of "id, file_id, error_code, thumb_data, thumb_key, thumb_mtime, thumb_size, updated_at".
Result<AThumb> thumb_from_row(const sqlite::Row& row);

Result<AThumb> read_thumbnail_file(AThumb row, std::string_view library_key);

// Whether a stored row may be shown as it is (none: the caller should make a new one).
std::optional<AThumb> check_thumbnail_source(AThumb row, const std::filesystem::path& path, bool regenerate,
                                             bool source_reachable);
Result<std::optional<AThumb>> get_displayable_thumbnail(std::int64_t file_id, const std::filesystem::path& path,
                                                        bool regenerate, bool source_reachable);

Result<bool> is_thumbnail_up_to_date(const db::AFile& file, std::uint32_t size,
                                     const std::optional<RawDisplayOptions>& raw);
// True when the row's key is the one a thumbnail of this RAW file with these options would have
// now (and for files that are not RAW, or whose path does not exist).
bool raw_thumbnail_key_matches(const AThumb& row, const std::filesystem::path& path, std::int32_t orientation,
                               const std::optional<RawDisplayOptions>& raw);

// Removes the key's cache files (errors ignored) and the row; the number of rows deleted.
Result<std::int64_t> delete_thumbnail(std::int64_t file_id);
Status move_thumbnail_to_album(std::int64_t file_id, std::int64_t old_album_id, std::int64_t new_album_id);
Status relocate_thumbnail_files(std::string_view library_key, std::string_view thumb_key, std::int64_t old_album_id,
                                std::int64_t new_album_id);

// Test hook: force the copy path of relocate_thumbnail_files as if the rename crossed devices.
void force_thumbnail_copy_for_tests(bool on);

}  // namespace vyx::cache
