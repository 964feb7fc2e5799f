// The small task that makes one indexed file's thumbnail and then its image-search embedding,
// so that the walk never waits for decoding. A task takes its job's light or heavy permit, then
// one of the process-wide thumbnail permits, and gives both back before it waits for the
// embedding permit; it never parks a worker while it waits. A job aborts its tasks by closing
// its pools: tasks still waiting end at once, running blocking steps finish and are dropped.
// Also the folder-sync variant, which makes the thumbnail of one file a sync found.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/runtime.hpp"
#include "core/semaphore.hpp"
#include "t_cmds/indexing/progress.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

// Permits of one job, from the processor count n (4 when unknown): total t = max(1, floor(0.7 n)),
// heavy h = min(2 when n >= 9 else 1, t), light max(1, t - h); embeddings one at a time.
struct IndexPermits {
  std::size_t total = 1, heavy = 1, light = 1;
};
IndexPermits index_permits(std::size_t processors);

// Outstanding tasks of one job and the blocking steps they are running.
class TaskSet {
 public:
  void started();
  void ended();
  void step_started();
  void step_ended();
  bool aborted() const { return aborted_.load(); }
  void abort() { aborted_ = true; }
  // Waits until every task ended or `stop()` says yes (asked every 10 ms); true when all ended.
  bool wait_all(const std::function<bool()>& stop);
  // Waits until no blocking step runs.
  void wait_steps();
  std::size_t outstanding() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t outstanding_ = 0, steps_ = 0;
  std::atomic<bool> aborted_{false};
};

struct JobPools {
  std::shared_ptr<rt::AsyncSemaphore> light, heavy, embedding;
  void close() const;
};

struct FileTaskContext {
  SharedIndexingServices services;  // never null
  rt::Runtime* runtime = nullptr;
  rt::AsyncSemaphore* request_permits = nullptr;  // the process-wide thumbnail permits
  JobPools pools;
  std::shared_ptr<IndexProgressTracker> tracker;
  std::shared_ptr<TaskSet> tasks;
  EmitEvent emit;
};

// Starts the task; returns at once.
void run_thumbnail_and_embedding_job(const FileTaskContext& ctx, FileJobSpec spec);

// The folder-sync task for one file: its thumbnail under one thumbnail permit, `thumbnail_ready`
// (album_id, file_ids, invalidate), then its embedding under one of `embedding_permits`, taken
// after the thumbnail permit is given back. Returns at once.
void emit_thumbnail_ready_batch(SharedIndexingServices services, rt::Runtime& runtime, rt::AsyncSemaphore& request_permits,
                                rt::AsyncSemaphore& embedding_permits, const EmitEvent& emit,
                                const utils::ThumbnailWorkItem& item);
// The permits of the folder syncs' embeddings, process-wide: one at a time, as within a job.
rt::AsyncSemaphore& sync_embedding_permits();

}  // namespace vyx::indexing
