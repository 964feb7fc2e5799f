// The duplicate scan and the similar-image scan each run on one dedicated thread. Their states
// are shared with that thread: a running flag (a start swaps it from false to true, so one scan
// of each kind runs at a time), a cancel flag the scan polls, and a status record the interface
// polls. Each part is its own shared object because the thread outlives the command that
// started it; the thread itself is owned by the state, which stops and joins it at the end.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vyx::dedup {

struct DedupScanStatus {
  std::string state = "idle";  // "running", "finished", "error"
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t groups = 0;
  bool isScanning = false;
  std::uint64_t skipped = 0;
};

struct SimilarScanStatus {
  std::string state = "idle";  // "running", "finished", "error"
  std::string phase = "idle";  // "preparing", "finding_matches", "building_sets"
  std::string scopeKey;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t groups = 0;
  bool isScanning = false;
};

template <class Status>
struct Guarded {
  std::mutex mutex;
  Status value;
};

// The three parts a scan thread shares with the commands.
template <class Status>
struct ScanParts {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded<Status>> status = std::make_shared<Guarded<Status>>();
};

// The one thread of a scan. A start joins the previous thread first (it has cleared the running
// flag, so it is at its last event); `join` waits for the current one.
class ScanThread {
 public:
  ScanThread() = default;
  ~ScanThread() { join(); }
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;

  // The system's refusal to make a thread is the error.
  Status start(std::function<void()> body);
  void join();

 private:
  std::mutex mutex_;
  std::thread thread_;
};

// A scan's state as the commands hold it: the shared parts and the thread that runs the scan.
template <class Status>
struct ScanState : ScanParts<Status> {
  ScanState() = default;
  ~ScanState() { shutdown(); }
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;

  // Asks a running scan to stop and waits for its thread: the program's end does this before the
  // databases go, so that no batch is cut off mid-way.
  void shutdown() {
    this->cancel->store(true);
    thread.join();
  }

  ScanThread thread;
};

struct DedupState : ScanState<DedupScanStatus> {
  static constexpr std::string_view type_name = "DedupState";
};

struct SimilarState : ScanState<SimilarScanStatus> {
  static constexpr std::string_view type_name = "SimilarState";
};

// The status of a running scan under its lock: changed by `update`, and copied for the event,
// which goes out after the lock is let go.
template <class Status>
class StatusRef {
 public:
  StatusRef(std::shared_ptr<Guarded<Status>> status, const std::function<void(const Status&)>& emit)
      : status_(std::move(status)), emit_(emit) {}
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(status_->mutex);
    change(status_->value);
  }
  template <class F>
  void update_and_emit(F&& change) {
    Status copy;
    {
      std::lock_guard lock(status_->mutex);
      change(status_->value);
      copy = status_->value;
    }
    if (emit_) emit_(copy);
  }

 private:
  std::shared_ptr<Guarded<Status>> status_;
  const std::function<void(const Status&)>& emit_;
};

// Starts `body` on the state's thread once the running flag is taken and the status set. A thread
// that cannot be made leaves the state "error" with the flag cleared, and answers `failure` with
// the system's reason.
template <class S>
Status start_scan_thread(ScanState<S>& state, std::function<void()> body, std::string_view failure) {
  auto started = state.thread.start(std::move(body));
  if (started) return ok();
  {
    std::lock_guard lock(state.status->mutex);
    state.status->value.state = "error";
    state.status->value.isScanning = false;
    state.running->store(false);
  }
  return fail(fmt::format(fmt::runtime(failure), started.error()));
}

}  // namespace vyx::dedup

template <>
struct vyx::json::Record<vyx::dedup::DedupScanStatus> {
  using T = vyx::dedup::DedupScanStatus;
  static constexpr std::string_view name = "DedupScanStatus";
  static constexpr auto fields = std::make_tuple(
      required("state", &T::state), required("processed", &T::processed),
      required("total", &T::total), required("groups", &T::groups),
      required("isScanning", &T::isScanning), required("skipped", &T::skipped));
};
extern template struct vyx::json::Codec<vyx::dedup::DedupScanStatus>;

template <>
struct vyx::json::Record<vyx::dedup::SimilarScanStatus> {
  using T = vyx::dedup::SimilarScanStatus;
  static constexpr std::string_view name = "SimilarScanStatus";
  static constexpr auto fields = std::make_tuple(
      required("state", &T::state), required("phase", &T::phase),
      required("scopeKey", &T::scopeKey), required("current", &T::current),
      required("total", &T::total), required("groups", &T::groups),
      required("isScanning", &T::isScanning));
};
extern template struct vyx::json::Codec<vyx::dedup::SimilarScanStatus>;
