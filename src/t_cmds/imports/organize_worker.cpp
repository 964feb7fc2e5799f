/*
 * Copies one unit into its destination folder, or recognises it as already there, and records rows
 * for the result. The entry function at the end finds the folder's shared state in the run,
 * prepares it on first use, opens a savepoint if a batch is open, and hands over to the lone or
 * the pair path. Both paths first compare the source with present files of the same byte size,
 * then copy, write rows, and feed the new files back into the folder's indexes for later units.
 * Errors, cancellation included, travel back as failed results, after the files already copied
 * have been taken back.
 */
#include "t_cmds/imports/organize_worker.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/clock.hpp"
#include "core/diag.hpp"
#include "platform/file_info.hpp"
#include "platform/sys_error.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_cmds/imports/import_path_set.hpp"
#include "t_cmds/imports/organize_read_ahead.hpp"
#include "t_cmds/imports/organize_same_file.hpp"
#include "t_cmds/imports/organize_staging.hpp"
#include "t_cmds/indexing/live_photo_pairing.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/scan_rows.hpp"
#include "t_utils/copy.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::imports {
namespace {

using Clock = std::chrono::steady_clock;

// Adds the time since `start` to `total` when it goes out of scope.
class OrganizeTimer {
 public:
  // The total is held by reference, so it must outlive the timer. Nested timers on the same total
  // would count the shared time twice, which is why the scopes below are kept apart.
  explicit OrganizeTimer(std::chrono::nanoseconds& total) : total_(total), start_(Clock::now()) {}
  ~OrganizeTimer() { total_ += Clock::now() - start_; }
  OrganizeTimer(const OrganizeTimer&) = delete;
  OrganizeTimer& operator=(const OrganizeTimer&) = delete;

 private:
  std::chrono::nanoseconds& total_;
  Clock::time_point start_;
};

// A run without a cancel flag counts as not cancelled.
bool organize_cancelled(const OrganizeRun& run) { return run.cancel && run.cancel->load(); }

// Removal is best effort: the result is dropped because callers are already on a failure path with
// an error of their own to return. If the path is a link, unlink removes the link and not what it
// points to.
void organize_remove(const fs::path& p) { (void)::unlink(p.c_str()); }

// Checks the folders below the destination down to `d` for links ("structure" layout).
Status organize_check_links(const OrganizeRun& run, const fs::path& d) {
  // Each folder is looked at in turn, from the one just below the destination to the deepest. When
  // `d` is the destination itself the relative path is ".", and nothing is checked.
  fs::path at = run.destination;
  for (const auto& part : d.lexically_relative(run.destination)) {
    if (part == ".") continue;
    at /= part;
    auto st = platform::stat_path(at, platform::Follow::no_links);
    if (!st) {
      // The first missing folder ends the check with success: nothing can exist below it, so there
      // are no further links to find.
      if (st.error().code == ENOENT) return ok();
      return fail(st.error());
    }
    if (st->kind == platform::EntryKind::symlink)
      return failf("Import destination contains a symbolic link: {}", utils::path_text(at));
  }
  return ok();
}

// The folder's media files by size, from one listing.
void organize_index_sizes(OrganizeRun& run, const fs::path& d, OrganizeFolder& folder) {
  std::error_code ec;
  // A folder that does not exist yet leaves the index empty and is not counted as a listing.
  if (!fs::is_directory(d, ec)) return;
  ++run.listings.size_index;
  for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // The link test comes first because `is_directory` follows links. Links are left out whatever
    // they point to, so a source is not compared with a linked file.
    if (it->is_symlink(e2) || it->is_directory(e2)) continue;
    if (!utils::file_type_from_extension(it->path())) continue;
    const auto size = it->file_size(e2);
    if (!e2) folder.by_size[size].push_back(it->path());
  }
}

