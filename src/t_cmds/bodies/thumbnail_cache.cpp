// The thumbnail cache as a whole: moving it to another folder (with progress and cancel), how
// many files a move would copy, and deleting the files no thumbnail names any more.
#include <exception>

#include "core/clock.hpp"
#include "t_cache_storage/cache_cleanup.hpp"
#include "t_cache_storage/cache_move.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/storage_activity.hpp"

// Gives the cache's result types their JSON form and runs the cache-wide work on the blocking
// pool. A move passes the storage guard, then claims the operation slot, then runs as a job that
// owns the claim and reports progress through the channel. Refusals and exceptions of a move leave
// as the same CacheChangeError object, so the interface has one failure form to read. Cancelling
// is a command of its own that names the move by its operation id.
template <>
struct vyx::json::Record<vyx::cache::ThumbnailCacheCleanupResult> {
  using T = vyx::cache::ThumbnailCacheCleanupResult;
  static constexpr std::string_view name = "ThumbnailCacheCleanupResult";
  static constexpr auto fields =
      std::make_tuple(required("filesRemoved", &T::files_removed), required("bytesFreed", &T::bytes_freed));
};

// Sent over the progress channel while a move runs; it is not part of the final answer.
template <>
struct vyx::json::Record<vyx::cache::CacheProgress> {
  using T = vyx::cache::CacheProgress;
  static constexpr std::string_view name = "CacheProgress";
  static constexpr auto fields = std::make_tuple(required("phase", &T::phase), required("completed", &T::completed),
                                                 required("total", &T::total));
};

template <>
struct vyx::json::Record<vyx::cache::CacheChangeResult> {
  using T = vyx::cache::CacheChangeResult;
  static constexpr std::string_view name = "CacheChangeResult";
  static constexpr auto fields = std::make_tuple(required("path", &T::path), required("custom", &T::custom),
                                                 required("cleanupWarnings", &T::cleanup_warnings));
};

template <>
struct vyx::json::Record<vyx::cache::CacheChangeError> {
  using T = vyx::cache::CacheChangeError;
  static constexpr std::string_view name = "CacheChangeError";
  static constexpr auto fields = std::make_tuple(required("code", &T::code), required("message", &T::message));
};

namespace vyx::cmds {

namespace {

// Builds the error side of the same result type the work would have returned, with the general
// failure code and the exception's text as message.
template <class T>
cache::CacheResult<T> cache_task_failed(std::exception_ptr e) {
  return std::unexpected(cache::CacheChangeError{std::string(cache::kOperationFailedCode), describe_exception(e)});
}

// Both cache commands answer a CacheChangeError object on every failure, also when their
// blocking work throws.
template <class F>
auto guarded_cache_work(F work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    using T = typename decltype(work())::value_type;
    // Errors that work returns pass through untouched; only a throw ends up here.
    // current_exception has to be called inside the handler, where the exception is still being
    // handled.
    return cache_task_failed<T>(std::current_exception());
  }
}

}  // namespace

VYX_COMMAND_BODIES(thumbnail_cache) {
  bodies.on("clean_unused_thumbnail_cache", [](Call& call, std::optional<std::string> library_id) {
    return call.blocking(
        [library_id = std::move(library_id)] {
          // Static, so the clock outlives the job; its first initialisation is thread-safe even
          // when two jobs start together.
          static const SystemClock clock;
          return cache::clean_thumb_cache_blocking(library_id, clock);
        },
        "Failed to join clean thumbnail cache task: {}");
  });

  bodies.on("get_thumbnail_cache_migration_count", [](Call& call) {
    // The guard sits inside the job, so a throw is already an error object when call.blocking
    // receives the result.
    return call.blocking([] { return guarded_cache_work([] { return cache::migrate_thumb_cache_blocking(); }); });
  });

  bodies.on("change_thumbnail_cache_location",
            [](Call& call, std::optional<std::string> new_dir, std::string operation_id,
               std::optional<bool> allow_missing, Channel progress, State<FaceIndexingStatus> face) -> Later {
              using Answer = cache::CacheResult<cache::CacheChangeResult>;
              // Answers with the same Answer type as the job. It captures by reference and so must
              // be used only before this handler returns.
              auto refuse = [&](std::string message) {
                Responder r = call.take_reply();
                r.answer(Answer(std::unexpected(
                    cache::CacheChangeError{std::string(cache::kOperationFailedCode), std::move(message)})));
                return Later{};
              };
              // Comes before the claim, so a refusal here never occupies the slot.
              if (auto allowed = db::check_db_storage_change_allowed(activity_of(*face)); !allowed)
                return refuse(allowed.error());
              auto claim = cache::cache_operation_slot().claim(std::move(operation_id));
              if (!claim) return refuse(claim.error().message);
              // An absent allow_missing counts as false.
              cache::CacheMoveRequest request{std::move(new_dir), allow_missing.value_or(false)};
              // The claim moves into the job, so the slot stays taken while the job waits and
              // runs. The lambda is mutable because it later moves the guard out of the claim.
              return call.blocking([request = std::move(request), claim = std::move(*claim),
                                    progress = std::move(progress)]() mutable {
                cache::CacheMoveHooks hooks;
                hooks.progress = [&progress](const cache::CacheProgress& p) { progress.send_record(p); };
                // Because a throw is turned into an Answer here, the release below is reached
                // after success, error and exception alike. The cancel flag is read through the
                // claim, which must therefore still be whole at this point.
                Answer answer = guarded_cache_work([&] { return cache::move_thumb_cache_blocking(request, *claim.cancel, hooks); });
                // The slot is free before the interface hears the answer, so it may start another move.
                { auto done = std::move(claim.guard); }
                return answer;
              });
            });

  // Answered directly, not through call.blocking, so that it need not wait for a pool thread while
  // the move holds one.
  bodies.on("cancel_thumbnail_cache_migration",
            [](Call&, std::string operation_id) { return cache::cancel_thumbnail_cache_migration(operation_id); });
}

}  // namespace vyx::cmds
