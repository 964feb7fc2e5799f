#include "t_cmds/imports/organize_run.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "core/diag.hpp"
#include "t_cmds/imports/import_pairing.hpp"
#include "t_cmds/imports/import_path_set.hpp"
#include "t_cmds/imports/organize_dates.hpp"
#include "t_cmds/imports/organize_lookahead.hpp"
#include "t_cmds/imports/organize_read_ahead.hpp"
#include "t_cmds/imports/organize_target.hpp"
#include "t_cmds/imports/organize_worker.hpp"
#include "t_cmds/imports/sidecar_lookups.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::imports {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string organize_elapsed(std::chrono::nanoseconds d) {
  return fmt::format("{:.3f}s", std::chrono::duration<double>(d).count());
}

struct OrganizeCandidates {
  std::vector<std::string> paths;
  std::uint64_t size = 0;
  bool cancelled = false;
};

// The media files below the source, hidden entries and links left out; a cancel ends the walk.
OrganizeCandidates organize_walk(const fs::path& source, const ImportOrganizeEnv& env) {
  OrganizeCandidates out;
  auto last_event = env.clock->steady_now();
  auto preparing = [&](bool cancelled) {
    ImportOrganizeProgress p{"preparing", out.paths.size(), out.paths.size(), out.size, 0, 0, 0, cancelled};
    env.emit_progress(p);
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (env.clock->steady_now() - last_event >= kPreparingEventInterval) {
      preparing(false);
      last_event = env.clock->steady_now();
    }
    if (is_import_cancelled(*env.cancellation)) {
      preparing(true);
      out.cancelled = true;
      return out;
    }
    const fs::path& p = it->path();
    if (!utils::is_visible_walk_entry(p, source)) {
      std::error_code e2;
      if (it->is_directory(e2) && !it->is_symlink(e2)) it.disable_recursion_pending();
      continue;
    }
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    if (!utils::file_type_from_extension(p) || utils::is_sidecar_extension(p)) continue;
    out.paths.push_back(p.string());
    const auto size = it->file_size(e2);
    out.size += e2 ? 0 : size;
  }
  return out;
}

// Units share one write batch, committed after this many units or this long, whichever comes
// first: a crash loses little and other readers see the rows soon. Each commit writes the pages
// of every index of the file table that its rows touched, so a batch holds as many units as fit
// in about a tenth of a second of ordinary photos; the age bounds how long other writers wait.
// A unit this large copies outside any batch, so that no other writer waits on the batch's lock
// through a long copy.
constexpr std::size_t kBatchUnits = 200;
constexpr auto kBatchAge = std::chrono::milliseconds(250);
constexpr std::uint64_t kUnbatchedUnitBytes = std::uint64_t{64} << 20;
// Units whose records are read from their sources ahead of the unit being imported: enough to
// ride out a slow unit, few enough that a cancel or a source changed meanwhile costs little.
constexpr std::size_t kReadAheadUnits = 8;

// The run's write batch: opened before a unit, committed when full, old or before a large unit,
// and at every end of the run.
class OrganizeBatch {
 public:
  explicit OrganizeBatch(OrganizeRun& run) : run_(run) { run_.batch = &batch_; }
  // The units done before an unforeseen end (an exception) keep their rows, as after any end.
  ~OrganizeBatch() {
    (void)commit();
    run_.batch = nullptr;
  }
  OrganizeBatch(const OrganizeBatch&) = delete;
  OrganizeBatch& operator=(const OrganizeBatch&) = delete;

  // Before a unit: commits the batch when it is due, and opens one for a unit of ordinary size.
  Status before(const OrganizeUnit& unit) {
    const bool large = unit.size >= kUnbatchedUnitBytes;
    if (batch_.open() && (units_ >= kBatchUnits || SteadyClock::now() - opened_ >= kBatchAge || large))
      VYX_TRY_STATUS(commit());
    if (batch_.open() || large) return ok();
    // Without a batch (the library is busy) the unit's steps commit one by one.
    if (run_.binding->run([&] { return batch_.begin(); })) {
      opened_ = SteadyClock::now();
      units_ = 0;
    }
    return ok();
  }
  // After a unit: whether the batch still holds what its units wrote.
  Status after() {
    ++units_;
    if (!batch_.open()) run_.batch_files.clear();  // a unit outside the batch committed its own rows
    if (!batch_.open() || batch_.intact()) return ok();
    return lost("The library database rolled back the import's rows");
  }
  // Commits what the batch holds; when that fails, the copies of its units are taken back.
  Status commit() {
    if (!batch_.open()) return ok();
    const auto start = SteadyClock::now();
    Status done = batch_.commit();
    run_.database_time += SteadyClock::now() - start;
    if (!done) return lost(done.error());
    run_.batch_files.clear();
    return ok();
  }

