// The rows the album scan writes beside the shared file and folder operations: the visited
// folders' times and flags, the stale rows a complete run removes, the album's pair, merge and
// skip counters, the metadata refresh of one file, and the small per-file corrections of the
// scan upsert (online-only placeholders, video dates, Motion Photo marks, embedded texts, the
// prompt of a generated image).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

// One folder the scan walked; times in Unix seconds.
struct ScannedFolder {
  std::optional<std::int64_t> created_at, modified_at;
  std::optional<std::int64_t> inode;
  std::string path;
  bool has_subfolders = false;
};

// Updates each folder's row of the album (times, subfolder flag, identity) or adds it, in one
// transaction.
Status store_scanned_folders(std::int64_t album_id, const std::vector<ScannedFolder>& folders);

// Deletes the album's in-scope file rows last scanned before `scan`, except the rows in
// `met_ids` and those of `met_unrecorded` (folder path, file name); one transaction. Returns the
// number deleted.
Result<std::int64_t> delete_unmet_scan_files(std::int64_t album_id, UnixMillis scan,
                                             const std::set<std::int64_t>& met_ids,
                                             const std::vector<std::pair<std::string, std::string>>& met_unrecorded);

// Dissolves every RAW+JPEG pair of the album.
Result<std::int64_t> clear_album_raw_jpeg_pairs(std::int64_t album_id);

// The in-scope files of the album that are another file's partner (merged into a pair or a
// Live Photo): their number and total size.
struct MergedTotals {
  std::uint64_t count = 0, size = 0;
};
Result<MergedTotals> count_album_merged_files(std::int64_t album_id);

struct AlbumScanCounts {
  std::uint64_t skipped = 0, skipped_size = 0, failed = 0, failed_size = 0, merged = 0, merged_size = 0;
};
Result<std::int64_t> store_album_scan_counts(std::int64_t album_id, const AlbumScanCounts& counts);

// The metadata refresh of one row from a freshly read record `f`: every read field, the kept
// `rating`, the scan time; with `keep_user_fields` the capture date, position and place stay
// as stored and the fingerprint of the file's XMP import is cleared. One immediate transaction.
Status store_refreshed_metadata(std::int64_t file_id, const AFile& f, std::int64_t rating, UnixMillis scan,
                                bool keep_user_fields);
// Makes the file's stored thumbnail count as out of date.
Result<std::int64_t> mark_thumbnail_outdated(std::int64_t file_id);
// Stores the measured size of the image `name` in folder `folder_path` of the album, when it differs.
Result<std::int64_t> store_image_dimensions(std::int64_t album_id, const std::string& folder_path,
                                            const std::string& name, std::uint32_t width, std::uint32_t height);

// The refresh of one file's record on one connection: an online-only file keeps its disk size
// and time (and is marked for a metadata read when they changed); a failed XMP import marks a
// local file for a metadata read; the scan time is written in every case.
struct FileRefreshMarks {
  bool online_only = false;
  bool disk_differs = false;
  std::int64_t size = 0;
  std::int64_t modified_at = 0;  // seconds
  bool import_failed = false;
};
Status store_file_refresh(std::int64_t file_id, const FileRefreshMarks& marks, std::int64_t scan_ms);

// An online-only file seen again unchanged / changed on disk (metadata to be read later).
Result<std::int64_t> mark_placeholder_seen(std::int64_t file_id, UnixMillis scan);
Result<std::int64_t> store_placeholder_facts(std::int64_t file_id, std::int64_t size,
                                             std::optional<std::int64_t> created_at,
                                             std::optional<std::int64_t> modified_at, UnixMillis scan);
Result<std::int64_t> store_video_date(std::int64_t file_id, const std::string& e_date_time, std::int64_t taken_date);
Result<std::int64_t> store_motion_photo_mark(std::int64_t file_id, const std::optional<std::string>& media_subtype,
                                             std::int64_t offset, UnixMillis scan);
// Fills the descriptive texts that are still empty (empty texts count as absent); the number of
// rows changed.
Result<std::int64_t> fill_empty_embedded_texts(std::int64_t file_id, const std::optional<std::string>& title,
                                               const std::optional<std::string>& headline,
                                               const std::optional<std::string>& artist,
                                               const std::optional<std::string>& copyright,
                                               const std::optional<std::string>& comments);
// The file row of `name` in folder `folder_id`.
Result<std::optional<AFile>> find_file_in_folder(std::int64_t folder_id, const std::string& name);
// The row of the file named by the path's final component in the folder.
Result<std::optional<AFile>> find_file_id_in_folder(std::int64_t folder_id, const std::string& path);
// A scanned file's new row; its id, none when a row of that name was already in the folder.
Result<std::optional<std::int64_t>> insert_scanned_file_row(const AFile& file);

// The prompt of a generated image fills the comments of a row that has none, unless the user
// cleared them (the comments dirty bit), and the file's XMP import row keeps its dirty bits.
// Read and write in one immediate transaction, so a writer committing in between cannot fail
// it; `between` runs after the read (tests use it to commit from elsewhere). True when the
// comments were set.
Result<bool> store_prompt_comment(std::int64_t file_id, const std::string& prompt,
                                  const std::function<void()>& between = {});

}  // namespace vyx::db
