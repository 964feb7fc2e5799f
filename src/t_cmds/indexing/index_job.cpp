/*
 * Runs one full indexing pass over an album, from the scan mark to the final index_finished event.
 * The run is bound to a library at its start, counts the files, then walks the tree, recording
 * rows in the walk and handing thumbnails and embeddings to a task set. The tracker's counters are
 * shared between walk and tasks, so the tasks are joined before the end reads them. Database work
 * of the walk goes through the binding, which lets a library switch end the run. Counts stored by
 * an earlier run serve to resume it, and to restore the album's numbers when this run fails.
 */
#include "t_cmds/indexing/index_job.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "core/diag.hpp"
#include "metadata/files/sidecars.hpp"
#include "t_cache_storage/media_formats.hpp"
#include "t_cmds/albums/index_recovery.hpp"
#include "t_cmds/indexing/album_walk.hpp"
#include "t_cmds/indexing/end_of_run.hpp"
#include "t_cmds/indexing/file_tasks.hpp"
#include "t_cmds/indexing/library_binding.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/recovery_record.hpp"
#include "t_cmds/indexing/scan_registry.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/small_images.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHeavyBytes = 52'428'800;
constexpr std::uint64_t kHeavyPixels = 40'000'000;
constexpr std::uint32_t kHeavySide = 8000;

// Starts at 1 and is atomic, so runs going on at the same time in this process get different
// tokens.
std::uint64_t next_scan_token() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// The counters are unsigned, so a plain subtraction below zero would wrap to a huge total;
// sub_floor(0, 1) gives 0.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Chosen by kind or format first, then by size. An 8000 x 1000 image has just 8 million pixels but
// is heavy by its side, and 7000 x 6000 is heavy with 42 million pixels. Unknown dimensions count
// as 0, which leaves the byte size to decide.
bool is_heavy(std::int64_t kind, const std::string& path, const db::AFile& f) {
  if (kind == utils::kKindVideo || kind == utils::kKindRaw) return true;
  const fs::path p(path);
  if (cache::is_ffmpeg_backed_extension(p) || cache::is_heif_extension(p) || cache::is_tiff_extension(p) ||
      cache::is_jxl_extension(p))
    return true;
  const std::uint64_t w = f.width.value_or(0), h = f.height.value_or(0);
  return f.size >= kHeavyBytes || w * h >= kHeavyPixels || w >= kHeavySide || h >= kHeavySide;
}

// Good for a single run: the end moves the collected folders and files out and gives up the scan
// mark. The arguments and environment are held by reference and must outlive the object.
class IndexRun {
 public:
  IndexRun(const IndexAlbumArgs& args, const IndexJobEnv& env, utils::AlbumScanGuard scan)
      : args_(args), env_(env), scan_(std::move(scan)) {}

  Status run();

 private:
  // The count comparison also catches a cancel made after cancels_at_start was taken when the flag
  // itself no longer shows it.
  bool cancelled() const {
    return env_.cancellation &&
           (env_.cancellation->cancelled(args_.album_id) || env_.cancellation->cancel_count(args_.album_id) > args_.cancels_at_start);
  }
  Status start();
  void count();
  Status walk();
  void join();
  void end();
  void send_finished(const IndexCounters& c, std::string_view phase, bool failed_run);
  IndexCounters stored_counters() const;
  // An ending before the walk finished normally: `index_finished` with the stored counts.
  void send_early_failure();

  // May be called before the tasks exist, when it does nothing, and again in the join after a
  // cancelled walk.
  void abort_tasks() {
    if (!tasks_) return;
    tasks_->abort();
    pools_.close();
  }
  // The result is dropped on purpose, since a count that could not be stored should not end the
  // run.
  void store_counts(std::uint64_t indexed, std::uint64_t total) {
    (void)binding_->run([&]() -> Result<std::int64_t> { return db::update_album_index_counts(args_.album_id, indexed, total); });
  }
  Status handle_file(const WalkEntry& e);
  Status handle_folder(const WalkEntry& e);
  void record_failure(std::uint64_t size, const std::string& path);

