/*
 * Moves the album folders of the configured libraries to another thumbnail root. MoveRun::run
 * takes the cache lock exclusively, plans the roots, recovers earlier interrupted moves and counts
 * the files. It then writes the record, copies into staging, renames the trees into place and
 * switches the configuration. A failure between the record and the switch rolls the copy back;
 * after the switch the move counts as done, and trouble with the old copies becomes a warning.
 * CacheOperationSlot admits one operation at a time and holds its cancel flag, on which cancel and
 * commit compete: the first to change it wins.
 */
#include "t_cache_storage/cache_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "platform/move.hpp"
#include "platform/sys_error.hpp"
#include "t_cache_storage/cache_journal.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/cache_paths.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

// Least time between two "copying" reports, so that many small files do not flood the watcher.
constexpr std::chrono::milliseconds kCopyProgressSpacing{150};
constexpr std::chrono::milliseconds kLibraryLockRetry{50};
// Includes the calling thread, so at most seven helpers are started.
constexpr std::size_t kCopyThreads = 8;
// Files that desktop systems put into folders by themselves; they do not make a destination count
// as occupied.
constexpr std::array<std::string_view, 3> kIgnorableTargetFiles = {".DS_Store", "Thumbs.db", "desktop.ini"};

std::unexpected<CacheChangeError> move_failed(std::string message) {
  return std::unexpected(CacheChangeError{std::string(kOperationFailedCode), std::move(message)});
}
std::unexpected<CacheChangeError> move_cancelled() {
  return std::unexpected(CacheChangeError{std::string(kCancelledCode), std::string(kMoveCancelled)});
}
std::string move_sys_text(const std::error_code& ec) { return platform::sys_error(ec.value()).message; }

// Everything a move learns before it writes anything.
struct MovePlan {
  fs::path local;                    // the local cache folder
  std::optional<std::string> custom;  // the configured custom root
  std::optional<fs::path> source;     // none: the custom root is missing and that was allowed
  fs::path target;
  fs::path other;                     // what recovery of the target compares with
  std::vector<std::string> library_ids;
  // Both the written and the resolved forms, since a record may hold either.
  std::vector<fs::path> accepted_sources;
};

// One move from start to end: run() fills the plan, the tree list and the counters that the later
// steps read. It keeps references to the request, the flag and the hooks, so these must outlive
// it.
class MoveRun {
 public:
  MoveRun(const CacheMoveRequest& request, CancelFlag& cancel, const CacheMoveHooks& hooks)
      : request_(request), cancel_(cancel), hooks_(hooks) {}

  CacheResult<CacheChangeResult> run();

 private:
  std::optional<CacheChangeError> check_cancel() const { return cache_migration_cancelled(cancel_); }
  void report(std::string_view phase, std::uint64_t completed, std::uint64_t total) const {
    if (hooks_.progress) hooks_.progress(CacheProgress{std::string(phase), completed, total});
  }
  void at(MovePoint point, std::uint64_t n) const {
    if (hooks_.at) hooks_.at(point, n);
  }
  const Clock& clock() const { return hooks_.clock ? *hooks_.clock : system_clock(); }

  CacheResult<void> plan_roots();
  CacheResult<void> check_target_empty() const;
  CacheResult<void> write_journal_file();
  CacheResult<void> copy_trees();
  CacheResult<void> copy_one(const fs::path& file);
  CacheResult<void> for_each_parallel(const std::vector<fs::path>& items,
                                      const std::function<CacheResult<void>(const fs::path&)>& step);
  CacheResult<void> place_trees();
  CacheResult<void> commit_and_switch();
  CacheChangeError roll_back(CacheChangeError cause);

  const CacheMoveRequest& request_;
  CancelFlag& cancel_;
  const CacheMoveHooks& hooks_;
  MovePlan plan_;
  // Paths relative to a root, "<library id>/<album id>", so the same value is joined to source,
  // staging and target.
  std::vector<fs::path> trees_;
  std::vector<std::string> warnings_;
  std::string stage_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t> completed_{0};
  std::mutex report_mutex_;
  std::chrono::steady_clock::time_point last_report_{};  // guarded by report_mutex_
};

