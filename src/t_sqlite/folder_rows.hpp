// Operations on folder rows: registering a folder (returning the existing row for its path),
// the record of a folder on disk, loaders, flag and identity writes, deleting a folder subtree
// with its files, and relocating a subtree whose folder reappeared at another path with the
// same file identity (renamed or moved outside the program). Subtrees are found with exact,
// case-sensitive path-prefix tests on "/" separators.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

class PooledConnection;

Result<AFolder> insert_folder(std::int64_t album_id, const std::string& path);
Result<std::optional<AFolder>> select_folder_by_path(const sqlite::Connection& c, const std::string& path);
Result<std::optional<AFolder>> load_folder_by_path(const std::string& path);
Result<std::optional<AFolder>> load_folder(std::int64_t folder_id);
Result<std::vector<AFolder>> load_album_folders();
Result<std::vector<std::string>> load_album_folder_paths(std::int64_t album_id);
// `column` is is_favorite or is_excluded_from_search.
Result<std::int64_t> update_folder_column(std::int64_t folder_id, std::string_view column, bool flag);
Status update_folder_inode(const sqlite::Connection& c, std::int64_t album_id, const std::string& path);
// Deletes the folder at `path` and every folder below it, with their files; answers the
// number of folder rows deleted.
Result<std::int64_t> delete_folder_tree_rows(const std::string& path);
// Favourite folders by name, each with its effective search exclusion and the number of files
// directly in it (Live Photo companion videos not counted).
Result<std::vector<AFolder>> load_favorite_folders();
// The folder's flag (NULL read as false); absent for an unknown path.
Result<std::optional<bool>> load_folder_favorite_flag(const std::string& path);
Result<std::optional<bool>> load_folder_search_excluded_flag(const std::string& path);
// A renamed folder in one transaction: the album rooted there and the folder with its subtree
// get the new path (exact, case-sensitive prefix), the folder itself its new name.
Status rename_folder_rows(const std::string& old_path, const std::string& new_path, const std::string& new_name);
// The stored identity of the album's folder at `path`; absent without a row or an identity.
Result<std::optional<std::int64_t>> load_folder_inode(std::int64_t album_id, const std::string& path);
// The folder operations' database steps, each one transaction (exact, case-sensitive subtree
// tests as everywhere here).
// Thumbnail keys of every file at and below the folder at `path`.
Result<std::vector<std::string>> load_subtree_thumb_keys(const std::string& path);
// A moved folder: with `replace` the rows at and below `final_path` (a folder the move replaced)
// go first with their files; then the subtree at `old_path` gets `final_path` as its prefix and
// `album_id` as its album.
Status move_folder_rows(const std::string& old_path, const std::string& final_path, std::int64_t album_id,
                        bool replace);
// A copied folder that replaced `folder.path`: the rows at and below it go with their files and
// the folder's own row is inserted.
Status replace_folder_rows(const AFolder& folder);
// (id, full path) of every file row at and below the folder at `path`.
Result<std::vector<std::pair<std::int64_t, std::string>>> load_subtree_file_paths(const std::string& path);

// Answers the old path when the rows of the folder with `identity` were moved to `new_path`.
// Inode numbers are reused at once after a delete, so the identity counts only when the old path
// no longer exists and, when both are known, the stored creation time equals `created_at`.
Result<std::optional<std::string>> relocate_folder_rows(std::int64_t album_id, const std::string& new_path,
                                                        std::optional<std::int64_t> identity,
                                                        std::optional<std::int64_t> created_at = std::nullopt);

}  // namespace vyx::db