  const IndexAlbumArgs& args_;
  const IndexJobEnv& env_;
  std::optional<LibraryBinding> binding_;
  std::optional<db::Album> album_;
  MetadataFailureRegistry::Handle failures_;
  std::chrono::steady_clock::time_point started_;
  UnixMillis scan_time_{0};
  // The album's counts as they were before this run. They decide where to resume, and are what a
  // failed run reports and puts back.
  std::uint64_t stored_indexed_ = 0, stored_total_ = 0;
  std::optional<fs::path> recovery_;
  std::shared_ptr<IndexProgressTracker> tracker_;
  std::shared_ptr<TaskSet> tasks_;
  JobPools pools_;
  // The walk passes over files until the counter reaches the base. Both count positions in walk
  // order among the files the album takes in.
  std::uint64_t resume_base_ = 0, resume_counter_ = 0;
  std::uint64_t counted_images_ = 0, counted_videos_ = 0, counted_files_ = 0, counted_bytes_ = 0;
  std::vector<VisitedFolder> folders_;
  // Indexes into folders_, one for each open level. Pointers would dangle when the vector grows.
  std::vector<std::size_t> depth_stack_;
  MetFiles met_;
  bool cancelled_ = false, traversal_failed_ = false;
  const std::uint64_t scan_token_ = next_scan_token();
  // The album's mark as being scanned, given up just before `index_finished` goes out.
  utils::AlbumScanGuard scan_;
};

// A failed run reports the indexed and total counts stored before it, while the skipped, failed
// and scan figures still come from the counters passed in.
void IndexRun::send_finished(const IndexCounters& c, std::string_view phase, bool failed_run) {
  FinishedPayload p;
  p.album_id = args_.album_id;
  p.phase = std::string(phase);
  p.indexed = failed_run ? stored_indexed_ : c.processed;
  p.processed = p.indexed;
  p.search_ready = c.search_ready;
  p.total = failed_run ? stored_total_ : c.total;
  p.search_total = c.search_total;
  p.skipped = c.skipped;
  p.skipped_size = c.skipped_size;
  p.failed = c.failed;
  p.failed_size = c.failed_size;
  p.scan_total = c.scan_total;
  p.scan_total_size = c.scan_total_size;
  p.library_id = args_.library_id;
  p.metadata_failed = failures_.count();
  // Whoever hears the end may sync or scan the album at once; while the mark stood, such a sync
  // was taken as overtaken by a scan and did nothing. Every ending sends this last, after its
  // work has been joined, so nothing of this run writes to the album after the mark is gone.
  scan_ = {};
  emit_index_finished(env_.emit, p);
}

// The album's counts as stored before this run, for the endings that count nothing themselves.
IndexCounters IndexRun::stored_counters() const {
  IndexCounters c;
  c.discovered = c.processed = c.search_ready = stored_indexed_;
  c.total = c.search_total = c.scan_total = stored_total_;
  return c;
}

// The tracker does not exist yet if the start itself failed; the event then carries zero counters
// apart from one failure.
void IndexRun::send_early_failure() {
  IndexCounters c = tracker_ ? tracker_->counters() : IndexCounters{};
  c.failed += 1;
  send_finished(c, index_phase_name(c), true);
}

