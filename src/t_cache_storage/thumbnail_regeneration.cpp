/*
 * Makes thumbnails in the background and for the folder sync. Scheduling marks the file as pending
 * and captures the library, then a spawned task waits for a permit, generates on a blocking
 * thread, announces the result and clears the mark. The mark is what keeps a file to one task, so
 * each way out of the task has to clear it, or the file could not be scheduled again. The sync's
 * variant skips marks and events and returns the row to its caller.
 */
#include "t_cache_storage/thumbnail_regeneration.hpp"

#include <mutex>
#include <shared_mutex>

#include "core/runtime.hpp"
#include "core/semaphore.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/album_registry.hpp"

namespace vyx::cache {

namespace {

void run_file_refresh_task(rt::Runtime& rt, SharedThumbnailEnv env, std::string library_id, RegenerationRequest r) {
  get_thumbnail_request_semaphore().acquire(rt, [&rt, env = std::move(env), library_id = std::move(library_id),
                                                 r = std::move(r)](Result<rt::Permit> permit) mutable {
    // No permit means no work, but the pending mark must still go.
    if (!permit) return unmark_thumbnail_regeneration(r.file_id);
    rt.spawn_blocking([env, library_id, r, permit = std::move(*permit)]() mutable {
        auto result = get_thumb_record_blocking(*env, library_id, r);
        // The permit covers only the generation; giving it back before the event lets the next
        // waiting request start sooner.
        permit.release();
        // Failures are silent here, and a file without an album sends no event.
        if (result && r.album_id > 0)
          env->emit({library_id, r.album_id, {r.file_id}, result->had_row || r.regenerate, false});
        unmark_thumbnail_regeneration(r.file_id);
      })
        .then_inline([id = r.file_id](Result<void> done) {
          if (!done) unmark_thumbnail_regeneration(id);  // the task threw: schedulable again
        });
  });
}

}  // namespace

void schedule_thumbnail_regeneration(SharedThumbnailEnv env, RegenerationRequest r) {
  schedule_thumbnail_regeneration(rt::shared(), std::move(env), std::move(r));
}

void schedule_thumbnail_regeneration(rt::Runtime& rt, SharedThumbnailEnv env, RegenerationRequest r) {
  // Checked before the mark is set, so this early return leaves nothing to clear.
  if (r.album_id > 0 && !utils::is_album_accessible_cached(r.album_id)) return;
  if (!pending_thumbnail_regenerations().add(std::to_string(r.file_id))) return;
  // Captured now because the task may start much later; get_thumb_record_blocking compares it with
  // the library current at that time and refuses to work for another one.
  std::string library = get_current_library_key();
  rt.spawn("thumbnail_regeneration", [&rt, env = std::move(env), library = std::move(library), r = std::move(r)]() mutable {
    run_file_refresh_task(rt, std::move(env), std::move(library), std::move(r));
  });
}

void unmark_thumbnail_regeneration(std::int64_t file_id) {
  pending_thumbnail_regenerations().remove(std::to_string(file_id));
}

Result<RegenerationResult> get_thumb_record_blocking(const ThumbnailEnv& env, const std::string& library_id,
                                                     const RegenerationRequest& r) {
  // Held until the function returns, so whoever takes this lock exclusively waits for the
  // generation to finish, and the key compared below stays valid for code that changes the library
  // under that lock.
  std::shared_lock lock(config::library_lock());
  if (get_current_library_key() != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  // Must be read before generating, since afterwards a new row could not be told from one that was
  // already there.
  VYX_TRY(auto before, get_thumbnail_record(r.file_id));
  ThumbnailRequest request;
  request.file_id = r.file_id;
  request.path = r.path;
  request.file_type = r.file_type.value_or(0);
  request.orientation = r.orientation;
  request.size = r.size;
  request.raw = r.raw;
  request.regenerate = r.regenerate;
  request.seek_percent = r.seek_percent;
  VYX_TRY(auto row, get_or_generate_thumbnail(env, request));
  return RegenerationResult{std::move(row), before.has_value()};
}

// The unnamed permit is not used in the body; it makes the caller prove that it holds one.
Result<std::optional<AThumb>> thumbnail_invalidation_blocking(const ThumbnailEnv& env, std::int64_t album_id, std::int64_t file_id,
                                                              const std::filesystem::path& path,
                                                              std::int64_t file_type, std::uint32_t orientation,
                                                              const rt::Permit&) {
  {
    // The album's state is checked under its sync lock; the decode runs after it is released so
    // a large sync never holds album edits and folder commands behind thousands of decodes.
    auto sync = utils::album_sync_lock(album_id);
    // The guard is declared after the lock it holds, so it unlocks before `sync` is let go at the
    // end of the block.
    std::lock_guard hold(*sync);
    // An album being removed, a missing album or a hidden file gives an empty result, not an
    // error, so the sync can tell "nothing to do" from a failure.
    if (utils::is_album_being_removed(album_id)) return std::optional<AThumb>{};
    if (!db::load_album(album_id)) return std::optional<AThumb>{};
    VYX_TRY(bool visible, db::is_file_visible(file_id));
    if (!visible) return std::optional<AThumb>{};
  }
  ThumbnailRequest request;
  request.file_id = file_id;
  request.path = path;
  request.file_type = file_type;
  request.orientation = orientation;
  request.size = 512;
  request.raw = RawDisplayOptions{image::RawPreviewMode::rendered, false, true};
  return get_or_generate_thumbnail(env, request);
}

}  // namespace vyx::cache
