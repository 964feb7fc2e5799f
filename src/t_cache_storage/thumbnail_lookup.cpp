/*
 * Decides from a file record and its stored row whether a thumbnail may be shown and, if not, why.
 * Both entry points feed one rule and differ in when bytes are read: the first loads row and bytes
 * together, the second gets its row from the caller and reads bytes once the rule needs them.
 */
#include "t_cache_storage/thumbnail_lookup.hpp"

#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_utils/accessibility_cache.hpp"

namespace vyx::cache {

namespace {

// A file without an album depends on the record's flag alone; otherwise the cached album state
// must agree.
bool reachable(const db::AFile& file) {
  return file.album_accessible && (!file.album_id || utils::is_album_accessible_cached(*file.album_id));
}

// The rule once the row is known. `attach` reads the row's bytes when it is about to be looked at.
template <class Attach>
Result<ThumbnailLookup> decide(const db::AFile& file, std::optional<AThumb> stored, const ThumbnailLookupOptions& o,
                               Attach attach) {
  if (!file.file_path) return ThumbnailLookup{std::nullopt, ThumbnailMiss::no_path};
  const std::string& path = *file.file_path;
  const bool away = !reachable(file);
  // An explicit remake or a file that is away skips the failure check, so a recent failure does
  // not block a requested retry.
  if (!away && !o.regenerate && o.skip_recent_failures && is_thumbnail_failure_recent(file, o.size, o.raw)) {
    if (!stored) return ThumbnailLookup{std::nullopt, ThumbnailMiss::failed_recently};
    // The stored row is handed out without check_thumbnail_source, so it may carry an error code
    // or no bytes.
    VYX_TRY(AThumb row, attach(std::move(*stored)));
    return ThumbnailLookup{std::move(row), ThumbnailMiss::failed_recently};
  }
  if (!stored) return ThumbnailLookup{std::nullopt, away ? ThumbnailMiss::unreachable : ThumbnailMiss::not_stored};
  VYX_TRY(AThumb row, attach(std::move(*stored)));
  if (auto shown = check_thumbnail_source(std::move(row), path, o.regenerate, !away))
    return ThumbnailLookup{std::move(shown), away ? ThumbnailMiss::unreachable : ThumbnailMiss::none};
  return ThumbnailLookup{std::nullopt, away ? ThumbnailMiss::unreachable : ThumbnailMiss::outdated};
}

}  // namespace

Result<ThumbnailLookup> lookup_thumbnail(const db::AFile& file, const ThumbnailLookupOptions& options) {
  if (!file.file_path) return ThumbnailLookup{std::nullopt, ThumbnailMiss::no_path};
  VYX_TRY(auto stored, load_thumbnail_with_data(file, get_current_library_key()));
  // The bytes were attached while loading, so this step passes the row through unchanged.
  return decide(file, std::move(stored), options, [](AThumb row) -> Result<AThumb> { return row; });
}

Result<ThumbnailLookup> lookup_thumbnail(const db::AFile& file, std::optional<AThumb> stored,
                                         const ThumbnailLookupOptions& options) {
  return decide(file, std::move(stored), options, [&file](AThumb row) {
    return read_thumbnail_file(std::move(row), get_current_library_key(), file);
  });
}

}  // namespace vyx::cache
