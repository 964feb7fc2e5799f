/*
 * Runs one file's thumbnail and then, for images and RAW files, its embedding as a chain of
 * callbacks, where each permit or blocking step continues in the next lambda. The job path checks
 * the abort flag along the way and finishes through TaskEnd, which counts the task out of its
 * TaskSet. The folder-sync path has no TaskSet and asks instead whether the album is being
 * removed. In both, the thumbnail permits go back before an embedding permit is requested.
 */
#include "t_cmds/indexing/file_tasks.hpp"

#include <algorithm>
#include <cmath>

#include "core/diag.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::indexing {

namespace {

// `thumbnail_ready` in its keys' order: library_id (the scan's own tasks only), album_id,
// file_ids, invalidate.
std::string ready_payload(const std::optional<std::string>& library_id, std::int64_t album_id, std::int64_t file_id,
                          bool invalidate) {
  json::Ordered p = json::Ordered::object();
  if (library_id) p["library_id"] = *library_id;
  p["album_id"] = album_id;
  p["file_ids"] = json::Ordered::array({file_id});
  p["invalidate"] = invalidate;
  return json::dump_value(p);
}

void emit_quietly(const EmitEvent& emit, std::string_view event, std::string payload_json) {
  // A listener that throws must not break the chain: in the job path the exception would skip the
  // `end` call, and the TaskSet count would never reach zero.
  try {
    if (emit) emit(event, std::move(payload_json));
  } catch (...) {
  }
}

bool wants_embedding(std::int64_t kind) { return kind == utils::kKindImage || kind == utils::kKindRaw; }

// Ends the task: one report line for a failure, then the task leaves the set.
struct TaskEnd {
  std::shared_ptr<TaskSet> tasks;
  void operator()(const std::optional<std::string>& failure) const {
    // After an abort, waiting tasks fail because their pools were closed, so failures are then
    // dropped instead of logged.
    if (failure && !tasks->aborted()) diag::err("Processing task failed: {}", *failure);
    tasks->ended();
  }
};

void run_embedding(const FileTaskContext& ctx, const FileJobSpec& spec, TaskEnd end) {
  ctx.pools.embedding->acquire(*ctx.runtime, [ctx, spec, end](Result<rt::Permit> permit) mutable {
    if (!permit) return end(fmt::format("Failed to acquire embedding permit: {}", permit.error()));
    if (ctx.tasks->aborted()) return end(std::nullopt);
    // Counted before the spawn, so wait_steps() cannot miss a step already handed to the runtime.
    // The callback counts it out first thing, on success and failure alike.
    ctx.tasks->step_started();
    auto handle = ctx.runtime->spawn_blocking([services = ctx.services, library = spec.library_id, path = spec.path,
                                               id = spec.file_id] {
      return services->thumbnails.embed_after_thumbnail_blocking(library, path, id);
    });
    handle.then(*ctx.runtime, [ctx, end, permit = std::move(*permit)](Result<bool> stored) mutable {
      ctx.tasks->step_ended();
      if (!stored) {
        permit.release();
        return end(fmt::format("Embedding task failed: {}", stored.error()));
      }
      if (*stored && !ctx.tasks->aborted()) ctx.tracker->update([](IndexCounters& c) { ++c.search_ready; });
      permit.release();
      end(std::nullopt);
    });
  });
}

}  // namespace

IndexPermits index_permits(std::size_t n) {
  if (n == 0) n = 4;
  // For example, n = 16 gives floor(11.2) = 11 in total, 2 heavy and 9 light; n = 4 gives 2, 1 and
  // 1. At n = 1 the floor is 0 and is raised to 1, yet light and heavy still get one each, since a
  // pool without permits would never let its tasks run.
  const double scaled = std::floor(static_cast<double>(n) * 0.7);
  const std::size_t total = std::max<std::size_t>(1, static_cast<std::size_t>(scaled));
  const std::size_t heavy = std::min<std::size_t>(n >= 9 ? 2 : 1, total);
  const std::size_t light = std::max<std::size_t>(1, total > heavy ? total - heavy : 0);
  return {total, heavy, light};
}

void TaskSet::started() {
  std::lock_guard lock(mutex_);
  ++outstanding_;
}
void TaskSet::ended() {
  {
    std::lock_guard lock(mutex_);
    --outstanding_;
  }
  cv_.notify_all();
}
void TaskSet::step_started() {
  std::lock_guard lock(mutex_);
  ++steps_;
}
void TaskSet::step_ended() {
  {
    std::lock_guard lock(mutex_);
    --steps_;
  }
  cv_.notify_all();
}
bool TaskSet::wait_all(const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  while (outstanding_ > 0) {
    // `stop` runs with the mutex held, so it may read aborted() but must not call outstanding() or
    // another locking method, which would deadlock. With no task outstanding the result is true
    // and `stop` is not asked.
    if (stop && stop()) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}
void TaskSet::wait_steps() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return steps_ == 0; });
}
std::size_t TaskSet::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void JobPools::close() const {
  // Closing does not set the abort flag; unless TaskSet::abort() comes first, tasks that lose
  // their wait here are logged as failures.
  light->close();
  heavy->close();
  embedding->close();
}