// The folder rows from the album's root down to `d`; the last one's id.
Result<std::int64_t> organize_folder_rows(const OrganizeRun& run, const fs::path& sub) {
  // Rows are added parents first, and `at` grows by one name per call. With album root /a,
  // destination name b and sub folder c/d, the paths are /a, /a/b, /a/b/c and /a/b/c/d, and the id
  // returned is that of the last.
  fs::path at = run.album->path;
  std::optional<db::AFolder> last;
  auto add = [&](const fs::path& p) -> Status {
    VYX_TRY(db::AFolder row, db::insert_folder(*run.album->id, p.string()));
    last = std::move(row);
    return ok();
  };
  VYX_TRY_STATUS(add(at));
  for (const std::string& name : run.destination_names) VYX_TRY_STATUS(add(at /= name));
  for (const auto& part : sub) {
    // An empty sub folder has no parts, and "." or a trailing slash adds no folder, so none of
    // these makes an extra row.
    if (part == "." || part.empty()) continue;
    VYX_TRY_STATUS(add(at /= part));
  }
  if (!last || !last->id) return fail("Imported folder is missing its database id");
  return *last->id;
}

// The order matters: links are checked before `create_directories`, which would follow them, and
// the size index is taken before the folder is made. `prepared` is set last, so after a failure
// the next unit for this folder goes through the preparation again.
Status organize_prepare_folder(OrganizeRun& run, const OrganizeUnit& unit, const fs::path& d, OrganizeFolder& folder) {
  if (run.structure) VYX_TRY_STATUS(organize_check_links(run, d));
  organize_index_sizes(run, d, folder);
  std::error_code ec;
  fs::create_directories(d, ec);
  if (ec) return failf("Cannot create destination folder: {}", platform::sys_error(ec.value()).message);
  OrganizeTimer timer(run.database_time);
  VYX_TRY(folder.folder_id, run.binding->run([&] { return organize_folder_rows(run, unit.sub_folder); }));
  folder.prepared = true;
  return ok();
}

Result<std::uint64_t> organize_size(const std::string& path) {
  auto st = platform::stat_path(path);
  if (!st) return fail(st.error());
  return st->size;
}

// The row of a file already present in the folder, written when missing.
Result<db::AFile> organize_present_row(OrganizeRun& run, std::int64_t folder_id, const fs::path& path) {
  OrganizeTimer timer(run.database_time);
  return run.binding->run([&]() -> Result<db::AFile> {
    // A file can be on disk without a row, for example when it was put there outside the program.
    // The row is then written now, so that a skipped unit still ends with its file recorded.
    VYX_TRY(std::optional<db::AFile> row, db::find_file_id_in_folder(folder_id, path.string()));
    if (row) return std::move(*row);
    const auto kind = utils::file_type_from_extension(path);
    if (!kind) return failf("Unsupported import candidate: {}", utils::path_text(path));
    VYX_TRY(indexing::UpsertResult written,
            indexing::upsert_file_from_path(*run.indexing, folder_id, path.string(), *kind, system_clock().now_unix()));
    return std::move(written.file);
  });
}

Result<bool> organize_same(OrganizeRun& run, const fs::path& a, const fs::path& b) {
  OrganizeTimer timer(run.compare_time);
  return paths_refer_to_same_file(a, b, *run.cancel, {run.companions, run.sidecar_index});
}

// The copy of a lone file under the first free name, taking the next when one appears meanwhile:
// the copy made ahead moved there while it still stands for the source, else a copy made now.
Result<fs::path> organize_copy_free(const fs::path& source, const fs::path& d, std::optional<StagedCopy>& staged) {
  // A copy made ahead is dropped if the source no longer matches it, and the loop then copies from
  // the source itself.
  if (staged && !staged->still_matches(source)) staged.reset();
  // The free name is just a guess until the file is in place, since another file can take it in
  // between. Both ways of placing report that case, and the loop then asks for a new name instead
  // of overwriting.
  for (;;) {
    const fs::path target = utils::unique_destination_path(d / source.filename());
    // Having no staged copy is treated as an unusable one, so both cases fall through to the plain
    // copy below. A real placement error is carried on as the failure and no second copy is tried.
    auto placed = staged ? staged->place(target) : Result<StagedPlacement>(StagedPlacement::unusable);
    if (placed && *placed == StagedPlacement::placed) return target;
    if (placed && *placed == StagedPlacement::taken) continue;
    staged.reset();
    const Status copied = placed ? utils::copy_file_to_new(source, target, utils::CopyTimes::source)
                                 : Status(fail(placed.error()));
    if (copied) return target;
    if (copied.error().code == ErrorCode::exists) continue;
    diag::err("Failed to import file: {}", copied.error());
    return failf("Failed to copy file: {}", copied.error());
  }
}

