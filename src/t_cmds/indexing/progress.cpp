/*
 * Turns the counters of an indexing run into progress events. Updates go through the throttle,
 * which compares the clock and the phase with those of the last emission, and both are kept under
 * the same mutex as the counters.
 */
#include "t_cmds/indexing/progress.hpp"

namespace vyx::indexing {

std::string_view index_phase_name(const IndexCounters& c) {
  // The tests run in order and the first unfinished stage wins: 10 of 10 discovered with 4
  // processed gives "preparing_previews". With all counters at zero the answer is "complete".
  if (c.discovered < c.total) return "discovering";
  if (c.processed < c.total) return "preparing_previews";
  if (c.search_ready < c.search_total) return "preparing_search";
  return "complete";
}

void IndexProgressTracker::emit_now() {
  std::lock_guard lock(mutex_);
  emit_locked();
}

IndexCounters IndexProgressTracker::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

// Needs the mutex held by the caller. The callback runs under it, so it must not call back into
// the tracker.
void IndexProgressTracker::emit_locked() {
  const IndexCounters& c = counters_;
  const std::string phase(index_phase_name(c));
  const ProgressPayload p{album_id_,     phase,      c.processed,    c.discovered, c.processed,
                          c.search_ready, c.total,   c.search_total, c.current_size, c.skipped,
                          c.skipped_size, c.failed,  c.failed_size,  c.scan_total,  c.scan_total_size};
  // A window that cannot be reached just misses this update.
  try {
    if (emit_) emit_("index_progress", json::dump(p));
  } catch (...) {
  }
  last_emit_ = clock_->steady_now();
  last_phase_ = phase;
}

void IndexProgressTracker::emit_throttled_locked() {
  const auto now = clock_->steady_now();
  // An update held back is not queued; its numbers go out with the next emission. After one at
  // 1000 ms, an update at 1100 ms waits and one at 1150 ms is sent.
  if (!last_emit_ || now - *last_emit_ >= kProgressInterval || index_phase_name(counters_) != last_phase_)
    emit_locked();
}

void emit_index_finished(const EmitEvent& emit, const FinishedPayload& payload) {
  if (emit) emit("index_finished", json::dump(payload));
}

}  // namespace vyx::indexing

// The JSON codecs of the records of progress.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::indexing::ProgressPayload>;
template struct vyx::json::Codec<vyx::indexing::FinishedPayload>;