void run_thumbnail_and_embedding_job(const FileTaskContext& ctx, FileJobSpec spec) {
  // Counted before the first acquire, so wait_all() also covers tasks still queued for a permit.
  ctx.tasks->started();
  TaskEnd end{ctx.tasks};
  rt::AsyncSemaphore& pool = spec.heavy ? *ctx.pools.heavy : *ctx.pools.light;
  // The lambdas copy ctx, which keeps the pools, tracker and task set alive; the runtime and
  // `request_permits` are plain pointers and must outlive the task.
  pool.acquire(*ctx.runtime, [ctx, spec = std::move(spec), end](Result<rt::Permit> pool_permit) mutable {
    if (!pool_permit) {
      if (ctx.tasks->aborted()) return end(std::nullopt);
      return end(fmt::format("Failed to acquire thumbnail permit: {}", pool_permit.error()));
    }
    if (ctx.tasks->aborted()) return end(std::nullopt);
    // Requested while the job's own permit is held, so one job has at most light + heavy tasks
    // queueing for or using the process-wide permits at a time.
    ctx.request_permits->acquire(*ctx.runtime, [ctx, spec = std::move(spec), end,
                                                pool_permit = std::move(*pool_permit)](
                                                   Result<rt::Permit> request) mutable {
      if (!request) return end(request.error());
      if (ctx.tasks->aborted()) return end(std::nullopt);
      ctx.tasks->step_started();
      auto handle = ctx.runtime->spawn_blocking(
          [services = ctx.services, spec] { return services->thumbnails.thumbnail_worker_blocking(spec); });
      handle.then(*ctx.runtime, [ctx, spec, end, pool_permit = std::move(pool_permit),
                                 request = std::move(*request)](Result<bool> made) mutable {
        ctx.tasks->step_ended();
        request.release();
        pool_permit.release();
        if (!made) return end(fmt::format("Thumbnail task failed: {}", made.error()));
        // False from the worker is not an error: the task ends without event, count or embedding.
        if (!*made || ctx.tasks->aborted()) return end(std::nullopt);
        emit_quietly(ctx.emit, "thumbnail_ready", ready_payload(spec.library_id, ctx.tracker->album_id(),
                                                                spec.file_id, spec.stale));
        if (!spec.thumbnail_done) ctx.tracker->update([](IndexCounters& c) { ++c.processed; });
        if (!wants_embedding(spec.kind)) return end(std::nullopt);
        // `end` travels on with the chain, so the task stays outstanding until its embedding is
        // over.
        run_embedding(ctx, spec, end);
      });
    });
  });
}

void emit_thumbnail_ready_batch(SharedIndexingServices services, rt::Runtime& runtime, rt::AsyncSemaphore& request_permits,
                                rt::AsyncSemaphore& embedding_permits, const EmitEvent& emit,
                                const utils::ThumbnailWorkItem& queued) {
  // Asked again after the thumbnail and once more when the embedding permit arrives, as the album
  // may be removed during the waits.
  if (utils::is_album_being_removed(queued.album_id)) return;
  // The embedding belongs to the library current when the file was queued, unless the sync
  // named its own.
  utils::ThumbnailWorkItem item = queued;
  if (item.library_id.empty()) item.library_id = config::load_current_library_id().value_or("");
  // One of the four thumbnail permits, so that a sync finding thousands of files never decodes
  // more than four at once.
  request_permits.acquire(runtime, [services = std::move(services), &runtime, &embedding_permits, emit,
                                    item](Result<rt::Permit> permit) mutable {
    if (!permit) return;
    const SyncThumbnailWork work{item.file_path, item.file_id, item.file_type, item.album_id, item.orientation};
    // Shared because the blocking call is handed the permit while the callback must still give it
    // back, whatever the result.
    auto held = std::make_shared<rt::Permit>(std::move(*permit));
    auto handle = runtime.spawn_blocking(
        [services, work, held] { return services->thumbnails.thumbnail_invalidation_blocking(work, *held); });
    handle.then(runtime, [services, &runtime, &embedding_permits, emit, item, held](Result<bool> made) mutable {
      held->release();
      if (!made || !*made || utils::is_album_being_removed(item.album_id)) return;
      emit_quietly(emit, "thumbnail_ready", ready_payload(std::nullopt, item.album_id, item.file_id, item.invalidate));
      if (!wants_embedding(item.file_type)) return;
      // The embeddings queue for their own permits, so that a sync of thousands of photos runs
      // as many models at once as a job does, not one per photo.
      embedding_permits.acquire(runtime, [services, &runtime, item](Result<rt::Permit> embed_permit) mutable {
        if (!embed_permit || utils::is_album_being_removed(item.album_id)) return;
        auto embedding = runtime.spawn_blocking([services, item,
                                                 permit = std::make_shared<rt::Permit>(std::move(*embed_permit))] {
          const bool stored = services->thumbnails.embed_batch_blocking(item.library_id, item.file_path, item.album_id,
                                                                        item.file_id);
          permit->release();
          return stored;
        });
        embedding.then(runtime, [item](Result<bool> stored) {
          if (!stored) diag::err("Embedding task failed for {}: {}", item.file_path, stored.error());
        });
      });
    });
  });
}

rt::AsyncSemaphore& sync_embedding_permits() {
  // Created on first use and never deleted, so a callback running late at process exit cannot meet
  // a destroyed semaphore.
  static auto* permits = new rt::AsyncSemaphore(1);
  return *permits;
}

}  // namespace vyx::indexing
