// Where task commands and their blocking work run. The program uses the shared runtime (worker
// pool and blocking pool); tests may use a private runtime or a ManualExecutor that runs queued
// work only when told, so they can watch a call before and after its task runs.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace vyx::cmds {

using Work = std::move_only_function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // A task on the worker pool.
  virtual void spawn(std::string name, Work work) = 0;
  // Blocking work (files, database, decoding, side programs) on the blocking pool.
  virtual void spawn_blocking(std::string name, Work work) = 0;
};

class RuntimeExecutor final : public Executor {
 public:
  explicit RuntimeExecutor(rt::Runtime& runtime) : runtime_(runtime) {}
  void spawn(std::string name, Work work) override { runtime_.spawn(std::move(name), std::move(work)); }
  void spawn_blocking(std::string name, Work work) override {
    runtime_.spawn_blocking_detached(std::move(name), std::move(work));
  }

 private:
  rt::Runtime& runtime_;
};

// The executor over the process-wide runtime.
Executor& shared_executor();

// Queues work and runs it when asked, on the asking thread.
class ManualExecutor final : public Executor {
 public:
  void spawn(std::string name, Work work) override { push(std::move(work)); }
  void spawn_blocking(std::string name, Work work) override { push(std::move(work)); }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Runs queued work, including work queued meanwhile; answers how many ran.
  std::size_t run_all() {
    std::size_t n = 0;
    while (auto work = pop()) {
      (*work)();
      ++n;
    }
    return n;
  }
  // Drops queued work unrun (as a runtime that stops would).
  void drop_all() {
    std::deque<Work> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
    }
  }

 private:
  void push(Work work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  std::optional<Work> pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Work w = std::move(queue_.front());
    queue_.pop_front();
    return w;
  }

  mutable std::mutex mutex_;
  std::deque<Work> queue_;
};

}  // namespace vyx::cmds
