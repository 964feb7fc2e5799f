// A registry of open batches: the interface opens one before a run of many file operations,
// names it in each of them so that they share what one operation learnt (which sidecars a
// folder holds), and ends it afterwards. An interface that never ends its batches cannot fill
// the registry: a batch unused for an hour is dropped the next time one is opened, and at most
// `max_open` may be open at once.
//
// Ids count from 1 and are never reused while the registry lives. A batch's context is shared:
// ending a batch while an operation holds its context is safe, the operation finishes with it.
// The registry's lock is held only to look up, insert, remove or sweep, never while the
// operation runs (each context has its own lock for that).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vyx::cmds {

inline constexpr std::chrono::seconds kBatchIdleLimit{3600};

template <class Context>
class BatchRegistry {
 public:
  BatchRegistry(std::size_t max_open, std::string too_many, const Clock& clock = system_clock())
      : max_open_(max_open), too_many_(std::move(too_many)), clock_(&clock) {}

  // Drops the batches idle for the limit or longer, refuses when `max_open` remain, and stores
  // `context` under the next id.
  Result<std::uint64_t> open(std::shared_ptr<Context> context) {
    std::lock_guard lock(mutex_);
    auto now = clock_->steady_now();
    std::erase_if(batches_, [&](const auto& entry) { return now - entry.second.last_use >= kBatchIdleLimit; });
    if (batches_.size() >= max_open_) return fail(too_many_);
    std::uint64_t id = next_id_++;
    batches_.emplace(id, Entry{std::move(context), now});
    return id;
  }

  // The batch's context, its last use set to now; null when the batch has ended.
  std::shared_ptr<Context> use(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = batches_.find(id);
    if (it == batches_.end()) return nullptr;
    it->second.last_use = clock_->steady_now();
    return it->second.context;
  }

  // Sets the last use to now, when the batch is still open.
  void touch(std::uint64_t id) { (void)use(id); }

  // Ends the batch; an id never issued or already ended is fine.
  void close(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    batches_.erase(id);
  }

  std::size_t open_count() const {
    std::lock_guard lock(mutex_);
    return batches_.size();
  }

  // Tests: measure idle time on another clock.
  void set_clock(const Clock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
  }

 private:
  struct Entry {
    std::shared_ptr<Context> context;
    std::chrono::steady_clock::time_point last_use;
  };

  mutable std::mutex mutex_;
  std::size_t max_open_;
  std::string too_many_;
  const Clock* clock_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> batches_;
};

}  // namespace vyx::cmds