// Imports a file without a companion, or skips it when an equal file is present. Files made along
// the way are removed on each failure after the copy, so the caller has no files to clear up.
Result<OrganizeOutcome> organize_lone(const OrganizeUnit& unit, OrganizeRun& run, const fs::path& d,
                                      OrganizeFolder& folder, std::uint64_t size) {
  const fs::path primary(unit.primary);
  // Equal size is the cheap first test: the full comparison runs just for files that share it, and
  // a size not yet in the index gives an empty list.
  for (const fs::path& t : std::vector<fs::path>(folder.by_size[size])) {
    // Cancelling is reported as an error and not as a skip, so the caller lets the unit's
    // savepoint roll back.
    if (organize_cancelled(run)) return fail(ErrorCode::cancelled, "Import cancelled");
    VYX_TRY(bool same, organize_same(run, primary, t));
    if (!same) continue;
    VYX_TRY(db::AFile row, organize_present_row(run, folder.folder_id, t));
    folder.row_names.insert(std::move(row.name));
    return OrganizeOutcome::skipped;
  }
  // This is the function's last look at the cancel flag. From here the unit runs to its end or
  // undoes itself.
  if (organize_cancelled(run)) return fail(ErrorCode::cancelled, "Import cancelled");
  VYX_TRY_STATUS(fileops::ensure_dir_index(run.sidecar_index, d));

  // Taken after the duplicate search, so a skipped unit returns without claiming what was read
  // ahead for it.
  OrganizeAhead ahead = run.read_ahead ? run.read_ahead->take(unit) : OrganizeAhead{};
  std::optional<fileops::XmpTransfer> xmp;
  std::vector<fs::path> others;
  fs::path target;
  {
    OrganizeTimer timer(run.copy_time);
    VYX_TRY(target, organize_copy_free(primary, d, ahead.staged));
    fileops::note_new_files_in_dir_index(run.sidecar_index, target, {});
    auto copied = fileops::copy_xmp_sidecars({primary, target}, run.sidecar_index);
    if (!copied) {
      organize_remove(target);
      return fail(copied.error());
    }
    xmp = std::move(*copied);
    auto aae = fileops::import_organize_sidecars(primary, target, sidecars::find_sidecar_companions(run.companions, primary));
    if (!aae) {
      organize_remove(target);
      return fail(aae.error());  // dropping the transfer undoes the XMP copies
    }
    others = std::move(*aae);
  }
  // For a failed row write, when all the copies exist: the main copy, the other sidecars and the
  // XMP files go back together. The earlier failures above have fewer files to remove and do it
  // themselves.
  auto undo = [&] {
    organize_remove(target);
    for (const fs::path& o : others) organize_remove(o);
    xmp->rollback();
  };
  // The result is kept rather than returned at once on failure, because `undo` has to run first. A
  // record read ahead is passed on if there is one, else null.
  Result<indexing::UpsertResult> row = [&] {
    OrganizeTimer timer(run.database_time);
    return run.binding->run([&] {
      return indexing::upsert_file_guarded(*run.indexing, folder.folder_id, target.string(), unit.kind, system_clock().now_unix(),
                                           std::nullopt, ahead.record ? &*ahead.record : nullptr);
    });
  }();
  if (!row) {
    undo();
    return fail(row.error());
  }
  // Later units must see this copy. If two source files of 5000 bytes compare equal, the first is
  // imported and the second finds it under size 5000 and is skipped.
  folder.by_size[size].push_back(target);
  // The name set exists once a pair has needed it. Until then nothing has to be noted, as the
  // later listing of the folder will include this file.
  if (folder.names) fileops::collect_file_name(*folder.names, target);
  std::vector<fs::path> written = others;
  written.push_back(target);
  sidecars::find_import_sidecars(run.companions, written);
  // A unit that brought no sidecars left the folder as it was when its copy was noted: the index
  // and the folder's stamp are current, and its empty transfer has nothing to keep or undo.
  if (!xmp->journal().entries.empty() || !others.empty()) {
    fileops::note_new_files_in_dir_index(run.sidecar_index, target, xmp->targets());
    xmp->commit(run.sidecar_index);
    fileops::refresh_dir_index_paths(run.sidecar_index, others);
  }
  folder.row_names.insert(std::move(row->file.name));
  run.batch_files.insert(run.batch_files.end(), written.begin(), written.end());
  for (const fs::path& x : xmp->targets()) run.batch_files.push_back(x);
  return OrganizeOutcome::imported;
}

