// The album work behind the album commands that is more than one database call: adding an
// album root (duplicate, overlap and filter refusals leave no row behind), reordering the
// album list in one transaction, editing and removing an album once its scan has stopped,
// testing one album's folder, and the visible-file counts per album.
//
// Edits and removals capture the library's database file when they start: a wait for a scan
// can outlast a library switch, and the same album id in another library is another album.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::albums {

// Whether two album roots overlap: once normalised they differ, and one is the other's
// ancestor by whole path components.
bool album_paths_overlap(const std::string& a, const std::string& b);

// Refusals and insertion of a new album, stored under its normalised root (utils::
// normalize_album_path); the asset grant is the caller's, made only after this succeeds.
Result<db::Album> add_album(const std::string& folder_path, const std::string& name,
                            const std::string& description, std::int64_t file_types,
                            std::int64_t small_image_filter, const std::vector<std::string>& excluded);

struct DisplayOrderItem {
  std::int64_t id = 0;
  std::int64_t display_order = 0;
};
Status reorder_albums(const std::vector<DisplayOrderItem>& items);

// Whether an edit changes which files the album holds (and so must stop its scan first).
bool edit_changes_scope(const db::Album& stored, std::int64_t file_types, std::int64_t small_image_filter,
                        const std::vector<std::string>& excluded);

// Sets the album's index cancellation flag; the callers own the cancellation state.
using CancelScan = std::function<void(std::int64_t album_id)>;

struct AlbumEdit {
  std::int64_t id = 0;
  std::string name, description;
  std::int64_t file_types = 0, small_image_filter = 0;
  std::vector<std::string> excluded_folders;
};
Result<std::int64_t> edit_album_blocking(const AlbumEdit& edit, const CancelScan& cancel, const Clock& clock);
Status remove_album_blocking(std::int64_t album_id, const CancelScan& cancel, const Clock& clock);

// "Library changed" unless the current library's database file is still `db_path`.
Status ensure_same_library(const std::string& db_path);

Result<bool> check_album_access_blocking(const std::string& library_id, std::int64_t album_id);

// Album id (decimal text) -> visible files; albums without any are absent.
Result<std::map<std::string, std::int64_t>> album_visible_counts();

// Folders of every album, without those inside an album's excluded folders unless asked.
Result<std::vector<db::AFolder>> all_album_folders(bool include_excluded);

// Full paths of the folder's direct subfolders (links left out), ordered by lower-cased text.
Result<std::vector<std::string>> list_subfolders_blocking(const std::string& path);

}  // namespace vyx::albums
