// Operations on single file rows: inserting a scanned file, loading one or many as AFile
// records, the partner of a media pair, visibility under the album filters, one-column writes,
// renames, deletes with their thumbnail rows, the metadata refresh of one file and the
// dissolving of a folder's pairs. A RAW+JPEG pair is carried by the RAW row (media_subtype
// "raw_jpeg_pair", live_photo_video_id = the JPEG); a Live Photo by its still.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

struct RenameEntry {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> name_pinyin;
};

Result<std::int64_t> insert_file_row(const AFile& file);
// The statement of insert_file_row and its binding, for callers that insert many rows on one
// connection inside their own transaction (statement reused, reset between rows).
const std::string& insert_file_row_sql();
Status bind_file_row(sqlite::Statement& st, const AFile& file);
Result<std::optional<AFile>> load_file(std::int64_t file_id);
// Records read by load_file so far in this process (tests count them).
std::uint64_t file_records_loaded();
Result<std::optional<AFile>> select_file(const sqlite::Connection& c, std::int64_t file_id);
Result<std::vector<AFile>> load_files_by_ids(const std::vector<std::int64_t>& ids);
// The file's companion: the row its live_photo_video_id names (an id of 1 or more). A RAW
// file's JPEG partner ("raw_jpeg_pair") only when RAW pairs are grouped, and not when that
// partner is itself a Live Photo still; one level only. None for a file without a row.
Result<std::vector<AFile>> load_companion_files(std::int64_t file_id, bool group_raw_pairs);
Result<bool> is_file_visible(std::int64_t file_id);
// `column` is one of the program's fixed names (is_favorite, rating, culling_flag, rotate, …).
Result<std::int64_t> update_file_column(std::int64_t file_id, std::string_view column, const sqlite::Value& value);
Result<std::int64_t> rename_file_row(const std::vector<RenameEntry>& entries);

// One row of a batch rename: it goes from `old_name` to `new_name` only while it still has
// `old_name`, through `temp_name` so that names exchanged within the batch never meet.
struct GuardedRename {
  std::int64_t id = 0;
  std::string old_name, temp_name, new_name;
  std::optional<std::string> name_pinyin;
};
// Both passes in one transaction; false (and nothing changed) when a row no longer has its old
// name (or its temporary one in the second pass).
Result<bool> rename_file_rows_guarded(const std::vector<GuardedRename>& entries);
Result<std::int64_t> delete_file_row(std::int64_t file_id);
// Called with "db-begin" before a transaction of the file operations begins and with
// "db-commit" before it commits; a failure abandons it (tests inject database faults there).
using TxCheckpoint = std::function<Status(std::string_view point)>;
// The rows, their thumbnail rows and the pairing of every RAW file whose JPEG partner they
// are, in one transaction.
Result<std::int64_t> delete_file_rows(const std::vector<std::int64_t>& ids, const TxCheckpoint& checkpoint = {});
// A file group moved into folder `folder_id`, in one transaction: the rows it displaced go (the
// thumbnail row, then the file row), then each moved row gets the folder, its new name and that
// name's pinyin sort key.
struct MovedRow {
  std::int64_t id = 0;
  std::string name;
};
Status move_file_group_rows(const std::vector<std::int64_t>& displaced, std::int64_t folder_id,
                            const std::vector<MovedRow>& moved, const TxCheckpoint& checkpoint = {});
// The files of one folder, by name.
Result<std::vector<AFile>> load_folder_files(std::int64_t folder_id);
// Marks a file's metadata to be read again and fills the descriptive fields that are still
// empty from the given texts (empty texts count as absent).
Status mark_metadata_pending(const sqlite::Connection& c, std::int64_t file_id, const std::optional<std::string>& title,
                             const std::optional<std::string>& headline, const std::optional<std::string>& artist,
                             const std::optional<std::string>& copyright, const std::optional<std::string>& comments);
Result<std::int64_t> unpair_raw_jpeg_in_folder(std::int64_t folder_id);
Result<std::int64_t> unpair_live_photos_in_folder(std::int64_t folder_id);

}  // namespace vyx::db