// Settles source and target as resolved paths and creates the target folder. Nothing is copied
// here, and a failure needs no rollback because there is no record yet.
CacheResult<void> MoveRun::plan_roots() {
  auto cfg = config::read_app_config();
  if (!cfg) return move_failed(cfg.error());
  auto local = get_local_cache_dir();
  if (!local) return move_failed(local.error());
  plan_.local = *local;
  plan_.custom = cfg->thumbnail_cache_dir;
  for (const config::Library& lib : cfg->libraries) plan_.library_ids.push_back(lib.id);

  std::error_code ec;
  if (!plan_.custom) {
    // canonical fails on a missing path, so the default folder is made first. A missing custom
    // root is not created: its drive may just be away.
    fs::create_directories(plan_.local, ec);
    if (ec) return move_failed(move_sys_text(ec));
    plan_.source = fs::canonical(plan_.local, ec);
    if (ec) return move_failed(move_sys_text(ec));
  } else if (fs::is_directory(*plan_.custom, ec)) {
    plan_.source = fs::canonical(*plan_.custom, ec);
    if (ec) return move_failed(move_sys_text(ec));
  } else if (!request_.allow_missing_source) {
    return std::unexpected(CacheChangeError{std::string(kSourceUnavailableCode), std::string(kMoveSourceUnavailable)});
  }

  if (request_.new_dir) {
    // The chosen folder must already exist. The cache gets a subfolder of its own: /mnt/disk
    // becomes /mnt/disk/vyx-thumbnail-cache.
    fs::path chosen = fs::canonical(*request_.new_dir, ec);
    if (ec) return move_failed(fmt::format("Cache destination unavailable: {}", move_sys_text(ec)));
    plan_.target = chosen / kCustomCacheFolderName;
    // Tested before the folder is created and resolved, because canonical would follow the link
    // and hide it.
    if (is_symlink_entry(plan_.target)) return move_failed(std::string(kLinkedTarget));
  } else {
    plan_.target = plan_.local;
  }
  // A first test before create_directories, so that a refused location does not leave a new folder
  // behind.
  if (plan_.custom) {
    if (auto nested = check_cache_nesting(*plan_.custom, plan_.target); !nested) return move_failed(nested.error());
  }
  fs::create_directories(plan_.target, ec);
  if (ec) return move_failed(move_sys_text(ec));
  plan_.target = fs::canonical(plan_.target, ec);
  if (ec) return move_failed(move_sys_text(ec));
  // The same test on the resolved path: links among the parent folders show their real place only
  // after canonical.
  if (plan_.custom) {
    if (auto nested = check_cache_nesting(*plan_.custom, plan_.target); !nested) return move_failed(nested.error());
  }
  // Recovery of the target undoes a move unless this equals the target. With a missing custom root
  // the configured path stands in for the source, so the target's record is still compared with
  // the root in use.
  plan_.other = plan_.source ? *plan_.source : plan_.custom ? fs::path(*plan_.custom) : plan_.target;
  plan_.accepted_sources = {plan_.local, fs::weakly_canonical(plan_.local, ec)};
  if (plan_.custom) plan_.accepted_sources.emplace_back(*plan_.custom);
  if (plan_.source) plan_.accepted_sources.push_back(*plan_.source);
  return {};
}

// Accepts a tree of empty folders and ignorable files, and refuses links and any other entry. It
// runs after recovery, when the record and staging folder of an earlier move are already gone.
CacheResult<void> MoveRun::check_target_empty() const {
  auto walked = walk_cache_tree(plan_.target, [](const fs::path& p, fs::file_status kind) -> Status {
    if (fs::is_symlink(kind)) return fail(std::string(kTargetNotEmpty));
    if (fs::is_directory(kind)) return ok();
    auto name = p.filename().string();
    if (std::find(kIgnorableTargetFiles.begin(), kIgnorableTargetFiles.end(), name) == kIgnorableTargetFiles.end())
      return fail(std::string(kTargetNotEmpty));
    return ok();
  });
  if (!walked) return move_failed(walked.error());
  return {};
}

