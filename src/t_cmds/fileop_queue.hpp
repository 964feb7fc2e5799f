// The file-operation queue: one serial executor that runs the file operations in arrival order,
// off the main thread. A command captures the current library id when it arrives and posts
// its work bound to that id; when the work's turn comes it runs with `library_lock` held shared,
// or, when another library became current meanwhile, answers "Library changed" without
// touching anything. A library switch takes the lock exclusively, so it waits for the
// operation that is running. The first task at start-up and after each switch is the
// recovery of the operations a killed process left (fileops/op_record.hpp).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vyx::platform {
class FileSteps;
}

namespace vyx::cmds {

class FileOpQueue {
 public:
  FileOpQueue();
  // Runs what is queued, then stops the thread.
  ~FileOpQueue();
  FileOpQueue(const FileOpQueue&) = delete;
  FileOpQueue& operator=(const FileOpQueue&) = delete;

  // Runs `task` on the queue's thread once every task posted before it has run.
  void post(std::function<void()> task);
  // Runs `body` while `library_id` is current (library_lock held shared for its whole run);
  // `refused` gets "Library changed" (or the configuration's error) instead when it is not.
  void post_bound(std::string library_id, std::function<void()> body, std::function<void(std::string)> refused);
  // Finishes or undoes the operations left recorded for the current library.
  void post_recovery(std::shared_ptr<const platform::FileSteps> steps);
  // How many posted tasks have not started yet (tests wait on it to know that calls arrived).
  std::size_t queued();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vyx::cmds