Status IndexRun::start() {
  {
    // The library check, the album, the database path and the binding are taken under one shared
    // lock, so that a switch can't slip in between and mix two libraries.
    std::shared_lock lock(config::library_lock());
    VYX_TRY(std::string current, config::load_current_library_id());
    if (current != args_.library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
    VYX_TRY(db::Album album, db::load_album(args_.album_id));
    album_ = std::move(album);
    VYX_TRY(std::string db_path, db::current_db_path());
    binding_.emplace(db_path);
    failures_ = env_.services->failures->register_scan(db_path, args_.album_id);
  }
  started_ = env_.clock->steady_now();
  scan_time_ = env_.clock->now_unix();
  const IndexPermits permits = index_permits(env_.processors);
  pools_.light = std::make_shared<rt::AsyncSemaphore>(permits.light);
  pools_.heavy = std::make_shared<rt::AsyncSemaphore>(permits.heavy);
  // A single permit, so the embedding pool lets one holder in at a time.
  pools_.embedding = std::make_shared<rt::AsyncSemaphore>(1);
  tasks_ = std::make_shared<TaskSet>();
  stored_indexed_ = album_->indexed.value_or(0);
  stored_total_ = album_->total.value_or(0);
  // Fixed now: after a library switch the end must not remove another library's record.
  if (auto path = albums::index_recovery_file_path_for(args_.library_id)) recovery_ = *path;
  return ok();
}

Status IndexRun::handle_folder(const WalkEntry& e) {
  VisitedFolder folder;
  folder.path = e.path;
  if (auto info = db::read_folder_info(e.path)) {
    folder.created_at = info->created_at;
    folder.modified_at = info->modified_at;
    if (info->identity) folder.inode = info->identity;
  }
  // Done before the files of this folder are reached, so that a moved folder brings its rows along
  // and its files are not recorded anew under the new path.
  VYX_TRY(std::optional<std::string> moved, binding_->run([&] {
            return db::relocate_folder_rows(args_.album_id, e.path, folder.inode, folder.created_at);
          }));
  (void)moved;
  // Cutting the stack to the entry's depth leaves its parent on top. With depths 0, 1, 2, 1 the
  // stack holds three indexes when the last folder comes; it is cut to one, and the folder at
  // depth 0 is marked as having subfolders.
  if (depth_stack_.size() > e.depth) depth_stack_.resize(e.depth);
  if (!depth_stack_.empty()) folders_[depth_stack_.back()].has_subfolders = true;
  folders_.push_back(std::move(folder));
  depth_stack_.push_back(folders_.size() - 1);
  return ok();
}

// A failed file still counts as discovered and advances the resume position. Its folder and name
// are kept for the end of the run, since there is no row id to note.
void IndexRun::record_failure(std::uint64_t size, const std::string& path) {
  const fs::path p(path);
  met_.unrecorded.emplace_back(p.parent_path().string(), utils::file_name_string(p));
  tracker_->update([&](IndexCounters& c) {
    ++c.discovered;
    ++c.failed;
    c.failed_size += size;
    c.current_size += size;
  });
  ++resume_counter_;
}

// An upsert that fails costs just this file, which is counted as failed, unless the library has
// changed: that error is returned and ends the walk.
Status IndexRun::handle_file(const WalkEntry& e) {
  const std::optional<std::int32_t> kind = e.valid_name ? utils::file_type_from_extension(e.path) : std::nullopt;
  // A name that isn't valid has no kind and is counted as skipped. Sidecars are left out of that
  // count.
  if (!kind) {
    if (e.valid_name && utils::is_sidecar_extension(e.path)) return ok();
    const auto size = static_cast<std::uint64_t>(entry_size(e.path));
    tracker_->update([&](IndexCounters& c) {
      ++c.skipped;
      c.skipped_size += size;
      c.current_size += size;
    });
    return ok();
  }
  if (!db::album_accepts_file_type(static_cast<std::int32_t>(album_->file_types), *kind)) return ok();
  VYX_TRY(std::optional<std::int64_t> small,
          binding_->run([&] { return fix_image_dimensions(*album_, e.path, *kind); }));
  // An image the filter excludes leaves the counters and the resume position untouched.
  if (small) return ok();

  const fs::path p(e.path);
  // With a base of 300 the first 300 accepted files are just noted by folder and name, and the
  // 301st is the first to be handled again.
  if (resume_counter_ < resume_base_) {
    ++resume_counter_;
    met_.unrecorded.emplace_back(p.parent_path().string(), utils::file_name_string(p));
    return ok();
  }
  // Written before the file is touched, so that if handling it brings the process down, the record
  // names the file that was being worked on.
  if (recovery_) write_index_recovery_record(*recovery_, args_.album_id, e.path);
  const auto disk_size = static_cast<std::uint64_t>(entry_size(e.path));
  if (args_.skip_file_path && *args_.skip_file_path == e.path) {
    diag::err("Skipping suspected problematic file during recovered indexing: {}", e.path);
    record_failure(disk_size, e.path);
    return ok();
  }

  std::optional<db::AFile> recorded;
  // Sidecar lookups of this run's files read each folder once.
  sidecars::ScopedScanToken token(scan_token_);
  try {
    // A path at the file system root is its own parent or has none; the album's path is used for
    // those.
    const std::string parent = p.has_parent_path() && p.parent_path() != p ? p.parent_path().string() : album_->path;
    auto folder = binding_->run([&] { return db::insert_folder(args_.album_id, parent); });
    if (!folder) {
      if (binding_->changed()) return fail(folder.error());
      diag::err("Failed to record folder for {}: {}", e.path, folder.error());
    } else if (!folder->id) {
      diag::err("Indexed folder has no id, skipping file: {}", e.path);
    } else {
      auto upserted = binding_->run([&] { return upsert_file_from_path(*env_.services, *folder->id, e.path, *kind, scan_time_); });
      if (!upserted) {
        if (binding_->changed()) return fail(upserted.error());
        diag::err("Failed to index file {}: {}", e.path, upserted.error());
      } else if (!upserted->file.id) {
        diag::err("Indexed file has no id, skipping follow-up tasks: {}", e.path);
      } else {
        recorded = std::move(upserted->file);
      }
    }
  } catch (const std::exception& ex) {
    diag::err("Panic while indexing file, skipping: {}", ex.what());
    recorded.reset();
  } catch (...) {
    diag::err("Panic while indexing file, skipping: {}", e.path);
    recorded.reset();
  }
  if (!recorded) {
    record_failure(disk_size, e.path);
    return ok();
  }
  const db::AFile& f = *recorded;
  met_.ids.insert(*f.id);

  // Tested again with the dimensions from the recorded row. The image is taken back out of the
  // totals, for example 1000 to 999, as otherwise the progress could not reach its total.
  if (utils::is_below_small_image_threshold(*kind, f.width.value_or(0), f.height.value_or(0),
                                            album_->small_image_filter)) {
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.size));
    tracker_->update([&](IndexCounters& c) {
      c.total = sub_floor(c.total, 1);
      c.search_total = sub_floor(c.search_total, 1);
      c.scan_total = sub_floor(c.scan_total, 1);
      c.scan_total_size = sub_floor(c.scan_total_size, size);
    });
    ++resume_counter_;
    return ok();
  }

  // A failed check counts as not current, so the thumbnail is made again.
  auto state = env_.services->thumbnails.is_thumbnail_up_to_date(f, args_.thumbnail_size, args_.raw_options);
  const bool current = state && *state == ThumbnailState::current;
  const bool image_like = *kind == utils::kKindImage || *kind == utils::kKindRaw;
  const bool thumbnail_done = f.has_thumbnail.value_or(false) && current;
  const bool search_done = image_like && thumbnail_done && f.has_embedding.value_or(false);
  // An image with a current thumbnail but no embedding still needs a task, while a video is
  // finished with its thumbnail. Cloud-only files get none.
  const bool task = !(f.cloud_only || (image_like && thumbnail_done && search_done) ||
                      (*kind == utils::kKindVideo && thumbnail_done));
  const auto recorded_size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.size));
  if (task) {
    FileJobSpec spec{args_.library_id, e.path,          *f.id,          *kind, static_cast<std::int64_t>(recorded_size),
                     args_.thumbnail_size, args_.raw_options, is_heavy(*kind, e.path, f), thumbnail_done, !current};
    run_thumbnail_and_embedding_job(FileTaskContext{env_.services, env_.runtime, env_.request_permits, pools_, tracker_, tasks_, env_.emit},
                                    std::move(spec));
  }
  IndexCounters now;
  // The copy is taken inside the update, so both numbers tested below belong to the same moment
  // even while tasks change the counters.
  tracker_->update([&](IndexCounters& c) {
    ++c.discovered;
    c.current_size += task ? recorded_size : disk_size;
    if (thumbnail_done) ++c.processed;
    if (search_done) ++c.search_ready;
    now = c;
  });
  // Stores progress at multiples of 50 in either count: 150 discovered does, 151 discovered with
  // 74 processed does not.
  if (now.processed % 50 == 0 || now.discovered % 50 == 0) store_counts(now.processed, now.total);
  ++resume_counter_;
  return ok();
}

