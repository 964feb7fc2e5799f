#include "t_cache_storage/thumbnail_generation.hpp"

#include <system_error>

#include <fmt/format.h>

#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/image_sniff.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_in_progress.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

// One key, one cache file: the bytes replace the key's file atomically, then the files of the
// other formats go.
Status write_cache_file(const AThumb& row, const db::AFile& file, std::string_view library_key,
                        const GenerationHooks& h) {
  if (!file.album_id) return failf("Album not found for thumbnail file: {}", row.file_id);
  const std::int64_t album = *file.album_id;
  VYX_TRY(ThumbnailCacheGuard guard, lock_thumbnail_cache());
  auto ext = extension_for_mime(*row.thumb_data);
  if (!ext) return fail(std::string(kInvalidThumbnailData));
  VYX_TRY(fs::path path, build_thumbnail_cache_path(library_key, album, *row.thumb_key, *ext));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  platform::AtomicWriteOptions options;
  options.fault = h.write_fault;
  std::string_view bytes(reinterpret_cast<const char*>(row.thumb_data->data()), row.thumb_data->size());
  VYX_TRY_STATUS(platform::atomic_write(path, bytes, options));
  for (auto other : THUMBNAIL_CACHE_EXTENSIONS) {
    if (other == *ext) continue;
    if (auto p = build_thumbnail_cache_path(library_key, album, *row.thumb_key, other)) fs::remove(*p, ec);
  }
  return ok();
}

Result<std::optional<AThumb>> store_row(const AThumb& row, const db::AFile& file) {
  VYX_TRY_STATUS(db::store_thumbnail_row(row));
  return load_thumbnail_with_data(file, get_current_library_key());
}

// Whether the file changed while its bytes were made. Its change stamp says so for every file;
// a RAW file shown with display options is keyed by its pair partner as well, so its key is
// built again.
bool source_changed(const ThumbnailSource& before, const ThumbnailRequest& r, std::int32_t orientation) {
  if (make_file_change_stamp(r.path) != before.stamp) return true;
  if (!r.raw || utils::file_type_from_extension(r.path) != utils::kKindRaw) return false;
  return read_thumbnail_source(r.file_id, r.path, r.size, orientation, r.raw).key != before.key;
}

std::optional<std::int64_t> row_id(const std::optional<std::pair<AThumb, bool>>& record) {
  if (!record) return std::nullopt;
  return record->first.id;
}

}  // namespace

Result<std::optional<AThumb>> get_or_generate_thumbnail(const ThumbnailEnv& env, ThumbnailRequest r,
                                                        const db::AFile* known) {
  VYX_TRY(auto before, get_thumbnail_record(r.file_id));
  InProgressKey key = acquire_in_progress_key(r.file_id);
  // The caller's record holds unless someone else worked on the file while this caller waited.
  std::optional<db::AFile> file;
  if (known && !key.waited()) {
    file = *known;
  } else {
    VYX_TRY(file, db::load_file(r.file_id));
  }
  if (!file) return fail("File not found");
  VYX_TRY(auto after, get_thumbnail_record(r.file_id));
  // Every store replaces the row and gives it a new id: a different id (or a row where there
  // was none) means someone made the thumbnail while this caller waited.
  bool same = before.has_value() == after.has_value() && row_id(before) == row_id(after);
  if (!same) r.regenerate = false;
  if (file->file_path) r.path = *file->file_path;
  if (file->file_type) r.file_type = *file->file_type;
  if (file->duration) r.duration = file->duration;
  std::uint32_t orientation = file->e_orientation ? *file->e_orientation : r.orientation;
  r.orientation = orientation < 2 ? 1 : orientation;
  return generate_thumbnail(env, r, &*file);
}

Result<std::optional<AThumb>> generate_thumbnail(const ThumbnailEnv& env, ThumbnailRequest r, const db::AFile* known) {
  const GenerationHooks& h = env.hooks;
  std::optional<db::AFile> loaded;
  if (!known) {
    VYX_TRY(loaded, db::load_file(r.file_id));
    if (!loaded) {
      // A row removed meanwhile: nothing to make, whatever is stored is shown.
      db::AFile gone;
      gone.id = r.file_id;
      gone.file_path = r.path.string();
      loaded = std::move(gone);
    }
    known = &*loaded;
  }
  const db::AFile& file = *known;
  if ((file.album_id && !utils::is_album_accessible_cached(*file.album_id)) || !utils::is_local_regular_file(r.path))
    return load_thumbnail_with_data(file, get_current_library_key());

  const std::string job = build_job_key("thumbnail", r.file_id);
  const auto orientation = static_cast<std::int32_t>(r.orientation);
  // The file's state, read once: the failure cache compares it, the row is named by its key, and
  // the state after the decode must still be this one.
  r.source = read_thumbnail_source(r.file_id, r.path, r.size, orientation, r.raw);
  const std::string source = r.source->text();
  if (!r.regenerate) {
    if (lookup_thumbnail_failure(job, source)) return load_thumbnail_with_data(file, get_current_library_key());
    VYX_TRY(auto stored, load_thumbnail_with_data(file, get_current_library_key()));
    if (stored)
      if (auto shown = check_thumbnail_source(std::move(*stored), r.path, false, true)) return shown;
  }
  if (utils::is_cloud_only_path(r.path)) return load_thumbnail_with_data(file, get_current_library_key());

  const std::string library_key = get_current_library_key();
  if (h.before_bytes) h.before_bytes(r.file_id);
  auto made = generate_thumbnail_bytes(r, library_key, *env.decoders, h.scaled_jpeg_decode);
  if (h.after_bytes) h.after_bytes(r.file_id);
  AThumb row;
  if (made && *made) {
    row = std::move(**made);
  } else {
    row.file_id = r.file_id;
    row.error_code = 1;
    row.thumb_mtime = r.source->mtime_secs;
    row.thumb_size = r.size;
    row.updated_at = system_clock().now_unix_seconds().count();
  }
  if (source_changed(*r.source, r, orientation)) return fail(std::string(kSourceChanged));

  if (row.error_code != 0) {
    record_thumbnail_failure(job, source, std::string(kGenerationFailed), 0);
    VYX_TRY(auto stored, get_thumbnail_record(r.file_id));
    if (stored && stored->first.error_code == 0) return std::optional<AThumb>(std::move(row));
    return store_row(row, file);
  }
  clear_thumbnail_failure(job);
  if (!row.has_bytes() || !row.thumb_key) return store_row(row, file);
  VYX_TRY_STATUS(write_cache_file(row, file, library_key, h));
  row.thumb_data.reset();  // the bytes live in the cache file only
  return store_row(row, file);
}

}  // namespace vyx::cache
