/*
 * Compares the direct subfolders on disk with the stored folder rows of an album. Unknown
 * subfolders are first offered to the relocation by identity, and get a new row only if no stored
 * subtree moved there. Removal comes last and works on paths read after the relocations, so that a
 * moved folder is not taken for a vanished one.
 */
#include "t_cmds/indexing/folder_walk.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "t_cache_storage/thumbnail_store.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/folder_listing.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_utils/paths.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

// Equality is tested apart from the prefix, because the root's own path is not below itself.
bool is_in_subtree(const std::string& path, const std::string& root) {
  return path == root || path.starts_with(db::folder_subtree_prefix(root));
}

// Deletes the subtree at `path` (rows of this album), with its files' thumbnails first.
Result<std::int64_t> remove_folder_subtree(std::int64_t album_id, const std::string& path,
                                           const std::vector<db::AFolder>& all) {
  // Thumbnails are deleted by file id, and the ids come from the rows, so this must happen before
  // the rows go. An error stops here with the folder rows still in place.
  for (const db::AFolder& f : all) {
    if (f.album_id != album_id || !f.id || !is_in_subtree(f.path, path)) continue;
    VYX_TRY(std::vector<db::AFile> files, db::load_folder_files(*f.id));
    for (const db::AFile& file : files)
      if (file.id) VYX_TRY_STATUS(cache::delete_thumbnail(*file.id));
  }
  return db::delete_folder_tree_rows(path);
}

}  // namespace

Result<std::vector<std::string>> list_visible_subfolders(const std::string& folder_path, const db::Album& album) {
  VYX_TRY(std::vector<ListedEntry> entries, list_visible_entries(folder_path));
  std::vector<std::string> out;
  for (const ListedEntry& e : entries)
    if (e.is_folder && !e.is_link && !is_excluded_folder(album, e.path.string())) out.push_back(e.path.string());
  std::sort(out.begin(), out.end());
  return out;
}

Result<FolderWalkOutcome> walk_album_folders(std::int64_t album_id, const std::string& folder_path, bool remove_missing,
                                             std::vector<FolderPathMigration>& migrations) {
  VYX_TRY(db::Album album, db::load_album(album_id));
  FolderWalkOutcome out;
  if (is_excluded_folder(album, folder_path)) return out;
  VYX_TRY(out.subfolder_paths, list_visible_subfolders(folder_path, album));
  out.has_subfolders = !out.subfolder_paths.empty();

  for (const std::string& sub : out.subfolder_paths) {
    VYX_TRY(std::optional<db::AFolder> known, db::load_folder_by_path(sub));
    if (known) continue;
    std::optional<std::int64_t> identity, created;
    // Without a nonzero identity both values stay empty, leaving the relocation nothing to
    // recognise the folder by.
    if (auto info = folder_info_from_path(sub); info && info->identity != 0) {
      identity = info->identity;
      created = info->created_at;
    }
    VYX_TRY(std::optional<std::string> old_path, db::relocate_folder_rows(album_id, sub, identity, created));
    if (old_path) migrations.push_back(FolderPathMigration{album_id, *old_path, sub});
    // Looked up again because a relocation may just have put a row at this path; inserting then
    // would index the moved folder anew.
    VYX_TRY(std::optional<db::AFolder> moved, db::load_folder_by_path(sub));
    if (moved) continue;
    VYX_TRY(db::AFolder created_row, db::insert_folder(album_id, sub));
    out.new_folders.push_back(std::move(created_row));
  }

  if (!remove_missing) return out;
  VYX_TRY(db::Album again, db::load_album(album_id));
  VYX_TRY(std::vector<std::string> stored, db::load_album_folder_paths(album_id));
  const std::set<std::string> on_disk(out.subfolder_paths.begin(), out.subfolder_paths.end());
  std::vector<std::string> missing;
  // Only direct children are compared; what lies deeper goes with its parent's subtree. Excluded
  // folders are absent from subfolder_paths even when they exist, so without the last test their
  // rows would count as missing.
  for (const std::string& p : stored)
    if (fs::path(p).parent_path().string() == folder_path && !on_disk.count(p) && !is_excluded_folder(again, p))
      missing.push_back(p);
  if (missing.empty()) return out;
  VYX_TRY(std::vector<db::AFolder> all, db::load_album_folders());
  for (const std::string& p : missing) {
    VYX_TRY(std::int64_t removed, remove_folder_subtree(album_id, p, all));
    out.deleted_folder_count += static_cast<std::uint32_t>(removed);
  }
  return out;
}

}  // namespace vyx::indexing