// The callback can answer only with a step, so a handler's error is carried out through a local
// variable. A cancel or a traversal error returns ok and is told by its flag, which leads the run
// on through join() and end().
Status IndexRun::walk() {
  Status failure = ok();
  walk_album_tree(album_->path, album_->excluded_folders, [&](const WalkEntry& e) {
    if (cancelled()) {
      diag::out("Indexing cancelled for album {}", args_.album_id);
      cancelled_ = true;
      abort_tasks();
      return WalkStep::stop;
    }
    if (e.error) {
      diag::err("Album traversal failed for {}: {}", album_->path, *e.error);
      traversal_failed_ = true;
      abort_tasks();
      return WalkStep::stop;
    }
    Status step = ok();
    if (e.type == EntryType::directory)
      step = handle_folder(e);
    else if (e.type == EntryType::file)
      step = handle_file(e);
    if (!step) {
      failure = step;
      abort_tasks();
      return WalkStep::stop;
    }
    return WalkStep::next;
  });
  return failure;
}

void IndexRun::join() {
  const bool all = tasks_->wait_all([&] { return cancelled(); });
  if (!all) {
    // A cancel while waiting: queued tasks are dropped, running steps are waited for.
    if (!cancelled_) diag::out("Indexing cancelled for album {}", args_.album_id);
    cancelled_ = true;
    abort_tasks();
  }
  // Aborting does not stop a step already running. Waiting here keeps such a step from changing
  // the counters after end() has read them.
  tasks_->wait_steps();
  tracker_->emit_now();
}

