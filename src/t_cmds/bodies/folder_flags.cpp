// Favourite folders and folders excluded from search.
#include "t_cmds/albums/folder_flags.hpp"
#include "t_cmds/bodies.hpp"
#include "t_sqlite/folder_rows.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(folder_flags) {
  bodies.on("get_favorite_folders", [](Call&) {
    // The failure's description fills the braces, so the caller sees which command failed and why.
    return wrap_error(albums::favorite_folders(), "Error while getting favorite folders: {}");
  });
  bodies.on("get_folder_favorite", [](Call&, std::string path) {
    return wrap_error(albums::folder_favorite(path), "Error while getting folder favorite: {}");
  });
  // Works on the folder's row id, while the matching getter looks the folder up by path.
  bodies.on("set_folder_favorite", [](Call&, std::int64_t folder_id, bool favorite) {
    return wrap_error(db::update_folder_column(folder_id, "is_favorite", favorite),
                      "Error while setting folder favorite: {}");
  });
  bodies.on("get_folder_search_excluded", [](Call&, std::string path) {
    return wrap_error(albums::folder_search_excluded(path), "Error while getting folder search exclusion: {}");
  });
  // Takes the album and path instead of a folder id. The result goes back unwrapped, so a failure
  // keeps the wording it got in `albums`.
  bodies.on("set_folder_search_excluded", [](Call&, std::int64_t album_id, std::string path, bool excluded) {
    return albums::set_folder_search_excluded(album_id, path, excluded);
  });
}

}  // namespace vyx::cmds
