/*
 * Runs one duplicate scan from request to final status. start_dedup_scan claims the running flag,
 * resets the shared status and hands the request to the thread, where run_dedup_scan binds the
 * library and calls scan. That reads the candidates, lets Hasher fill in missing hashes, and
 * rebuilds the groups from them. The database steps go through the binding, while hashing happens
 * between them. Errors and cancellation return to run_dedup_scan, which alone sets the closing
 * state and releases the running flag.
 */
#include "t_dedup/scan.hpp"

#include <pthread.h>

#include <ctime>

#include "core/diag.hpp"
#include "t_dedup/file_hash.hpp"
#include "t_dedup/groups.hpp"
#include "t_dedup/hash_rows.hpp"
#include "t_dedup/scope.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/library_binding.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::dedup {

namespace {

using Clock = std::chrono::steady_clock;

using ScanStatusRef = StatusRef<DedupScanStatus>;

// A missing modification time becomes 0, the same value the overview's query uses when it compares
// a file row with its stored hash.
Candidate candidate_of(const db::AFile& f) {
  return Candidate{f.id.value_or(0), f.size, f.modified_at.value_or(0), f.file_path};
}

struct Scope {
  std::vector<Candidate> candidates;
  std::optional<std::vector<std::int64_t>> group_scope;  // none: the whole library
};

// Listed files win over a collection, a collection over a plain query, and with none of them the
// whole library is read. For a collection the query parameters are passed along as well. The
// selection runs as one step of the binding.
Result<Scope> read_scope(const ScanRequest& r, db::LibraryBinding& binding) {
  return binding.run([&]() -> Result<Scope> {
    Scope scope;
    std::optional<std::vector<db::AFile>> files;
    if (r.collection_id && !r.file_ids) {
      VYX_TRY(files, scope_files_from_collection(*r.collection_id, r.params));
    } else if (r.file_ids) {
      VYX_TRY(files, db::load_files_by_ids(*r.file_ids));
    } else if (r.params) {
      VYX_TRY(files, scope_files_from_query(*r.params));
    }
    if (files) {
      VYX_TRY(auto kept, scoped_candidates(std::move(*files), r.group_raw_pairs));
      // Set even when no file is kept: an empty scope means no files, while an absent one would
      // make the rebuild cover the whole library.
      scope.group_scope.emplace();
      for (const auto& f : kept) {
        scope.candidates.push_back(candidate_of(f));
        scope.group_scope->push_back(scope.candidates.back().id);
      }
      return scope;
    }
    VYX_TRY(auto conn, db::open_pooled_connection());
    VYX_TRY(scope.candidates, library_candidates(*conn));
    return scope;
  });
}

Status rebuild_groups(const ScanRequest& r, const std::optional<std::vector<std::int64_t>>& group_scope,
                      bool with_rules, db::LibraryBinding& binding, std::uint64_t& groups) {
  return binding.run([&]() -> Status {
    VYX_TRY(auto conn, db::open_pooled_connection());
    VYX_TRY_STATUS(build_duplicate_groups(conn.connection_mut(), group_scope,
                                          with_rules ? r.keep_rules : std::nullopt, r.group_raw_pairs));
    // Counts the whole table, not just the scope. The groups are already built here, so a failed
    // count is reported as 0 instead of failing the scan.
    auto count = sqlite::query_value<std::int64_t>(*conn, "SELECT COUNT(*) FROM duplicate_groups");
    groups = count ? static_cast<std::uint64_t>(*count) : 0;
    return ok();
  });
}

// The hashing loop: the candidates in order, the cancel flag read before each, the cache looked
// up a window at a time and the writes stored in batches, each a short step of the binding.
class Hasher {
 public:
  Hasher(const ScanOptions& options, db::LibraryBinding& binding, ScanStatusRef& status, std::atomic<bool>& cancel)
      : options_(options), binding_(binding), status_(status), cancel_(cancel) {}

  Status run(const std::vector<Candidate>& candidates) {
    // At least 1, because a window of 0 would never advance the loop.
    const std::size_t window = std::max<std::size_t>(options_.batch_rows, 1);
    for (std::size_t begin = 0; begin < candidates.size(); begin += window) {
      if (cancel_.load()) break;
      // The last window may be shorter: 600 candidates with a window of 256 give 256, 256 and 88.
      const std::span<const Candidate> part(candidates.data() + begin,
                                            std::min(window, candidates.size() - begin));
      VYX_TRY(auto valid, binding_.run([&]() -> Result<std::vector<bool>> {
        VYX_TRY(auto conn, db::open_pooled_connection());
        return cached_hash_validity(*conn, part);
      }));
      for (std::size_t i = 0; i < part.size(); ++i) {
        // Stopping still stores the hashes already computed, so that work is kept. The result is a
        // success; scan reads the flag itself to tell a cancelled run from a complete one.
        if (cancel_.load()) return flush();
        // Candidates with a valid cached hash or without a path still count as processed, but not
        // as skipped.
        if (!valid[i] && part[i].path) handle(part[i]);
        ++processed_;
        if (processed_ % 10 == 0) status_.update_and_emit([&](DedupScanStatus& s) { s.processed = processed_; });
        // A batch is stored when it is full or when its oldest entry is too old. The age is looked
        // at only between candidates, so one long file can delay a flush.
        if (pending_.size() >= options_.batch_rows || (!pending_.empty() && Clock::now() - first_pending_ >= options_.batch_age))
          VYX_TRY_STATUS(flush());
      }
    }
    return flush();
  }

  std::uint64_t skipped() const { return skipped_; }