void IndexRun::end() {
  // A switch during the join ends the run as failed before anything more is stored.
  if (!binding_->still_bound()) diag::err("{}", config::kLibraryChanged);
  IndexCounters c = tracker_->counters();
  // The album root is checked once more, because a volume lost during the walk can look like a
  // tree with fewer files.
  const bool complete_walk = !traversal_failed_ && !binding_->changed() && utils::check_directory_access(album_->path);
  bool failed_run = !complete_walk;
  if (complete_walk && !cancelled_) store_counts(c.processed, c.total);
  // The run stored 0 as the indexed count when it began, so a failure puts the earlier numbers
  // back, for example 300 of 1000. After a library switch nothing is written.
  if (failed_run) {
    c.failed += 1;
    if (!binding_->changed()) store_counts(stored_indexed_, stored_total_);
  }
  // Reaching this point means the process survived its files, so the record goes whether the run
  // succeeded or not.
  if (recovery_) {
    std::error_code ignored;
    fs::remove(*recovery_, ignored);
  }
  std::uint64_t merged = 0;
  // Maintenance needs the whole tree: after a cancelled or failed walk the visited folders and met
  // files are incomplete. Its own failure is logged and leaves the run counted as finished.
  if (!failed_run && !cancelled_) {
    EndOfRunInput in{args_.album_id,  album_->path, std::move(folders_), album_->excluded_folders,
                     scan_time_,      args_.group_raw_jpeg_pairs, c, std::move(met_)};
    auto outcome = binding_->run([&]() -> Result<EndOfRunOutcome> { return run_end_of_run_maintenance(env_.services->readers, in); });
    if (outcome) merged = outcome->merged_count;
    else diag::err("{}", outcome.error());
  }
  print_scan_summary(args_.album_id, album_->path, c, merged, env_.clock->steady_now() - started_);
  send_finished(c, index_phase_name(c), failed_run);
}