// Whether `o` can be the present partner of `t` for this unit's companion.
bool organize_partner_fits(const fs::path& t, const fs::path& o, const OrganizeUnit& unit) {
  // The present files need not carry the unit's names, but must belong together as the unit's
  // files do. For a non-movie unit a.jpg with a.cr2, present b.JPG and b.CR2 fit, while b.jpg and
  // B.cr2 do not: stems compare exactly, extensions without regard to case.
  if (o == t) return false;
  const fs::path primary(unit.primary), companion(*unit.companion);
  const bool movie = utils::ascii_iequals(utils::extension_string(companion).value_or(""), "mov");
  if (movie) {
    if (indexing::match_live_photo_video_name(t.string(), o.string()) == indexing::LivePhotoNameMatch::none) return false;
  } else if (utils::split_name(o).stem != utils::split_name(t).stem) {
    return false;
  }
  return utils::same_extension_ignore_case(t, primary) && utils::same_extension_ignore_case(o, companion);
}

// Imports a file with its companion as one. The unit is skipped when both halves are present as
// fitting partners; if one half alone is there, the search goes on and in the end both are copied.
Result<OrganizeOutcome> organize_pair(const OrganizeUnit& unit, OrganizeRun& run, const fs::path& d,
                                      OrganizeFolder& folder, std::uint64_t size) {
  const fs::path primary(unit.primary), companion(*unit.companion);
  VYX_TRY(std::uint64_t companion_size, organize_size(*unit.companion));
  for (const fs::path& t : std::vector<fs::path>(folder.by_size[size])) {
    if (organize_cancelled(run)) return fail(ErrorCode::cancelled, "Import cancelled");
    VYX_TRY(bool same, organize_same(run, primary, t));
    if (!same) continue;
    for (const fs::path& o : std::vector<fs::path>(folder.by_size[companion_size])) {
      if (!organize_partner_fits(t, o, unit)) continue;
      VYX_TRY(bool partner, organize_same(run, companion, o));
      if (!partner) continue;
      VYX_TRY(db::AFile first, organize_present_row(run, folder.folder_id, t));
      VYX_TRY(db::AFile second, organize_present_row(run, folder.folder_id, o));
      // Started after the two row lookups, which time themselves, so their time is not added
      // twice.
      OrganizeTimer timer(run.database_time);
      VYX_TRY_STATUS(run.binding->run([&] {
        return collect_import_path_set(run.indexing->readers, folder.folder_id,
                                       std::set<std::string>{first.name, second.name}, run.group_raw);
      }));
      return OrganizeOutcome::skipped;
    }
  }
  if (organize_cancelled(run)) return fail(ErrorCode::cancelled, "Import cancelled");
  // The folder's names are listed when the first pair has to be copied and then reused, so folders
  // that receive lone files alone are spared this listing.
  if (!folder.names) {
    ++run.listings.names;
    VYX_TRY(fileops::ReservedStems names, fileops::list_import_dir(d));
    folder.names = std::move(names);
  }
  fileops::ImportedPair pair;
  {
    OrganizeTimer timer(run.copy_time);
    // The file rows are written by the pair copy: under the binding, like every database step.
    VYX_TRY(pair, run.binding->run([&] {
      return fileops::import_file_pair(*run.indexing, primary, companion, folder.folder_id, d, *folder.names, &run.sidecar_index);
    }));
    // Sidecars join `pair.sidecars` as each half succeeds. If the companion's sidecars then fail,
    // the rollback also covers those already copied for the primary.
    for (const auto& [source, copy] : {std::pair{primary, pair.primary_target}, std::pair{companion, pair.companion_target}}) {
      auto aae = fileops::import_organize_sidecars(source, copy, sidecars::find_sidecar_companions(run.companions, source));
      if (!aae) {
        run.binding->run_void([&] { fileops::rollback_imported_media(pair); });
        if (run.binding->changed()) {
          // No rows may be touched in the new library: remove the files alone.
          for (const fs::path& f : pair.sidecars) organize_remove(f);
          organize_remove(pair.primary_target);
          organize_remove(pair.companion_target);
        }
        return fail(aae.error());
      }
      pair.sidecars.insert(pair.sidecars.end(), aae->begin(), aae->end());
    }
  }
  folder.by_size[size].push_back(pair.primary_target);
  folder.by_size[companion_size].push_back(pair.companion_target);
  std::vector<fs::path> written = pair.sidecars;
  written.push_back(pair.primary_target);
  written.push_back(pair.companion_target);
  sidecars::find_import_sidecars(run.companions, written);
  fileops::refresh_dir_index_paths(run.sidecar_index, written);
  folder.row_names.insert(pair.primary_row.name);
  folder.row_names.insert(pair.companion_row.name);
  // Pushed together with the pair below, so that equal positions in both lists mean the same unit.
  // The pair is moved last because the lines above still read from it.
  folder.pair_sources.push_back({unit.primary, *unit.companion});
  run.batch_files.insert(run.batch_files.end(), written.begin(), written.end());
  folder.pairs.push_back(std::move(pair));
  return OrganizeOutcome::imported;
}

}  // namespace

