// Folder flag reads and writes (see folder_flags.hpp).
#include "t_cmds/albums/folder_flags.hpp"

#include "t_sqlite/folder_rows.hpp"

namespace vyx::albums {

Result<std::vector<db::AFolder>> favorite_folders() { return db::load_favorite_folders(); }

// An unknown path is an error here, whereas folder_search_excluded below answers false for it.
Result<bool> folder_favorite(const std::string& path) {
  VYX_TRY(std::optional<bool> flag, db::load_folder_favorite_flag(path));
  if (!flag) return fail("Query returned no rows");
  return *flag;
}

Result<bool> folder_search_excluded(const std::string& path) {
  VYX_TRY(std::optional<bool> flag, db::load_folder_search_excluded_flag(path));
  return flag.value_or(false);
}

Result<std::int64_t> set_folder_search_excluded(std::int64_t album_id, const std::string& path, bool excluded) {
  // The row has to exist first, because the update below finds it by id. The id is optional in the
  // record, so it is checked before it is dereferenced.
  auto folder = db::insert_folder(album_id, path);
  if (!folder) return failf("Error while ensuring folder in DB: {}", folder.error());
  if (!folder->id) return fail("Folder was saved without an id");
  auto written = db::update_folder_column(*folder->id, "is_excluded_from_search", excluded);
  if (!written) return failf("Error while setting folder search exclusion: {}", written.error());
  // Passes on the number from update_folder_column, which is not the folder's id.
  return *written;
}

}  // namespace vyx::albums
