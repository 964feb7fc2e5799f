// Single files into the library: adding one file's row, re-reading one file's row from disk,
// and the interface's refresh of selected files one by one.
#include "core/clock.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::cmds {

// Adding and updating do their work in the body itself; only the refresh goes to the blocking
// pool. All three work through the same indexing service.
VYX_COMMAND_BODIES(indexing_files) {
  bodies.on("add_file_to_db", [](Call& call, std::int64_t folder_id, std::string path) -> Result<std::optional<db::AFile>> {
    // The kind comes from the extension alone, so a path without a known one is refused before the
    // upsert and leaves no row.
    const std::optional<std::int32_t> kind = utils::file_type_from_extension(path);
    if (!kind) return failf("Unsupported file type: {}", path);
    // An upsert error is answered as it stands, without a prefix. The current Unix time is passed
    // in rather than read by the upsert.
    VYX_TRY(indexing::UpsertResult r,
            indexing::upsert_file_from_path(*services_of(call).indexing, folder_id, path, *kind, system_clock().now_unix()));
    return std::optional<db::AFile>(std::move(r.file));
  });
  bodies.on("update_file_info", [](Call& call, std::int64_t file_id, std::string path) -> Result<std::optional<db::AFile>> {
    auto file = indexing::update_file_info_from_disk(*services_of(call).indexing, file_id, path, system_clock().now_unix());
    // This failure carries a prefix, unlike the upsert's above.
    if (!file) return failf("Error while updating file info: {}", file.error());
    return std::optional<db::AFile>(std::move(*file));
  });
  bodies.on("refresh_selected_file_info",
            [](Call& call, std::string library_id, std::int64_t file_id, std::optional<std::uint64_t> batch_id,
               std::optional<std::uint32_t> thumbnail_size, std::optional<RawDisplayOptions> raw) {
              // Gathered here because the pool's closure outlives the body's arguments. A missing
              // thumbnail size becomes 512, while the batch id and the raw options stay optional.
              indexing::RefreshRequest request{std::move(library_id), file_id, batch_id, thumbnail_size.value_or(512),
                                               raw};
              return call.blocking(
                  [services = services_of(call).indexing, request]() -> Result<std::optional<indexing::FileRefreshResult>> {
                    // Shares the four thumbnail permits with the thumb scheme and indexing.
                    VYX_TRY(rt::Permit permit, cache::get_thumbnail_request_semaphore().acquire_blocking());
                    // The permit is a local of the closure, so it is held until this refresh
                    // returns, on failure too.
                    return services->thumbnails.refresh_file_info_blocking(request);
                  },
                  "File refresh task failed: {}");
            });
}

}  // namespace vyx::cmds