CacheResult<void> MoveRun::write_journal_file() {
  stage_ = std::string(kStagePrefix) + utils::new_uuid_v4();
  MigrationJournal journal;
  // A missing source is recorded under its configured path, so the record always has a source. Its
  // tree list is then empty, so no old copy is deleted on its behalf.
  journal.source = plan_.source ? plan_.source->string() : plan_.custom.value_or(plan_.target.string());
  journal.target = plan_.target.string();
  journal.stage = stage_;
  // The generic form uses "/" on every platform, which is the separator the record check splits
  // at.
  for (const fs::path& tree : trees_) journal.trees.push_back(tree.generic_string());

  platform::AtomicWriteOptions options;
  // A record already in place belongs to another move and must not be overwritten.
  options.replace = platform::Replace::never;
  const fs::path pending = plan_.target / kPendingJournalName;
  // A fixed temporary name instead of a random one lets recovery find and remove a record that was
  // still being written.
  options.temp_name = [pending](const fs::path&) { return pending; };
  options.before_rename = [this] {
    at(MovePoint::pending_written, 0);
    return ok();
  };
  auto written = platform::atomic_write_steps(plan_.target / kJournalName, write_journal(journal), options);
  if (!written) {
    if (written.error().step == platform::WriteStep::create)
      return move_failed(fmt::format("Cannot create cache migration record: {}", written.error().message));
    return move_failed(written.error().message);
  }
  at(MovePoint::journal_committed, 0);

  std::error_code ec;
  // create_directory answers false without an error when the folder already exists, so an error is
  // made up for that case. Nothing has been copied yet, so taking the record away again is all the
  // undoing needed.
  if (!fs::create_directory(plan_.target / stage_, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    std::error_code rm;
    fs::remove(plan_.target / kJournalName, rm);
    return move_failed(fmt::format("Cannot write to the cache location: {}", move_sys_text(ec)));
  }
  return {};
}

// One cache file into staging (its folder exists): exclusive create, every byte, the source's
// time and mode, flushed.
CacheResult<void> MoveRun::copy_one(const fs::path& file) {
  fs::path relative = file.lexically_relative(*plan_.source);
  // A path that starts with ".." lies outside the source and would be written outside staging.
  if (relative.empty() || *relative.begin() == "..") return move_failed("prefix not found");
  fs::path copy = plan_.target / stage_ / relative;
  auto copy_failed = [&](const std::string& why) {
    return move_failed(fmt::format("Failed to copy '{}': {}", file.string(), why));
  };
  // O_NOFOLLOW makes the open fail if the file was replaced by a link after the walk had seen it.
  platform::UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return copy_failed(platform::last_sys_error().message);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return move_failed(platform::last_sys_error().message);
  auto out = platform::create_new_file(copy, st.st_mode & 0777);
  if (!out) return copy_failed(out.error().message);
  auto copied = platform::copy_fd_contents(in.get(), out->get());
  if (!copied) return copy_failed(copied.error().message);
  // The size was read before copying, so a file that grew or shrank meanwhile is refused rather
  // than kept in part.
  if (*copied != static_cast<std::uint64_t>(st.st_size)) return move_failed("Cache copy was incomplete.");
  // Set after the last write, since each write would renew the modification time.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out->get(), times);  // keeps the clean-up's age rule as it was
  // The old copy is deleted later in the move, so this one has to be on disk and not just in the
  // system's cache.
  if (auto synced = platform::sync_fd(out->get()); !synced) return move_failed(synced.error().message);
  if (auto closed = out->close(); !closed) return move_failed(closed.error().message);

  // The watch point, the clock's reading and the report are one step: with a clock that a
  // watcher moves on, another copy thread's move could otherwise fall between the reading and
  // the report, and the report would seem to come sooner after the last one than it did.
  std::lock_guard lock(report_mutex_);
  std::uint64_t done = ++completed_;
  at(MovePoint::file_copied, done);
  auto now = clock().steady_now();
  // Counted from the last report, or from the start of copying: files done at 60, 140 and 160 ms
  // give one report, at 160 ms. Skipped counts are not lost, as the next report carries the
  // current total.
  if (now - last_report_ >= kCopyProgressSpacing) {
    report("copying", completed_.load(), total_);
    last_report_ = now;
  }
  return {};
}

// Runs `step` for every item on a few threads: copying is bound by the disk's flushes, which
// overlap well. The first failure, or a cancel, stops the others at their next item.
CacheResult<void> MoveRun::for_each_parallel(const std::vector<fs::path>& items,
                                             const std::function<CacheResult<void>(const fs::path&)>& step) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<CacheChangeError> failure;
  std::atomic<bool> stop{false};
  auto work = [&] {
    // Each thread draws the next index from the shared counter, so no item is handled twice; an
    // index past the end, or the stop flag, ends the loop.
    for (std::size_t i; !stop && (i = next++) < items.size();) {
      auto done = check_cancel() ? std::unexpected(*check_cancel()) : step(items[i]);
      if (done) continue;
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = done.error();
      stop = true;
    }
  };
  {
    // One helper for every two items, up to seven: 1 item gives none, 5 give two, 20 give seven.
    // The caller works too, so even a single item is handled.
    const std::size_t helpers = std::min<std::size_t>(kCopyThreads - 1, items.size() / 2);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
  }
  // The threads were joined when the block above ended, so the failure can be read without its
  // mutex.
  if (failure) return std::unexpected(*failure);
  return {};
}

