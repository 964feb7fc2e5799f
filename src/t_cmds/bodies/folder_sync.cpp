// The folder view's commands: `get_folder_files` lists one folder (recording what is new on
// disk), `sync_album_folder_mtimes` and `refresh_album_folders` bring one folder up to date and
// answer the counters, sending "album-folder-paths-migrated" first when folders moved.
#include <shared_mutex>

#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/indexing/folder_files.hpp"
#include "t_cmds/indexing/folder_sync_result_json.hpp"
#include "t_cmds/indexing/single_folder_sync.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"

namespace vyx::cmds {

namespace {

// The answer once the work is done: the migrations go out before it.
Result<indexing::FolderMtimeSyncResult> announce(Result<indexing::FolderMtimeSyncResult> r, const EventTextSink& sink) {
  if (r && !r->folder_path_migrations.empty())
    sink("album-folder-paths-migrated", json::dump(r->folder_path_migrations), std::nullopt);
  return r;
}

}  // namespace

VYX_COMMAND_BODIES(folder_sync) {
  bodies.on("get_folder_files", [](Call& call, std::int64_t file_type, std::int64_t sort_type, std::int64_t sort_order,
                                   std::int64_t folder_id, std::string folder_path, std::optional<bool> from_db_only) {
    indexing::FolderFiles found = indexing::get_folder_files(
        *services_of(call).indexing, {file_type, sort_type, sort_order, folder_id, std::move(folder_path), from_db_only.value_or(false)});
    json::Ordered out = json::Ordered::array();
    out.push_back(json::write(found.files));
    out.push_back(found.added);
    out.push_back(found.updated);
    return out;
  });
  bodies.on("sync_album_folder_mtimes", [](Call& call, std::int64_t album_id, std::int64_t folder_id,
                                           std::string folder_path, bool group_pairs) {
    // The library current when the command ran; a switch before the work starts answers
    // "Library changed" instead of touching the other library.
    auto db_path = db::current_db_path();
    return call.blocking(
        [services = services_of(call).indexing, sink = call.event_text_sink(), db_path, album_id, folder_id, folder_path = std::move(folder_path),
         group_pairs]() -> Result<indexing::FolderMtimeSyncResult> {
          std::shared_lock lock(config::library_lock());
          VYX_TRY(std::string captured, db_path);
          auto now = db::current_db_path();
          if (!now || *now != captured) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
          return announce(indexing::sync_single_folder(*services, album_id, indexing::SingleFolderMode::mtime, folder_id,
                                                       folder_path, group_pairs),
                          sink);
        },
        "folder sync task failed: {}");
  });
  bodies.on("refresh_album_folders", [](Call& call, std::int64_t album_id, std::string folder_path,
                                        std::string library_id, bool group_pairs) {
    return call.blocking(
        [services = services_of(call).indexing, sink = call.event_text_sink(), album_id,
         folder_path = std::move(folder_path), library_id = std::move(library_id),
         group_pairs]() -> Result<indexing::FolderMtimeSyncResult> {
          VYX_TRY(auto lock, config::hold_current_library(library_id));
          return announce(indexing::sync_single_folder(*services, album_id, indexing::SingleFolderMode::refresh, std::nullopt,
                                                       folder_path, group_pairs),
                          sink);
        },
        "Folder refresh task failed: {}");
  });
}

}  // namespace vyx::cmds
