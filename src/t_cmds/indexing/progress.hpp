// One indexing run's counters and how they reach the interface: the phase named from the
// counters, `index_progress` at most once per 150 ms (at once when the phase changes), and the
// `index_finished` record. The job and its per-file tasks change the counters under the
// tracker's one mutex; emitting never blocks on the interface.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace vyx::indexing {

struct IndexCounters {
  std::uint64_t discovered = 0, processed = 0, search_ready = 0, total = 0, search_total = 0, current_size = 0,
                skipped = 0, skipped_size = 0, failed = 0, failed_size = 0, scan_total = 0, scan_total_size = 0;
};

// "discovering", "preparing_previews", "preparing_search" or "complete".
std::string_view index_phase_name(const IndexCounters& c);

struct ProgressPayload {
  std::int64_t album_id = 0;
  std::string phase;
  std::uint64_t current = 0, discovered = 0, processed = 0, search_ready = 0, total = 0, search_total = 0,
                current_size = 0, skipped = 0, skipped_size = 0, failed = 0, failed_size = 0, scan_total = 0,
                scan_total_size = 0;
};

struct FinishedPayload {
  std::int64_t album_id = 0;
  std::string phase;
  std::uint64_t indexed = 0, processed = 0, search_ready = 0, total = 0, search_total = 0, skipped = 0,
                skipped_size = 0, failed = 0, failed_size = 0, scan_total = 0, scan_total_size = 0;
  std::string library_id;
  std::uint64_t metadata_failed = 0;
};

// Where the job's events go: the event's name and its payload as JSON text, so that each
// record arrives with its keys in declared order.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

inline constexpr std::chrono::milliseconds kProgressInterval{150};

class IndexProgressTracker {
 public:
  IndexProgressTracker(std::int64_t album_id, EmitEvent emit, const Clock& clock)
      : album_id_(album_id), emit_(std::move(emit)), clock_(&clock) {}

  std::int64_t album_id() const { return album_id_; }

  // Changes the counters under the lock, then emits throttled.
  template <class F>
  void update(F change) {
    std::lock_guard lock(mutex_);
    change(counters_);
    emit_throttled_locked();
  }
  // Changes the counters without emitting.
  template <class F>
  void change(F fn) {
    std::lock_guard lock(mutex_);
    fn(counters_);
  }
  // Emits now, whatever the throttle says.
  void emit_now();
  IndexCounters counters() const;

 private:
  void emit_locked();
  void emit_throttled_locked();

  std::int64_t album_id_;
  EmitEvent emit_;
  const Clock* clock_;
  mutable std::mutex mutex_;
  IndexCounters counters_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
  std::string last_phase_;
};

void emit_index_finished(const EmitEvent& emit, const FinishedPayload& payload);

}  // namespace vyx::indexing

template <>
struct vyx::json::Record<vyx::indexing::ProgressPayload> {
  using T = vyx::indexing::ProgressPayload;
  static constexpr std::string_view name = "ProgressPayload";
  static constexpr auto fields = std::make_tuple(
      required("album_id", &T::album_id), required("phase", &T::phase), required("current", &T::current),
      required("discovered", &T::discovered), required("processed", &T::processed),
      required("search_ready", &T::search_ready), required("total", &T::total),
      required("search_total", &T::search_total), required("current_size", &T::current_size),
      required("skipped", &T::skipped), required("skipped_size", &T::skipped_size), required("failed", &T::failed),
      required("failed_size", &T::failed_size), required("scan_total", &T::scan_total),
      required("scan_total_size", &T::scan_total_size));
};
extern template struct vyx::json::Codec<vyx::indexing::ProgressPayload>;

template <>
struct vyx::json::Record<vyx::indexing::FinishedPayload> {
  using T = vyx::indexing::FinishedPayload;
  static constexpr std::string_view name = "FinishedPayload";
  static constexpr auto fields = std::make_tuple(
      required("album_id", &T::album_id), required("phase", &T::phase), required("indexed", &T::indexed),
      required("processed", &T::processed), required("search_ready", &T::search_ready),
      required("total", &T::total), required("search_total", &T::search_total), required("skipped", &T::skipped),
      required("skipped_size", &T::skipped_size), required("failed", &T::failed),
      required("failed_size", &T::failed_size), required("scan_total", &T::scan_total),
      required("scan_total_size", &T::scan_total_size), required("library_id", &T::library_id),
      required("metadata_failed", &T::metadata_failed));
};
extern template struct vyx::json::Codec<vyx::indexing::FinishedPayload>;
