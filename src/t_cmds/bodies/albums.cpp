// The album list of the current library: reading, adding, editing, reordering, recounting and
// removing albums, their covers, whether their folders can be reached, and their folders.
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_cmds/records/album_display_order.hpp"
#include "t_cmds/states/index_cancellation.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/album_access_refresh.hpp"

namespace vyx::cmds {

namespace {

// The list is read twice. The first read supplies the ids whose covers are refreshed, the second
// picks up what that refresh changed, and only the second list gets its accessibility filled in
// and is answered. A failure of either read ends the call.
Result<std::vector<db::Album>> all_albums(bool refresh_accessibility) {
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  // An album without an id is skipped, and a failed cover refresh is ignored, so one bad cover
  // does not cost the caller the whole list.
  for (const db::Album& album : albums)
    if (album.id) (void)db::refresh_album_cover(*album.id);
  VYX_TRY(std::vector<db::Album> fresh, db::load_all_albums());
  if (refresh_accessibility) {
    utils::refresh_album_accessibility(fresh);
  } else {
    utils::apply_cached_album_accessibility_to_all(fresh);
  }
  return fresh;
}

// The callback keeps its own copy of the state handle, because edit_album and remove_album call it
// from queued work, after the body that received the state has returned. It only raises the flag
// of an album and does not lower it again.
albums::CancelScan cancel_with(State<IndexCancellation> state) {
  return [state](std::int64_t album_id) { state->set(album_id, true); };
}

}  // namespace

// Editing, removing and the accessibility check go through call.blocking; the other bodies do
// their work before they return, so anything slow added to them holds up the thread that runs
// them.
VYX_COMMAND_BODIES(albums) {
  bodies.on("get_all_albums", [](Call&, bool refresh) {
    return wrap_error(all_albums(refresh), "Error while getting all albums: {}");
  });
  // A missing flag counts as false, which leaves excluded folders out.
  bodies.on("get_all_album_folders", [](Call&, std::optional<bool> include_excluded) {
    return albums::all_album_folders(include_excluded.value_or(false));
  });
  bodies.on("get_album", [](Call&, std::int64_t album_id) -> Result<db::Album> {
    auto album = db::load_album(album_id);
    if (!album) return failf("Error while getting one album: {}", album.error());
    // Only the cached accessibility is applied here, so opening one album does not wait for its
    // folder to be checked.
    utils::apply_cached_album_accessibility(*album);
    return album;
  });
  bodies.on("recount_album", [](Call&, std::int64_t album_id) {
    return wrap_error(db::recount_album_totals(album_id), "Error while recounting album: {}");
  });
  bodies.on("get_album_visible_counts", [](Call&) {
    return wrap_error(albums::album_visible_counts(), "Error while getting album visible counts: {}");
  });
  bodies.on("add_album", [](Call& call, std::string folder_path, std::string name, std::string description,
                            std::int64_t file_types, std::int64_t small_image_filter,
                            std::vector<std::string> excluded) -> Result<db::Album> {
    VYX_TRY(db::Album album,
            albums::add_album(folder_path, name, description, file_types, small_image_filter, excluded));
    // The grant follows the acceptance, so a refused folder is never opened to the webview.
    if (auto scope = call.state<framework::AssetScope>()) {
      // The grant is for the path stored in the album, while the error text quotes the path the
      // caller sent. Without an AssetScope in the call's state the album is answered with no grant
      // made.
      if (auto granted = lifecycle::authorize_album_directory(*scope, album.path); !granted) {
        // The new row is taken back, so that a failed grant leaves no album behind. The result of
        // the deletion is ignored, and the caller gets the grant's error.
        if (album.id) (void)db::delete_album_row(*album.id);
        return failf("Error while authorizing album folder '{}': {}", folder_path, granted.error());
      }
    }
    return album;
  });
  bodies.on("edit_album", [](Call& call, State<IndexCancellation> state, std::int64_t id, std::string name,
                             std::string description, std::int64_t file_types, std::int64_t small_image_filter,
                             std::vector<std::string> excluded) {
    // The arguments are gathered into one value that the queued work copies, since the parameters
    // themselves end with this body.
    albums::AlbumEdit edit{id, std::move(name), std::move(description), file_types, small_image_filter,
                           std::move(excluded)};
    return call.blocking([edit, cancel = cancel_with(state)] {
      return albums::edit_album_blocking(edit, cancel, system_clock());
    });
  });
  bodies.on("remove_album", [](Call& call, State<IndexCancellation> state, std::int64_t id) {
    return call.blocking([id, cancel = cancel_with(state)] {
      return albums::remove_album_blocking(id, cancel, system_clock());
    });
  });
  bodies.on("reorder_albums", [](Call&, std::vector<AlbumDisplayOrder> items) {
    std::vector<albums::DisplayOrderItem> order;
    // Items are passed on in the order received, with duplicates and an empty list left for
    // reorder_albums to handle.
    for (const AlbumDisplayOrder& item : items) order.push_back({item.id, item.display_order});
    return albums::reorder_albums(order);
  });
  bodies.on("set_album_cover", [](Call&, std::int64_t id, std::int64_t file_id) -> Status {
    if (auto set = db::update_album_column(id, "cover_file_id", sqlite::Value{file_id}); !set)
      return failf("Error while setting album cover: {}", set.error());
    return ok();
  });
  bodies.on("check_album_accessibility", [](Call& call, std::int64_t album_id) {
    // Read here, before the work is queued, so that a switch meanwhile is seen as one.
    Result<std::string> library_id = config::load_current_library_id();
    return call.blocking(
        [library_id, album_id]() -> Result<bool> {
          // A failure to read the library id travels into the work and is answered from there,
          // before any check starts.
          if (!library_id) return std::unexpected(library_id.error());
          return albums::check_album_access_blocking(*library_id, album_id);
        },
        "Album accessibility check failed: {}");
  });
}

}  // namespace vyx::cmds
