// Selecting a folder of an album (see select_folder.hpp).
#include "t_cmds/albums/select_folder.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/folder_info.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/paths.hpp"

namespace vyx::albums {

namespace fs = std::filesystem;

namespace {

// A null scope succeeds at once, so callers need no check of their own; a refusal is reworded to
// name the folder.
Status authorize(framework::AssetScope* scope, const std::string& path) {
  if (!scope) return ok();
  if (auto granted = lifecycle::authorize_album_directory(*scope, path); !granted)
    return failf("Error while authorizing folder '{}': {}", path, granted.error());
  return ok();
}

Result<std::optional<std::int64_t>> stored_identity(std::int64_t album_id, const std::string& path) {
  return db::load_folder_inode(album_id, path);
}

// The visible folder beside `path` (in its parent) that has the file identity `identity`.
std::optional<std::string> find_renamed_folder(const std::string& path, std::int64_t identity) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare name such as "photos" has an empty parent, and the root is its own parent; neither has
  // siblings to search.
  if (parent.empty() || parent == fs::path(path)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (utils::is_hidden_entry(it->path())) continue;
    std::error_code type_ec;
    // The entry's own type is read without following links, so a symbolic link to a folder is
    // passed over. An entry whose type cannot be read is skipped, and the search goes on.
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(st)) continue;
    const std::string candidate = it->path().string();
    auto info = db::read_folder_info(candidate);
    // An identity of 0 counts as unknown here and never matches, even when the stored one is 0
    // too.
    if (info && info->identity != 0 && info->identity == identity) return candidate;
  }
  return std::nullopt;
}

Result<db::AFolder> follow_renamed_folder(std::int64_t album_id, const std::string& new_path, std::int64_t identity,
                                          framework::AssetScope* scope) {
  // The grant comes before the rows are moved, so a refused grant leaves the database as it was.
  // The row is then loaded by its new path, which also confirms that the move reached it.
  VYX_TRY_STATUS(authorize(scope, new_path));
  VYX_TRY_STATUS(db::relocate_folder_rows(album_id, new_path, identity));
  VYX_TRY(std::optional<db::AFolder> moved, db::load_folder_by_path(new_path));
  if (!moved) return failf("Renamed folder missing from DB: {}", new_path);
  return std::move(*moved);
}

}  // namespace

Result<db::AFolder> select_folder(std::int64_t album_id, const std::string& folder_path,
                                  framework::AssetScope* scope) {
  // A folder that cannot be accessed is first followed by identity, then answered from its stored
  // row. With neither, control goes on to the grant and insert below, and their outcome answers
  // the call.
  if (!utils::check_directory_access(folder_path)) {
    VYX_TRY(std::optional<std::int64_t> identity, stored_identity(album_id, folder_path));
    if (identity) {
      if (auto renamed = find_renamed_folder(folder_path, *identity))
        return follow_renamed_folder(album_id, *renamed, *identity, scope);
    }
    // Unreachable: the stored record is still worth showing, if it is this album's.
    VYX_TRY(std::optional<db::AFolder> stored, db::load_folder_by_path(folder_path));
    // The row was looked up by path alone, so it may belong to another album; such a row is not
    // answered here.
    if (stored && stored->album_id == album_id) return std::move(*stored);
  }
  VYX_TRY_STATUS(authorize(scope, folder_path));
  auto row = db::insert_folder(album_id, folder_path);
  if (!row) return failf("Error while adding folder to DB: {}", row.error());
  return row;
}

}  // namespace vyx::albums