Result<OrganizeOutcome> import_and_organize_worker(const OrganizeUnit& unit, OrganizeRun& run) {
  const fs::path d = run.destination / unit.sub_folder;
  // The first unit for a folder creates an unprepared entry here. Map references stay valid when
  // other folders are added.
  OrganizeFolder& folder = run.folders[d];
  // The size is read before the folder is prepared, so an unreadable source fails without creating
  // a folder or its rows.
  VYX_TRY(std::uint64_t size, organize_size(unit.primary));
  if (!folder.prepared) VYX_TRY_STATUS(organize_prepare_folder(run, unit, d, folder));
  // The folder rows stay with the run's folder state; what the unit writes is its own.
  std::optional<sqlite::Transaction> unit_rows;
  if (run.batch && run.batch->open()) {
    OrganizeTimer timer(run.database_time);
    VYX_TRY(sqlite::Transaction sp, run.binding->run([&] { return run.batch->savepoint(); }));
    unit_rows.emplace(std::move(sp));
  }
  auto outcome = unit.companion ? organize_pair(unit, run, d, folder, size) : organize_lone(unit, run, d, folder, size);
  // A skipped unit commits too, since it may have written missing rows for the files it found.
  if (outcome && unit_rows) {
    OrganizeTimer timer(run.database_time);
    VYX_TRY_STATUS(unit_rows->commit());
  }
  return outcome;  // a failed unit's savepoint is rolled back as it goes
}

}  // namespace vyx::imports