 private:
  Status lost(const std::string& why) {
    if (batch_.open()) (void)batch_.commit();  // nothing left to keep: ends the transaction
    for (const fs::path& f : run_.batch_files) {
      std::error_code ec;
      fs::remove(f, ec);
    }
    diag::err("Import rows lost, {} copied files removed: {}", run_.batch_files.size(), why);
    run_.batch_files.clear();
    return fail(why);
  }

  OrganizeRun& run_;
  db::WriteBatch batch_;
  SteadyClock::time_point opened_;
  std::size_t units_ = 0;
};

}  // namespace

bool is_import_cancelled(cmds::ImportCancellation& state) {
  std::lock_guard lock(state.mutex);
  return state.cancel_requested.load();
}

bool filter_import_path(const std::set<std::string>& completed, const std::string& path) {
  return completed.count(path) == 0;
}

Result<ImportOrganizeResult> run_import_organize(const ImportOrganizeRequest& request, std::set<std::string> completed,
                                                 const ImportOrganizeEnv& env) {
  const ImportSidecarLookups sidecar_lookups;
  // The library this run writes into.
  VYX_TRY(std::string db_path, db::current_db_path());
  indexing::LibraryBinding binding(db_path);
  VYX_TRY(OrganizeTarget target, validate_import_organize(request.album_id, request.source_path,
                                                          request.destination_path, request.layout));
  const bool structure = request.layout == "structure";
  const std::set<std::string> passed_in = completed;
  auto as_passed = [&] { return std::vector<std::string>(passed_in.begin(), passed_in.end()); };

  // Discovery.
  const auto prepare_start = SteadyClock::now();
  env.emit_progress({"preparing", 0, 0, 0, 0, 0, 0, false});
  OrganizeCandidates found = organize_walk(target.source, env);
  if (found.cancelled) return ImportOrganizeResult{as_passed(), found.paths.size(), 0, 0, 0, true};
  const std::vector<fileops::ImportEntry> entries = fileops::pair_import_sources(env.indexing->readers, found.paths, request.group_raw_jpeg_pairs, true);

  OrganizeRun run;
  run.album = &target.album;
  run.destination = fs::path(target.album.path);
  for (const std::string& name : target.destination_names) run.destination /= name;
  run.destination_names = target.destination_names;
  run.structure = structure;
  run.group_raw = request.group_raw_jpeg_pairs;
  run.cancel = &env.cancellation->cancel_requested;
  run.binding = &binding;
  run.indexing = env.indexing.get();

  // Preparation of each unit.
  std::vector<OrganizeUnit> units;
  std::uint64_t failed = 0, total_size = 0;
  auto wanted = [&](const fileops::ImportEntry& e) {
    return filter_import_path(completed, e.primary) || (e.companion && filter_import_path(completed, *e.companion));
  };
  OrganizeLookahead lookahead(entries, wanted);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fileops::ImportEntry& e = entries[i];
    if (!wanted(e)) continue;
    if (is_import_cancelled(*env.cancellation))
      return ImportOrganizeResult{as_passed(), found.paths.size(), 0, 0, failed, true};
    if (!lookahead.local(i)) {
      diag::err("Skipping online-only import source: {}", e.primary);
      ++failed;
      continue;
    }
    OrganizeUnit unit{e.primary, e.companion, utils::file_type_from_extension(e.primary).value_or(0), {}, 0, {}};
    for (const std::string* p : {&e.primary, e.companion ? &*e.companion : nullptr}) {
      std::error_code ec;
      if (p) unit.size += fs::file_size(*p, ec) * !ec;
    }
    total_size += unit.size;
    const indexing::FileReaders& readers = env.indexing->readers;
    if (!structure && unit.kind == utils::kKindRaw && !unit.companion && readers.read_raw_metadata_record)
      if (auto raw = readers.read_raw_metadata_record(unit.primary)) unit.raw = std::move(*raw);
    if (structure) {
      const fs::path folder = fs::path(unit.primary).parent_path();
      if (!path_is_within(folder, target.source)) {  // "Import file is outside the source folder"
        ++failed;
        continue;
      }
      unit.sub_folder = fs::path(target.structure_name) / folder.lexically_relative(target.source);
      unit.sub_folder = unit.sub_folder.lexically_normal();
    } else {
      auto when = import_capture_time(readers, unit.primary, unit.kind, unit.raw, run.sidecar_index);
      auto folder = when ? dated_import_folder(*when, request.layout, unit.primary) : Result<fs::path>(fail(when.error()));
      if (!folder) {
        ++failed;
        continue;
      }
      unit.sub_folder = std::move(*folder);
    }
    units.push_back(std::move(unit));
  }
  diag::err("Import preparation: {}, files: {}", organize_elapsed(SteadyClock::now() - prepare_start),
            units.size() + failed);

  // Import.
  const auto import_start = SteadyClock::now();
  // The copies made ahead wait in the destination itself: the same file system as nearly every
  // destination folder below it, so that placing one is a rename.
  OrganizeReadAhead read_ahead(env.indexing->readers, units, kReadAheadUnits, run.cancel, run.destination);
  run.read_ahead = &read_ahead;
  ImportOrganizeProgress progress{"importing", failed, units.size() + failed, total_size, 0, 0, failed, false};
  env.emit_progress(progress);
  bool cancelled = false;
  OrganizeBatch batch(run);
  // The rows of the units done before a switch belong to the library they were written in.
  auto library_changed = [&]() -> Status {
    VYX_TRY_STATUS(batch.commit());
    return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  };
  for (const OrganizeUnit& unit : units) {
    if (is_import_cancelled(*env.cancellation)) {
      cancelled = true;
      break;
    }
    if (!binding.still_bound()) return fail(library_changed().error());
    VYX_TRY_STATUS(batch.before(unit));
    auto outcome = import_and_organize_worker(unit, run);
    read_ahead.passed(unit);
    if (binding.changed()) return fail(library_changed().error());
    VYX_TRY_STATUS(batch.after());
    if (outcome) {
      ++(*outcome == OrganizeOutcome::imported ? progress.imported : progress.skipped);
      completed.insert(unit.primary);
      if (unit.companion) completed.insert(*unit.companion);
    } else {
      if (is_import_cancelled(*env.cancellation)) {
        cancelled = true;
        break;
      }
      diag::err("Failed to import '{}': {}", unit.primary, outcome.error());
      ++progress.failed;
    }
    ++progress.processed;
    env.emit_progress(progress);
  }

  // Pairing of every folder that received files, also after a cancel.
  for (auto& [dir, folder] : run.folders) {
    if (folder.row_names.empty()) continue;
    auto paired = binding.run([&] { return collect_import_path_set(env.indexing->readers, folder.folder_id, folder.row_names, run.group_raw); });
    if (binding.changed()) return fail(library_changed().error());
    if (paired) continue;
    for (std::size_t i = 0; i < folder.pairs.size(); ++i) {
      binding.run_void([&] { fileops::rollback_imported_media(folder.pairs[i]); });
      diag::err("Failed to pair imported media '{}': {}", folder.pair_sources[i].front(), paired.error());
      for (const std::string& s : folder.pair_sources[i]) completed.erase(s);
      --progress.imported;
      ++progress.failed;
    }
  }
  VYX_TRY_STATUS(batch.commit());
  progress.cancelled = cancelled;
  env.emit_progress(progress);
  diag::err("Import successful steps: comparison {}, copy/sidecars {}, file database {}",
            organize_elapsed(run.compare_time), organize_elapsed(run.copy_time), organize_elapsed(run.database_time));
  diag::err("Import processing: {}, imported: {}, skipped: {}, failed: {}",
            organize_elapsed(SteadyClock::now() - import_start), progress.imported, progress.skipped, progress.failed);
  return ImportOrganizeResult{std::vector<std::string>(completed.begin(), completed.end()), units.size() + failed,
                              progress.imported, progress.skipped, progress.failed, cancelled};
}

void import_organize_blocking(const ImportOrganizeRequest& request, const ImportOrganizeEnv& env,
                              const std::function<void(const ImportOrganizeFinished&)>& emit_finished) {
  std::set<std::string> completed(request.completed_paths.begin(), request.completed_paths.end());
  Result<ImportOrganizeResult> result = [&]() -> Result<ImportOrganizeResult> {
    try {
      return run_import_organize(request, std::move(completed), env);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }();
  {
    std::lock_guard lock(env.cancellation->mutex);
    env.cancellation->running = false;
  }
  if (result) emit_finished({std::move(*result), std::nullopt});
  else emit_finished({std::nullopt, result.error()});
}

}  // namespace vyx::imports