// Each way out sends one index_finished event before returning, so listeners learn of the end even
// when the status is an error.
Status IndexRun::run() {
  if (auto started = start(); !started) {
    send_early_failure();
    return started;
  }
  // An unreachable album keeps its stored counts and is reported with one failure; no row has been
  // touched yet.
  if (!utils::check_directory_access(album_->path)) {
    IndexCounters c = stored_counters();
    c.failed = 1;
    send_finished(c, "complete", false);
    return ok();
  }

  auto counts = count_folder_files(album_->path, album_->file_types, album_->excluded_folders,
                                   album_->small_image_filter, [&] { return cancelled(); });
  // Without complete counts there is no total to measure against, so the album's stored figures
  // are sent back unchanged and the walk does not start.
  if (!counts) {
    IndexCounters c = stored_counters();
    c.skipped = album_->skipped_count.value_or(0);
    c.skipped_size = album_->skipped_size.value_or(0);
    c.failed = album_->failed_count.value_or(0);
    c.failed_size = album_->failed_size.value_or(0);
    send_finished(c, "discovering", false);
    return ok();
  }

  tracker_ = std::make_shared<IndexProgressTracker>(args_.album_id, env_.emit, *env_.clock);
  const std::uint64_t total = counts->images + counts->videos;
  // Resumes only if the number of files is the same as before. Stored 300 of 1000 with 1000 found
  // gives 300; with 1001 found, or with 1000 of 1000 stored, the walk starts from 0.
  resume_base_ = (stored_total_ == total && stored_indexed_ < total) ? stored_indexed_ : 0;
  tracker_->change([&](IndexCounters& c) {
    c.total = total;
    c.search_total = counts->images;
    c.discovered = resume_base_;
    c.scan_total = counts->files;
    c.scan_total_size = counts->file_bytes;
  });
  tracker_->emit_now();
  store_counts(0, total);

  // The walk has already aborted the tasks, so only running steps are waited for. A library switch
  // returns ok, because the event already reports the run as failed; other errors go back to the
  // caller too.
  if (auto walked = walk(); !walked) {
    tasks_->wait_steps();
    if (binding_->changed()) {
      diag::err("Library changed");
      IndexCounters c = tracker_->counters();
      c.failed += 1;
      print_scan_summary(args_.album_id, album_->path, c, 0, env_.clock->steady_now() - started_);
      send_finished(c, index_phase_name(c), true);
      return ok();
    }
    send_early_failure();
    return walked;
  }
  join();
  end();
  return ok();
}

}  // namespace

// The scan mark is taken before anything else. If that fails, the error is returned without an
// index_finished event, as no run has begun.
Status run_album_index(const IndexAlbumArgs& args, const IndexJobEnv& env) {
  VYX_TRY(utils::AlbumScanGuard scan, utils::register_album_scan_guarded(utils::album_registries(), args.album_id));
  IndexRun run(args, env, std::move(scan));
  return run.run();
}

// For callers that have no use for a status: the error ends here as a log line.
void run_index_album_task(const IndexAlbumArgs& args, const IndexJobEnv& env) {
  if (auto done = run_album_index(args, env); !done)
    diag::err("Error indexing album {}: {}", args.album_id, done.error());
}

}  // namespace vyx::indexing