 private:
  void handle(const Candidate& c) {
    const std::string& path = *c.path;
    // Tested before the open, so such a file is never read; it counts as skipped.
    if (utils::is_cloud_only_path(path)) {
      drop(c);
      return;
    }
    if (options_.before_open) options_.before_open(path);
    auto hash = hash_file_content(path, buffer_);
    if (!hash) {
      diag::err("Failed to hash file {}: {}", path, hash.error());
      drop(c);
      return;
    }
    // Size and time come from the candidate's row, not from the disk, so the stored hash stops
    // matching once the row records a changed file.
    add(HashWrite{c.id, std::move(*hash), c.size, c.mtime, static_cast<std::int64_t>(std::time(nullptr))});
  }
  // An unreadable file does not end the scan: it is counted and queued as an entry without a hash.
  void drop(const Candidate& c) {
    ++skipped_;
    add(HashWrite{c.id, std::nullopt, 0, 0, 0});
  }
  void add(HashWrite w) {
    // Only the first entry of a batch sets the time, so the age is that of the oldest one.
    if (pending_.empty()) first_pending_ = Clock::now();
    pending_.push_back(std::move(w));
  }
  Status flush() {
    if (pending_.empty()) return ok();
    VYX_TRY_STATUS(binding_.run([&]() -> Status {
      VYX_TRY(auto conn, db::open_pooled_connection());
      return write_hash_batch(conn.connection_mut(), pending_);
    }));
    // Cleared only after a successful write; a failed one returns above and ends the run.
    pending_.clear();
    return ok();
  }

  const ScanOptions& options_;
  db::LibraryBinding& binding_;
  ScanStatusRef& status_;
  std::atomic<bool>& cancel_;
  std::vector<std::uint8_t> buffer_;
  std::vector<HashWrite> pending_;
  Clock::time_point first_pending_{};
  std::uint64_t processed_ = 0;
  std::uint64_t skipped_ = 0;
};

Status scan(const ScanRequest& r, db::LibraryBinding& binding, ScanStatusRef& status, std::atomic<bool>& cancel,
            const ScanOptions& options) {
  VYX_TRY(auto scope, read_scope(r, binding));
  std::uint64_t groups = 0;
  // With nothing to hash the groups are still rebuilt, so that they reflect the empty selection,
  // and no keep rules are applied.
  if (scope.candidates.empty()) return rebuild_groups(r, scope.group_scope, false, binding, groups);

  const std::uint64_t total = scope.candidates.size();
  status.update_and_emit([&](DedupScanStatus& s) {
    s.total = total;
    s.processed = 0;
  });
  Hasher hasher(options, binding, status, cancel);
  auto hashed = hasher.run(scope.candidates);
  // Stored before the error check, so a failed scan also reports its skipped files. No event is
  // sent here because the closing one carries the number.
  status.update([&](DedupScanStatus& s) { s.skipped = hasher.skipped(); });
  VYX_TRY_STATUS(hashed);
  // A cancelled scan leaves the groups as they were, since only part of the hashes may be up to
  // date.
  if (cancel.load()) return ok();

  if (options.before_rebuild) options.before_rebuild();
  VYX_TRY_STATUS(rebuild_groups(r, scope.group_scope, true, binding, groups));
  status.update_and_emit([&](DedupScanStatus& s) {
    // Progress goes out at every tenth candidate, so with 57 the last report said 50; this brings
    // it to the total.
    s.processed = total;
    s.groups = groups;
  });
  return ok();
}

}  // namespace

void run_dedup_scan(ScanRequest request, ScanParts<DedupScanStatus> parts, Result<std::string> db_path,
                    const StatusSink& emit, const ScanOptions& options) {
  ScanStatusRef status(parts.status, emit);
  Status outcome = ok();
  if (!db_path) {
    outcome = fail(db_path.error());
  } else {
    db::LibraryBinding binding(*db_path);
    outcome = scan(request, binding, status, *parts.cancel, options);
  }
  if (!outcome) diag::err("Dedup scan error: {}", outcome.error());
  // An error outranks a cancellation. The running flag is cleared under the status lock: a new
  // start must take that lock to reset the status, so this closing state cannot overwrite the
  // "running" of the next scan.
  status.update_and_emit([&](DedupScanStatus& s) {
    s.state = !outcome ? "error" : parts.cancel->load() ? "idle" : "finished";
    parts.running->store(false);
    s.isScanning = false;
  });
}

Status start_dedup_scan(DedupState& state, ScanRequest request, StatusSink emit, ScanOptions options) {
  if (request.file_ids && (request.collection_id || request.params)) return fail(std::string(kScopeConflict));
  bool idle = false;
  // The atomic swap lets just one of two simultaneous starts through. The cancel flag is reset
  // only after it, so a refused start cannot undo the cancellation of the scan in progress.
  if (!state.running->compare_exchange_strong(idle, true)) return fail(std::string(kScanRunning));
  state.cancel->store(false);
  {
    std::lock_guard lock(state.status->mutex);
    state.status->value = DedupScanStatus{"running", 0, 0, 0, true, 0};
  }
  // Copies only the shared pointers, so the thread keeps the flags and the status alive by itself.
  ScanParts<DedupScanStatus> parts = state;
  // The database path is looked up here, on the caller's thread, which ties the scan to the
  // library current at the start and not at the thread's first step.
  return start_scan_thread(
      state,
      [request = std::move(request), parts, db_path = db::current_db_path(), emit = std::move(emit),
       options = std::move(options)]() mutable {
        // Linux limits a thread name to 15 characters; this one has 14.
        pthread_setname_np(pthread_self(), "vyx-dedup-scan");
        run_dedup_scan(std::move(request), parts, std::move(db_path), emit, options);
      },
      "A deduplication scan could not be started: {}");
}

}  // namespace vyx::dedup
