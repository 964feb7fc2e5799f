// The thumbnail commands: stored thumbnails as AThumb records with their bytes in Base64, never
// waiting for one to be made. When nothing can be shown they answer null and schedule a
// background regeneration, whose `thumbnail_ready` tells the interface to ask again.
#include <map>
#include <shared_mutex>

#include "t_cache_storage/athumb_json.hpp"
#include "t_cache_storage/directory_thumbnails.hpp"
#include "t_cache_storage/thumbnail_lookup.hpp"
#include "t_cache_storage/thumbnail_regeneration.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/records/raw_display_options.hpp"
#include "t_cmds/records/thumb_request.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/thumbnail_rows.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/local_files.hpp"

// Looks up stored thumbnails on the blocking pool and passes each finding to shown_or_scheduled,
// which returns what can be shown now and queues a new one where that helps. The lookups differ in
// their source: the batch and the by-id command load the file's record, while the third builds one
// from the call's arguments. Every job carries its own env and copies of its arguments, since it
// runs after the handler has returned.
template <>
struct vyx::json::Record<vyx::cache::BatchThumbnailStats> {
  using T = vyx::cache::BatchThumbnailStats;
  static constexpr std::string_view name = "BatchThumbnailStats";
  static constexpr auto fields = std::make_tuple(required("processed", &T::processed),
                                                 required("succeeded", &T::succeeded), required("failed", &T::failed));
};