CacheResult<void> MoveRun::copy_trees() {
  // Set before any copy thread exists, so it needs no lock here.
  last_report_ = clock().steady_now();
  report("copying", 0, total_);
  for (const fs::path& tree : trees_) {
    if (auto c = check_cancel()) return std::unexpected(*c);
    std::error_code ec;
    // Also makes the library folder above the album, which the walk below does not create.
    fs::create_directories(plan_.target / stage_ / tree, ec);
    if (ec) return move_failed(move_sys_text(ec));
    // The walk makes the folders in staging; the files are then copied side by side.
    std::vector<fs::path> folders{plan_.target / stage_ / tree}, files;
    auto walked = walk_cache_tree(*plan_.source / tree, [&](const fs::path& p, fs::file_status kind) -> Status {
      if (fs::is_symlink(kind)) return fail(std::string(kSymlinkedCacheFiles));
      if (fs::is_directory(kind)) {
        folders.push_back(plan_.target / stage_ / p.lexically_relative(*plan_.source));
        std::error_code made;
        // Makes one level only, so it relies on the walk reporting a folder before what lies in
        // it.
        fs::create_directory(folders.back(), made);
        if (made) return fail(move_sys_text(made));
      } else if (fs::is_regular_file(kind)) {  // no thumbnail is a pipe or a device
        files.push_back(p);
      }
      return ok();
    });
    if (!walked) return move_failed(walked.error());
    if (auto copied = for_each_parallel(files, [this](const fs::path& f) { return copy_one(f); }); !copied)
      return copied;
    // The files are flushed; their names in the new folders must last as well.
    if (auto flushed = for_each_parallel(folders, [](const fs::path& d) -> CacheResult<void> {
          flush_directory(d);
          return {};
        });
        !flushed)
      return flushed;
  }
  return {};
}

CacheResult<void> MoveRun::place_trees() {
  // The spacing of the copy reports may have held back the last files; this report brings the
  // count up to date.
  report("finishing", completed_.load(), total_);
  std::uint64_t placed = 0;
  for (const fs::path& tree : trees_) {
    if (auto c = check_cancel()) return std::unexpected(*c);
    fs::path to = plan_.target / tree;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return move_failed(move_sys_text(ec));
    // Never onto an existing folder: a plain rename would replace an empty one silently.
    if (auto moved = platform::rename_no_replace_no_copy(plan_.target / stage_ / tree, to); !moved)
      return move_failed(moved.error().message);
    // A rename lasts only once the folder holding the new name is flushed. The old copies are
    // deleted after this, so the names must be on disk first.
    flush_directory(to.parent_path());
    at(MovePoint::tree_renamed, ++placed);
  }
  // Makes the library folders that were newly created in the target last as well.
  flush_directory(plan_.target);
  return {};
}

// The point of no return for a cancel: the flag goes from running to committed in one atomic step.
// If a cancel came first, the exchange fails and the move is undone; if not,
// CacheOperationSlot::cancel answers false from now on. A failed save of the configuration still
// leads to a rollback.
CacheResult<void> MoveRun::commit_and_switch() {
  int expected = kMoveRunning;
  if (!cancel_.compare_exchange_strong(expected, kMoveCommitted)) return move_cancelled();
  at(MovePoint::committed, 0);
  // Stays absent for a move back to the local folder, which the configuration expresses as having
  // no custom root.
  std::optional<std::string> custom;
  if (request_.new_dir) custom = plan_.target.string();
  if (auto switched = switch_thumbnail_root(custom); !switched) return move_failed(switched.error());
  at(MovePoint::config_saved, 0);
  return {};
}

