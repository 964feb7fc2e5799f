// Operations on album rows: loading, adding, reordering, single-column and counter writes,
// recounting the visible files, keeping the cover valid, saving an edit of name, description
// and filters (dissolving the media pairs that new filters split), deleting, the visible files
// per album, and two pure tests for single files.
// Each operation takes its own pooled connection.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

Result<std::vector<Album>> load_all_albums();
Result<Album> load_album(std::int64_t album_id);  // "Query returned no rows" when missing
Result<std::optional<Album>> load_album_by_path(const std::string& path);

// `column` is one of the program's fixed names (cover_file_id, last_scan_time).
Result<std::int64_t> update_album_column(std::int64_t album_id, std::string_view column, const sqlite::Value& value);
Result<std::int64_t> update_album_index_counts(std::int64_t album_id, std::uint64_t indexed, std::uint64_t total);
Result<Album> recount_album_totals(std::int64_t album_id);
Status refresh_album_cover(std::int64_t album_id);
Result<std::int64_t> update_album_filters(std::int64_t album_id, const std::string& name,
                                          const std::string& description, std::int64_t file_types,
                                          std::int64_t small_image_filter,
                                          const std::vector<std::string>& excluded_folders);
Result<std::int64_t> delete_album_row(std::int64_t album_id);

// A new album row for a root folder: name and times from the folder, the next display order,
// no cover, empty description, every counter 0; file_types and excluded_folders take their
// column defaults.
Status insert_album_row(const std::string& path, const std::string& folder_name, std::optional<std::int64_t> created_at,
                        std::optional<std::int64_t> modified_at);
// New display orders in one transaction: "Album list changed while reordering" when the number
// of albums is not the number of items, "Album not found while reordering" when an id matches
// no row (nothing is changed then).
struct AlbumOrder {
  std::int64_t id = 0;
  std::int64_t display_order = 0;
};
Status reorder_album_rows(const std::vector<AlbumOrder>& items);
// Visible files per album (album id as decimal text); albums without one are left out.
Result<std::map<std::string, std::int64_t>> count_visible_files_per_album();

bool album_accepts_file_type(std::int32_t file_types, std::int64_t file_kind);
// Whether `path` lies in (or is) one of the excluded first-level folders of the album root;
// components are compared exactly.
bool is_under_excluded_folder(const std::string& album_root, const std::vector<std::string>& excluded,
                              const std::string& path);

// Whether a name is one plain first-level folder name (not empty, ".", "..", no "/" "\" NUL).
bool is_plain_folder_name(std::string_view name);

}  // namespace vyx::db
