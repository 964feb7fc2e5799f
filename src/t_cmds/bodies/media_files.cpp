// Media commands over a folder or one file: the album dialog's folder counts, and the
// playable copy of a Motion Photo's video.
#include "metadata/files/count_folder.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cmds/bodies.hpp"
#include "t_config/config_store.hpp"
#include "t_motion_photo/playback_copy.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::cmds {

namespace {

// The `motion` folder of the current library inside the local cache folder.
Result<std::filesystem::path> motion_cache_dir() {
  // Either step can fail, and its error is then the result. The library id is a path component, so
  // for an id "a1" the result ends in a1/motion and libraries do not share copies.
  VYX_TRY(auto cache, cache::get_local_cache_dir());
  VYX_TRY(std::string library, config::load_current_library_id());
  return cache / library / "motion";
}

}  // namespace

VYX_COMMAND_BODIES(media_files) {
  bodies.on("count_folder", [](Call& call, std::string path, std::optional<std::int64_t> file_types,
                                std::optional<std::vector<std::string>> excluded, std::optional<std::int64_t> small) {
    // Arguments left out become 7 for the file types, an empty exclusion list and 0 for the
    // small-file limit.
    metadata::CountFilters filters{file_types.value_or(7), excluded.value_or(std::vector<std::string>{}), small.value_or(0)};
    return call.blocking(
        [path, filters]() -> Result<std::vector<std::uint64_t>> {
          VYX_TRY(auto counts, metadata::count_folder_blocking(path, filters));
          // The counts go out as a plain list in their own order, so a caller must read them by
          // position.
          return std::vector<std::uint64_t>(counts.begin(), counts.end());
        },
        "Failed to count folder: {}");
  });

  bodies.on("prepare_motion_photo_video", [](Call&, std::int64_t file_id) -> Result<std::string> {
    auto row = db::load_file(file_id);
    if (!row) return failf("Error while looking up file: {}", row.error());
    // Two levels: the outer result fails when the lookup fails, the inner optional is empty when
    // no such row exists.
    if (!*row) return fail("File not found in catalog");
    // A reference into row, which must therefore stay alive and unmoved until the copy is prepared
    // below.
    const db::AFile& f = **row;
    if (!f.file_path || f.file_path->empty()) return fail("File has no cataloged path");
    // No offset, zero and a negative one all mean there is no video to extract: 0 is refused, 4096
    // goes on.
    if (!f.motion_photo_offset || *f.motion_photo_offset <= 0) return fail("File is not a Motion Photo");
    auto dir = motion_cache_dir();
    if (!dir) return failf("Failed to create cache dir: {}", dir.error());
    // Gives the preparation a way to write an offset back to this file's row. Only a failed update
    // is reported; the value the update returns is dropped.
    auto store = [file_id](std::int64_t offset) -> Status {
      VYX_TRY(auto changed, db::update_file_column(file_id, "motion_photo_offset", sqlite::Value(offset)));
      (void)changed;
      return ok();
    };
    // Runs in the body itself, not on the blocking pool as count_folder does, so the answer waits
    // for the finished path.
    VYX_TRY(auto path, motion::prepare_motion_photo_copy({file_id, *f.file_path, *f.motion_photo_offset}, *dir, store));
    return path.string();
  });
}

}  // namespace vyx::cmds