// Undoes the copy through the same recovery that handles an interrupted move, with the old root as
// the other one. Answers the original cause when that works. If it fails, even a cancel is
// reported as a failed operation, with both messages.
CacheChangeError MoveRun::roll_back(CacheChangeError cause) {
  report("rolling_back", 0, total_);
  auto undone = recover_interrupted_cache_migration(plan_.target, plan_.other, plan_.accepted_sources);
  if (!undone)
    return CacheChangeError{std::string(kOperationFailedCode),
                            fmt::format("{}. Cache migration rollback needs retry: {}", cause.message, undone.error())};
  report("rolled_back", 0, total_);
  return cause;
}

CacheResult<CacheChangeResult> MoveRun::run() {
  // Does not wait: while anyone holds the cache lock, shared or exclusive, the move fails at once
  // as busy.
  std::unique_lock exclusive(thumbnail_cache_lock(), std::try_to_lock);
  if (!exclusive.owns_lock()) return move_failed(std::string(kCacheBusy));
  if (auto c = check_cancel()) return std::unexpected(*c);
  if (auto step = plan_roots(); !step) return std::unexpected(step.error());

  auto recovered = [&](const fs::path& root, const fs::path& other) -> CacheResult<void> {
    auto w = recover_interrupted_cache_migration(root, other, plan_.accepted_sources);
    if (!w) return move_failed(w.error());
    warnings_.insert(warnings_.end(), w->begin(), w->end());
    return {};
  };
  // The current root compared with itself finishes an earlier move into it, which deletes that
  // move's remaining old copies before this move lists any trees.
  if (plan_.source) {
    if (auto step = recovered(*plan_.source, *plan_.source); !step) return std::unexpected(step.error());
  }
  // A record in the target belongs to a move that was not switched to, so its copies are removed;
  // otherwise they would make the target look occupied.
  if (auto step = recovered(plan_.target, plan_.other); !step) return std::unexpected(step.error());

  // Nothing to move. This comes after recovery, so asking for the root already in use still clears
  // up an interrupted move.
  if (plan_.source && same_cache_path(*plan_.source, plan_.target))
    return CacheChangeResult{plan_.target.string(), plan_.custom.has_value(), warnings_};
  // The local folder is not tested, as it also holds the configuration and databases; the check of
  // each tree below covers it.
  if (request_.new_dir) {
    if (auto step = check_target_empty(); !step) return std::unexpected(step.error());
  }

  if (plan_.source) {
    auto trees = list_cache_album_trees(*plan_.source, plan_.library_ids);
    if (!trees) return move_failed(trees.error());
    trees_ = std::move(*trees);
  }
  if (auto c = check_cancel()) return std::unexpected(*c);
  std::error_code ec;
  for (const fs::path& tree : trees_) {
    // A destination inside an album folder would be copied into itself and then deleted with it.
    if (path_is_within(plan_.target, *plan_.source / tree)) return move_failed(std::string(kNestedCacheLocation));
    fs::path at_target = plan_.target / tree;
    // symlink_status also sees a dangling link, which would otherwise pass as a free place.
    if (fs::exists(fs::symlink_status(at_target, ec)))
      return move_failed(fmt::format(
          "The destination already contains a thumbnail album: {}. Choose an empty cache location.", at_target.string()));
    if (is_symlink_entry(plan_.target / *tree.begin()))
      return move_failed("The destination contains a symlinked directory.");
  }

  report("counting", 0, 0);
  // Without a source the tree list is empty, and the target merely fills the root argument.
  auto counted = count_cache_tree_files(plan_.source.value_or(plan_.target), trees_,
                                        [&] { return cancel_.load() == kMoveCancelRequested; });
  if (!counted) return move_failed(counted.error());
  // A count without a value means that the cancel test stopped it.
  if (!*counted) return move_cancelled();
  total_ = **counted;

  // A failure here needs no rollback: copying has not begun.
  if (auto step = write_journal_file(); !step) return std::unexpected(step.error());
  // From here on every failure undoes the copy.
  auto moved = copy_trees();
  if (moved) moved = place_trees();
  if (moved) moved = commit_and_switch();
  if (!moved) return std::unexpected(roll_back(moved.error()));

  // The configuration names the new root: what is left is deleting the old copies.
  auto finished = recover_interrupted_cache_migration(
      plan_.target, plan_.target, plan_.accepted_sources,
      [&, n = std::uint64_t{0}](const fs::path&) mutable { at(MovePoint::old_tree_deleted, ++n); });
  // The configuration already names the new root, so a failure to clean up must not turn the move
  // into an error.
  if (!finished) {
    warnings_.push_back(fmt::format("Cache migration record cleanup: {}", finished.error()));
  } else {
    warnings_.insert(warnings_.end(), finished->begin(), finished->end());
  }
  return CacheChangeResult{plan_.target.string(), request_.new_dir.has_value(), warnings_};
}

}  // namespace

