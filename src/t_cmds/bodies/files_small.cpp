// The small file commands that need only the library database and the file system: rows by id,
// a file's row, text fields, rotation and tag flag, removing a row, folder thumbnail counts,
// existence and accessibility tests, and opening and ending the transfer and refresh batches.
#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include "platform/file_info.hpp"
#include "t_cmds/batches/file_batches.hpp"
#include "t_cmds/bodies.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/marks/file_checks.hpp"
#include "t_sqlite/marks/file_marks.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::cmds {

namespace {

// Holds the library lock shared and checks that `library_id` is still the current library.
Result<std::shared_lock<std::shared_mutex>> lock_current_library(const std::string& library_id) {
  std::shared_lock lock(config::library_lock());
  VYX_TRY(std::string current, config::load_current_library_id());
  if (current != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  return lock;
}

// Whether an entry (of any kind, a dangling link included) is at the path. Later steps pick
// free names with this answer, so "cannot tell" is an error, never "free".
Result<bool> entry_exists(const std::string& path) {
  auto st = platform::stat_path(path, platform::Follow::no_links);
  if (st) return true;
  if (st.error().code == ENOENT || st.error().code == ENOTDIR) return false;
  return failf("Could not check whether '{}' exists: {}", path, st.error().message);
}

}  // namespace

VYX_COMMAND_BODIES(files_small) {
  bodies.on("get_files_by_ids", [](Call&, std::vector<std::int64_t> ids) {
    return wrap_error(db::load_files_by_ids(ids), "Error while getting files by IDs: {}");
  });
  bodies.on("is_directory_accessible", [](Call&, std::string path) { return utils::check_directory_access(path); });
  bodies.on("get_folder_thumb_count", [](Call&, std::int64_t file_type, std::int64_t folder_id) -> std::int64_t {
    return db::count_folder_thumbnails(file_type, folder_id).value_or(0);
  });

  bodies.on("begin_file_transfer_batch", [](Call&) {
    return file_transfer_batches().open(std::make_shared<TransferBatchContext>());
  });
  bodies.on("end_file_transfer_batch", [](Call&, std::uint64_t id) { file_transfer_batches().close(id); });
  bodies.on("begin_file_refresh_batch", [](Call&, std::string library_id) -> Result<std::uint64_t> {
    VYX_TRY(auto held, lock_current_library(library_id));
    return metadata_refresh_batches().open(std::make_shared<RefreshBatchContext>(library_id));
  });
  bodies.on("end_file_refresh_batch", [](Call&, std::uint64_t id) { metadata_refresh_batches().close(id); });

  bodies.on("delete_db_file", [](Call&, std::int64_t file_id) {
    return wrap_error(db::delete_file_row(file_id), "Error while deleting file from DB: {}");
  });
  bodies.on("edit_file_metadata",
            [](Call&, std::string library_id, std::vector<std::int64_t> ids, StringMap changes) -> Status {
              VYX_TRY_STATUS(db::check_text_field_names(changes));
              VYX_TRY(auto held, lock_current_library(library_id));
              return db::edit_file_text_fields(ids, changes);
            });
  bodies.on("get_file_info", [](Call&, std::int64_t file_id) {
    return wrap_error(db::load_file(file_id), "Error while getting file info: {}");
  });
  bodies.on("set_file_rotate", [](Call&, std::int64_t file_id, std::int32_t rotate) {
    return wrap_error(db::update_file_column(file_id, "rotate", sqlite::Value{std::int64_t{rotate}}),
                      "Error while setting file rotate: {}");
  });
  bodies.on("get_file_has_tags", [](Call&, std::int64_t file_id) {
    return wrap_error(db::load_file_has_tags(file_id), "Error while getting file has_tags status: {}");
  });

  bodies.on("check_file_exists", [](Call&, std::string path) { return entry_exists(path); });
  // Both may stall on a slow or disconnected disk: off the workers.
  bodies.on("is_cloud_only_file", [](Call& call, std::string path) {
    return call.blocking([path] { return utils::is_cloud_only_path(path); });
  });
  bodies.on("check_file_accessibility", [](Call& call, std::string path) {
    return call.blocking([path] { return utils::probe_file_accessibility(path); });
  });
}

}  // namespace vyx::cmds
