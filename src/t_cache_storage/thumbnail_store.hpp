// The thumbnail store: a file's thumbnail state is one `athumbs` row (at most one per file) and
// its bytes live in the cache file named by the row's key. This module reads and deletes rows,
// attaches their bytes, moves cache files when a file changes album, and answers whether a
// stored thumbnail is still current for a file and whether it may be shown unchanged.
// Writing rows belongs to generation (db::store_thumbnail_row).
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
#include "platform/fs_steps.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/thumbnail_rows.hpp"

namespace vyx::cache {

// The row type and its statements are the database's (t_sqlite/thumbnail_rows.hpp).
using db::AThumb;
using db::kStoreThumbnailSql;
inline constexpr std::string_view kFileIdMissing = "File id missing";

// The row without bytes, and whether its thumb_data column holds at least one byte.
Result<std::optional<std::pair<AThumb, bool>>> get_thumbnail_record(std::int64_t file_id);
Result<std::optional<std::string>> get_thumb_key(std::int64_t file_id);
// The row with its bytes attached by read_thumbnail_file; the second form for a file record the
// caller holds already.
Result<std::optional<AThumb>> load_thumbnail_with_data(std::int64_t file_id, std::string_view library_key);
Result<std::optional<AThumb>> load_thumbnail_with_data(const db::AFile& file, std::string_view library_key);
Result<std::optional<AThumb>> get_thumbnail_row(std::int64_t file_id);
// Rows of many files in one statement on one connection, bytes attached.
Result<std::vector<AThumb>> load_thumbnails_with_data(const std::vector<std::int64_t>& file_ids,
                                                      std::string_view library_key);

Result<AThumb> read_thumbnail_file(AThumb row, std::string_view library_key);
// The same with the file's album and path from the record the caller holds.
Result<AThumb> read_thumbnail_file(AThumb row, std::string_view library_key, const db::AFile& file);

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
// Moves the key's cache files between the albums' cache folders; across devices through a
// staged copy (`steps` lets tests make the rename cross devices).
Status move_thumbnail_to_album(std::int64_t file_id, std::int64_t old_album_id, std::int64_t new_album_id,
                               const platform::FileSteps& steps = {});
Status relocate_thumbnail_files(std::string_view library_key, std::string_view thumb_key, std::int64_t old_album_id,
                                std::int64_t new_album_id, const platform::FileSteps& steps = {});

}  // namespace vyx::cache