// Admits one operation at a time; a second claim fails until clear() has run. The id and a fresh
// flag are set under one lock, so cancel() finds both or neither.
CacheResult<CacheOperationSlot::Claim> CacheOperationSlot::claim(std::string operation_id) {
  std::lock_guard lock(mutex_);
  if (id_) return move_failed(std::string(kMoveAlreadyRunning));
  id_ = std::move(operation_id);
  cancel_ = std::make_shared<CancelFlag>(kMoveRunning);
  return Claim{cancel_, Guard(this)};
}

// True only if this call stopped the running operation. An unknown id, a second cancel and a move
// that has already committed all give false.
bool CacheOperationSlot::cancel(std::string_view operation_id) {
  std::lock_guard lock(mutex_);
  if (!id_ || *id_ != operation_id) return false;
  int expected = kMoveRunning;
  return cancel_->compare_exchange_strong(expected, kMoveCancelRequested);
}

bool CacheOperationSlot::busy() const {
  std::lock_guard lock(mutex_);
  return id_.has_value();
}

void CacheOperationSlot::clear() {
  std::lock_guard lock(mutex_);
  id_.reset();
  cancel_.reset();
}

CacheOperationSlot& cache_operation_slot() {
  static CacheOperationSlot* slot = new CacheOperationSlot;  // lives until the process ends
  return *slot;
}

bool cancel_thumbnail_cache_migration(std::string_view operation_id) {
  return cache_operation_slot().cancel(operation_id);
}

std::optional<CacheChangeError> cache_migration_cancelled(const CancelFlag& flag) {
  if (flag.load() != kMoveCancelRequested) return std::nullopt;
  return CacheChangeError{std::string(kCancelledCode), std::string(kMoveCancelled)};
}

CacheResult<CacheChangeResult> relocate_thumbnail_cache(const CacheMoveRequest& request, CancelFlag& cancel,
                                                        const CacheMoveHooks& hooks) {
  return MoveRun(request, cancel, hooks).run();
}

CacheResult<CacheChangeResult> move_thumb_cache_blocking(const CacheMoveRequest& request, CancelFlag& cancel,
                                                         const CacheMoveHooks& hooks) {
  const Clock& clock = hooks.clock ? *hooks.clock : system_clock();
  // Library work that is running finishes first; the wait stays cancellable.
  std::unique_lock<std::shared_mutex> library(config::library_lock(), std::defer_lock);
  for (;;) {
    if (auto c = cache_migration_cancelled(cancel)) return std::unexpected(*c);
    if (library.try_lock()) break;
    clock.sleep_for(kLibraryLockRetry);
  }
  return relocate_thumbnail_cache(request, cancel, hooks);
}

// Moves nothing: it counts the files in the album folders of the configured libraries under the
// current root. The shared lock keeps a move from changing the root meanwhile, and the root comes
// from a fresh read of the configuration rather than from the kept value.
CacheResult<std::uint64_t> migrate_thumb_cache_blocking() {
  auto guard = lock_thumbnail_cache();
  if (!guard) return move_failed(guard.error());
  auto cfg = config::read_app_config();
  if (!cfg) return move_failed(cfg.error());
  fs::path root;
  if (cfg->thumbnail_cache_dir) {
    std::error_code ec;
    if (!fs::is_directory(*cfg->thumbnail_cache_dir, ec))
      return std::unexpected(CacheChangeError{std::string(kSourceUnavailableCode), std::string(kMoveSourceUnavailable)});
    root = *cfg->thumbnail_cache_dir;
  } else {
    auto local = get_local_cache_dir();
    if (!local) return move_failed(local.error());
    root = *local;
  }
  std::vector<std::string> ids;
  for (const config::Library& lib : cfg->libraries) ids.push_back(lib.id);
  auto trees = list_cache_album_trees(root, ids);
  if (!trees) return move_failed(trees.error());
  auto count = count_cache_tree_files(root, *trees);
  if (!count) return move_failed(count.error());
  return **count;
}

}  // namespace vyx::cache
