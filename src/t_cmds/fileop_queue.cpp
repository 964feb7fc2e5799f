/*
 * Runs posted tasks one at a time, in posting order, on a thread of its own. post appends to a
 * list guarded by mutex_ and wakes run, which takes from the front; post_bound and post_recovery
 * wrap their work so that it runs while the current library is held. An exception ends only the
 * task that threw it.
 */
#include "t_cmds/fileop_queue.hpp"

#include <exception>

#include "core/diag.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::cmds {

// The thread may enter run before this constructor ends, so thread_ must be declared after the
// members run uses.
FileOpQueue::FileOpQueue() : thread_([this] { run(); }) {}

// Blocks until the running task and those still queued have finished; stopping does not drop them.
FileOpQueue::~FileOpQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FileOpQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

std::size_t FileOpQueue::queued() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void FileOpQueue::post_bound(std::string library_id, std::function<void()> body,
                             std::function<void(std::string)> refused) {
  post([id = std::move(library_id), body = std::move(body), refused = std::move(refused)] {
    // Stays in scope until body returns, so the hold covers the whole operation. When it is
    // refused, body never runs.
    auto held = config::hold_current_library(id);
    if (!held) {
      refused(held.error());
      return;
    }
    body();
  });
}

void FileOpQueue::post_recovery(std::shared_ptr<const platform::FileSteps> steps) {
  post([steps = std::move(steps)] {
    auto library_id = config::load_current_library_id();
    auto app_data = config::app_data_dir();
    if (!library_id || !app_data) return;  // no library yet: nothing can be left for it
    auto held = config::hold_current_library(*library_id);
    if (!held) return;
    const fileops::RowLookup rows = [](std::int64_t id) -> Result<std::optional<fileops::RowPlace>> {
      VYX_TRY(std::optional<db::AFile> file, db::load_file(id));
      // A missing row is a successful empty answer, kept apart from a failed lookup.
      if (!file) return std::optional<fileops::RowPlace>();
      return std::optional<fileops::RowPlace>(fileops::RowPlace{file->folder_id, file->name});
    };
    const fileops::RowRemover remove_rows = [](const std::vector<std::int64_t>& ids) -> Status {
      VYX_TRY_STATUS(db::delete_file_rows(ids));
      return ok();
    };
    auto report = fileops::recover_file_operations(*steps, *app_data, *library_id, rows, remove_rows);
    if (report.finished + report.undone > 0)
      diag::err("[file-operations] recovered {} finished and {} undone operations", report.finished, report.undone);
  });
}

void FileOpQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and everything ran
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      // Runs with the mutex released, so a task may itself post.
      task();
    } catch (const std::exception& e) {
      diag::err("[file-operations] {}", e.what());
    } catch (...) {
      diag::err("[file-operations] unknown failure");
    }
  }
}

}  // namespace vyx::cmds