namespace vyx::cmds {

namespace {

using cache::AThumb;
using MaybeThumb = std::optional<AThumb>;

// A file without a recorded orientation counts as 1, which in EXIF means upright.
std::uint32_t orientation_of(const db::AFile& f) { return f.e_orientation.value_or(1); }

// The request is filled by position. Orientation and size have the same type, so swapping them
// would still compile.
void schedule(const cache::SharedThumbnailEnv& env, std::int64_t file_id, const std::string& path,
              std::optional<std::int64_t> type, std::uint32_t orientation, std::uint32_t size,
              const RawDisplayOptions& raw, std::int64_t album_id, bool regenerate, std::optional<std::uint8_t> seek) {
  cache::schedule_thumbnail_regeneration(env, {file_id, path, type, orientation, size, raw, album_id, regenerate, seek});
}

// The thumbnail the lookup allows, scheduling a new one when making it would help.
MaybeThumb shown_or_scheduled(const cache::SharedThumbnailEnv& env, cache::ThumbnailLookup found, const db::AFile& f,
                              std::uint32_t size,
                              const RawDisplayOptions& raw, bool regenerate, std::optional<std::uint8_t> seek,
                              bool local_only) {
  // worth_making is tested first, so the file itself is looked at only when a new thumbnail is
  // wanted. With local_only, a file that is not a local regular file is not scheduled. f.id and
  // f.file_path are dereferenced here, so callers must have filled both.
  if (found.worth_making() && (!local_only || utils::is_local_regular_file(*f.file_path)))
    schedule(env, *f.id, *f.file_path, f.file_type, orientation_of(f), size, raw, f.album_id.value_or(0), regenerate,
             seek);
  // Scheduling does not hold back a thumbnail that was found: both can happen in one call. The
  // explicit move is needed because returning a member would otherwise copy it.
  return std::move(found.thumbnail);
}

// Answers one entry per request, in the order of files: for ids 5, 9, 5 where 9 has no record, the
// second entry is null and the other two are looked up for file 5.
Result<std::vector<MaybeThumb>> get_file_thumbs_blocking(const cache::SharedThumbnailEnv& env, const std::string& library,
                                                         const std::vector<ThumbRequest>& files,
                                                         std::uint32_t size, const RawDisplayOptions& raw,
                                                         bool regenerate) {
  // Held for the whole batch, so a storage change, which takes this lock exclusively, cannot swap
  // the databases between reading the rows and reading the files.
  std::shared_lock lock(config::library_lock());
  // Compared only once the lock is held. The ids belong to the library the command started in, and
  // in another library the same numbers could name other files.
  if (cache::get_current_library_key() != library) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  std::vector<std::int64_t> ids;
  for (const auto& f : files) ids.push_back(f.file_id);
  // All rows of the batch in one statement on one connection; bytes are read only for the rows
  // that are looked at, nothing is decoded here.
  VYX_TRY(auto rows, db::load_thumbnail_rows(ids));
  std::map<std::int64_t, AThumb> by_file;
  // emplace keeps the first row if a file id came twice.
  for (auto& row : rows) by_file.emplace(row.file_id, std::move(row));

  std::vector<MaybeThumb> out;
  out.reserve(files.size());
  const cache::ThumbnailLookupOptions options{regenerate, true, size, raw};
  for (const auto& request : files) {
    auto file = db::load_file(request.file_id);
    // A failed load, a missing record and a record without a path all give null and let the batch
    // go on; the empty entry keeps later answers at the position of their requests.
    if (!file || !*file || !(*file)->file_path) {
      out.emplace_back();
      continue;
    }
    const db::AFile& f = **file;
    auto it = by_file.find(request.file_id);
    // The row is copied, not moved out of the map, so that an id asked for twice finds its
    // thumbnail both times.
    auto found = cache::lookup_thumbnail(f, it == by_file.end() ? MaybeThumb{} : MaybeThumb(it->second), options);
    // Unlike a missing file, a failed lookup ends the whole batch, and the entries gathered so far
    // are dropped.
    if (!found) return fail(found.error());
    out.push_back(shown_or_scheduled(env, std::move(*found), f, size, raw, regenerate, std::nullopt, true));
  }
  return out;
}

// Differs from the batch in its failures: a record that cannot be loaded is an error here, and
// only a missing record or path answers null. It also schedules without the local-file check.
Result<MaybeThumb> get_file_thumb_by_id_blocking(const cache::SharedThumbnailEnv& env, std::int64_t file_id,
                                                 std::uint32_t size, const RawDisplayOptions& raw, bool regenerate) {
  auto file = db::load_file(file_id);
  if (!file) return failf("Error while getting file info for thumbnail: {}", file.error());
  if (!*file || !(*file)->file_path) return MaybeThumb{};
  const db::AFile& f = **file;
  auto found = cache::lookup_thumbnail(f, {regenerate, false, size, raw});
  if (!found) return failf("Error while getting thumbnail: {}", found.error());
  return shown_or_scheduled(env, std::move(*found), f, size, raw, regenerate, std::nullopt, false);
}

// The command names the file by what the interface knows of it; the record is read only for an
// album the interface did not give.
Result<MaybeThumb> get_file_thumb_blocking(const cache::SharedThumbnailEnv& env, std::int64_t file_id, std::string path,
                                           std::int64_t file_type,
                                           std::int32_t orientation, std::uint32_t size, const RawDisplayOptions& raw,
                                           bool regenerate, std::optional<std::uint8_t> seek,
                                           std::optional<std::int64_t> album_id) {
  // Only the fields set below are known; the rest of the record keeps its defaults.
  db::AFile f;
  f.id = file_id;
  f.file_path = std::move(path);
  f.file_type = file_type;
  f.e_orientation = static_cast<std::uint32_t>(orientation);
  // An absent album, 0 and negative numbers all count as not given, and only then is the record
  // loaded.
  if (album_id.value_or(0) > 0) {
    f.album_id = album_id;
  } else {
    auto file = db::load_file(file_id);
    if (!file) return failf("Error while getting file info for thumbnail: {}", file.error());
    // A file without a record or album is no error: album_id stays empty, and shown_or_scheduled
    // passes 0 in its place.
    if (*file && (*file)->album_id) f.album_id = (*file)->album_id;
  }
  auto found = cache::lookup_thumbnail(f, {regenerate, false, size, raw});
  if (!found) return failf("Error while getting thumbnail: {}", found.error());
  // The only lookup that hands on a seek value from the interface; the other two pass none.
  return shown_or_scheduled(env, std::move(*found), f, size, raw, regenerate, seek, false);
}

}  // namespace

VYX_COMMAND_BODIES(thumbnails) {
  bodies.on("get_file_thumbs", [](Call& call, std::vector<ThumbRequest> files, std::uint32_t size, RawDisplayOptions raw,
                                  bool regenerate) {
    // The library is the one current when the command started.
    std::string library = cache::get_current_library_key();
    // The key travels with the job, so if the library changes while the job waits, the check under
    // the lock answers library_changed instead of thumbnails of other files.
    return call.blocking([env = services_of(call).thumbnails, library, files = std::move(files), size, raw, regenerate] {
      return get_file_thumbs_blocking(env, library, files, size, raw, regenerate);
    });
  });
  bodies.on("get_file_thumb_by_id",
            [](Call& call, std::int64_t file_id, std::uint32_t size, RawDisplayOptions raw, bool regenerate) {
              // Everything is captured by value, and env is fetched here while call is still at
              // hand; references to the parameters would dangle once the handler returns.
              return call.blocking([=, env = services_of(call).thumbnails] {
                return get_file_thumb_by_id_blocking(env, file_id, size, raw, regenerate);
              });
            });
  bodies.on("get_file_thumb", [](Call& call, std::int64_t file_id, std::string path, std::int64_t file_type,
                                 std::int32_t orientation, std::uint32_t size, RawDisplayOptions raw, bool regenerate,
                                 std::optional<std::uint8_t> seek, std::optional<std::int64_t> album_id) {
    return call.blocking([=, env = services_of(call).thumbnails] {
      return get_file_thumb_blocking(env, file_id, path, file_type, orientation, size, raw, regenerate, seek, album_id);
    });
  });
  // A whole tree of decodes: on the blocking pool, so the windows stay responsive meanwhile.
  bodies.on("generate_directory_thumbnails",
            [](Call& call, std::string dir, std::string output_dir, std::uint32_t size) {
              return call.blocking([dir = std::move(dir), output_dir = std::move(output_dir), size,
                                    env = services_of(call).thumbnails] {
                // The decoders are reached through the job's own env.
                return cache::generate_directory_thumbnails(dir, output_dir, size, *env->decoders);
              });
            });
}

}  // namespace vyx::cmds
