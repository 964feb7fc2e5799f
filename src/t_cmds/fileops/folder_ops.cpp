// Folder creation, rename, move and copy with their records and recovery (see folder_ops.hpp).
#include "t_cmds/fileops/folder_ops.hpp"

#include <sys/stat.h>

#include <utility>

#include "core/diag.hpp"
#include "platform/fd.hpp"
#include "platform/sys_error.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

namespace {

// The entry itself is looked at, not what a link points to, so a dangling symlink counts as
// existing. An empty path and an lstat that fails for whatever reason both answer false.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}

// Because lstat does not follow links, a symlink to a directory is not a folder here; copy_folder
// relies on this to refuse one as its source.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without trailing separators ("/" stays "/").
fs::path trimmed(const fs::path& p) {
  // "/p/a//" becomes "/p/a". The callers need this form because parent_path() of "/p/a/" is "/p/a"
  // itself, which would put a renamed folder inside itself.
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The path made canonical as far as it exists (the rest kept as written).
fs::path canonical_or_self(const fs::path& p) {
  // The error-code overload keeps a failed lookup from throwing. The path then comes back as
  // written, and callers that also compare the written spellings still have that comparison.
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// Turns the non-zero code answered by run.at into error text, so that such a code takes the same
// path as a real failure of the step it stands before.
std::string point_failure(int e) { return platform::sys_error(e).message; }

// An album root cannot move: its album would point at nothing; nor can a folder that holds one.
Status check_movable_folder(const fs::path& folder) {
  // Each album root is compared twice, as written and made canonical, so that a folder reached
  // through a symlink is still recognised as the root or as its holder.
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  const fs::path canonical = canonical_or_self(folder);
  for (const auto& album : albums) {
    if (album.path.empty()) continue;
    const fs::path root = album.path;
    const bool same = utils::path_compare_key(root) == utils::path_compare_key(folder) ||
                      utils::path_compare_key(canonical_or_self(root)) == utils::path_compare_key(canonical);
    // Tested before the containment check because path_within also answers true for equal paths,
    // which would give the root itself the wrong message.
    if (same) return fail("Cannot move an album root");
    // The folder is the outer path here: moving "/p/a" is refused when a root is "/p/a/b", but
    // allowed when the root is "/p".
    if (path_within(folder, root) || path_within(canonical, canonical_or_self(root)))
      return fail("Cannot move a directory containing an album root");
  }
  return ok();
}

// The copy of a placeholder would download it or copy nothing: a copy refuses the whole tree.
Status ensure_tree_local(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so the symlink test is needed as well to leave links to files
    // out of the check.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    VYX_TRY_STATUS(utils::ensure_not_online_only(it->path()));
  }
  // A walk that broke off must fail, or the part of the tree it never reached would pass as local.
  if (ec) return fail(ec.message());
  return ok();
}

// Best effort: the result is dropped so that the caller can still report the error that made it
// give up the staged tree.
void discard(const platform::FileSteps& steps, const fs::path& p) {
  if (entry_exists(p)) (void)steps.remove_tree(p);
}

// The key list is filled when a move changes the album, so for other moves the loop does nothing.
// By the time this runs the move stands, so a failure is logged for that key and the rest go on.
void relocate_thumbnails(const RecordedFolder& f, const platform::FileSteps& steps) {
  for (const auto& key : f.thumb_keys)
    if (auto s = cache::relocate_thumbnail_files(f.library_key, key, f.old_album_id, f.album_id, steps); !s)
      diag::err("Error while relocating folder thumbnail cache: {}", s.error());
}

// Commits the transfer; a backup that could not be removed leaves the record to the next start,
// which removes it.
std::string commit_transfer(TransferRecord& transfer, std::optional<OperationRecord>& record) {
  // Read before the cleanup, so that the path is still at hand afterwards to see whether the
  // backup really went.
  const std::optional<fs::path> backup = transfer.backup();
  std::string answer = cleanup_transfer_backup(transfer);
  if (backup && entry_exists(*backup) && record) record->keep();
  return answer;
}

// The database step of a move, as its record names it.
Status folder_move_rows(const RecordedFolder& f) {
  // The running move and the start-up recovery both come through here, so they apply the same
  // database step for the same record.
  if (f.removes_rows) {
    VYX_TRY(std::int64_t removed, db::delete_folder_tree_rows(utils::path_text(f.source)));
    (void)removed;
    return ok();
  }
  return db::move_folder_rows(utils::path_text(f.source), utils::path_text(f.target), f.album_id, f.replace);
}

// Whether the record's database step committed, read from its rows; false when the rows cannot
// tell (the phase then decides). An error when the rows are neither before nor after.
Result<bool> rows_committed(const OpRecord& r) {
  const RecordedFolder& f = *r.folder;
  // For a copy, folder_id is the row that stood at the target beforehand. If that was 12 and the
  // target's row is now 31, the new row was written; if it is still 12, or there is no row, it was
  // not.
  if (r.kind == "folder_copy") {
    // Such a copy has no database step, so there are no rows to read.
    if (f.album_id < 1) return false;
    VYX_TRY(std::optional<db::AFolder> row, db::load_folder_by_path(utils::path_text(f.target)));
    return row && row->id.value_or(0) != f.folder_id;
  }
  // Without a known row id there is nothing to compare for a move or rename.
  if (f.folder_id <= 0) return false;
  VYX_TRY(std::optional<db::AFolder> row, db::load_folder(f.folder_id));
  // A move out of the library deletes the row, so here its absence is the proof of the commit. For
  // the other moves and renames the row must survive, and its absence is an error.
  if (f.removes_rows) return !row;
  if (!row) return fail("its folder row is gone");
  if (row->path == utils::path_text(f.target)) return true;
  if (row->path == utils::path_text(f.source)) return false;
  // An error rather than a guess: the caller passes it on before it finishes or undoes anything on
  // disk.
  return fail("its folder row is neither at its old nor at its new path");
}

}  // namespace

// Equal paths count as within. Comparing whole components makes "/p/a" hold "/p/a/b" but not
// "/p/ab", which a plain string prefix test would accept.
bool path_within(const fs::path& outer, const fs::path& inner) {
  const fs::path a = utils::path_compare_key(outer), b = utils::path_compare_key(inner);
  auto i = a.begin(), j = b.begin();
  for (; i != a.end(); ++i, ++j) {
    if (i->empty()) continue;  // a trailing separator
    if (j == b.end() || *i != *j) return false;
  }
  return true;
}

std::optional<std::string> create_folder(const std::string& parent, const std::string& folder_name,
                                         const FileOpRun& run) {
  // The name must be checked before it is joined, since the target is meant to be a direct child
  // of the parent.
  if (!db::is_plain_folder_name(folder_name)) {
    diag::err("Invalid folder name: {}", folder_name);
    return std::nullopt;
  }
  const std::string target = utils::join_path_to_string(parent, folder_name);
  // An entry of whatever type blocks the name, including a file or a dangling link.
  if (entry_exists(target)) {
    diag::err("Folder already exists: {}", target);
    return std::nullopt;
  }
  if (auto made = run.steps.make_dirs(target); !made) {
    diag::err("Failed to create folder '{}': {}", target, made.error().text);
    return std::nullopt;
  }
  diag::out("Folder created successfully: {}", target);
  return target;
}

std::optional<std::string> rename_folder(const std::string& folder_path, const std::string& new_name,
                                         const FileOpRun& run) {
  if (!entry_exists(folder_path)) {
    diag::err("Folder does not exist: {}", folder_path);
    return std::nullopt;
  }
  if (!db::is_plain_folder_name(new_name)) {
    diag::err("Invalid folder name: {}", new_name);
    return std::nullopt;
  }
  // The trailing separators must go before parent_path() is taken: "/p/a/" renamed to "b" has to
  // give "/p/b", not "/p/a/b".
  const fs::path old_path = trimmed(folder_path);
  const fs::path target = old_path.has_filename() && old_path.has_parent_path() && old_path != old_path.root_path()
                              ? old_path.parent_path() / new_name
                              : old_path / new_name;
  if (entry_exists(target)) {
    diag::err("A file or folder with the name '{}' already exists at: {}", new_name, utils::path_text(target));
    return std::nullopt;
  }
  const std::string old_text = utils::path_text(old_path), new_text = utils::path_text(target);
  OpRecord base;
  base.kind = "folder_rename";
  base.library_id = run.library_id;
  // A rename is one step with no staging tree and no backup, so both names are left empty.
  base.steps.push_back(planned_step(RecordedStep::Op::move, old_path, target, {}, {}));
  RecordedFolder f;
  f.source = old_path;
  f.target = target;
  f.new_name = new_name;
  // The row id lets recovery find the row whichever of the two paths it names by then, and so tell
  // whether the rows followed the disk. A failed lookup does not stop the rename.
  if (auto row = db::load_folder_by_path(old_text); row && *row) f.folder_id = (*row)->id.value_or(0);
  base.folder = std::move(f);
  // The record must exist before the disk changes, or a process killed between the rename and the
  // row update would leave nothing to recover from.
  auto record = run.begin_record(base);
  if (!record) {
    diag::err("Failed to rename folder '{}': {}", folder_path, record.error());
    return std::nullopt;
  }
  // No-replace: an empty folder that appeared at the new name after the check stays.
  if (auto renamed = run.steps.rename(old_path, target); !renamed) {
    diag::err("Failed to rename folder '{}': {}", folder_path, renamed.error().text);
    return std::nullopt;
  }
  diag::out("Folder renamed successfully: {}", new_text);
  Status stored = ok();
  // A code from run.at skips the row update and is then handled as if the update itself had
  // failed.
  if (int e = run.at("db-commit")) stored = fail(point_failure(e));
  else stored = db::rename_folder_rows(old_text, new_text, new_name);
  if (!stored) {
    // The rows still name the old folder: it goes back to its name.
    if (auto back = run.steps.rename(target, old_path); !back) {
      diag::err("Error while renaming root folder in DB: {}; rollback also failed: {}", stored.error(),
                back.error().text);
      // Disk and rows now disagree, the folder at its new name and the rows at the old one, so the
      // record has to stay for the next start.
      if (*record) (*record)->keep();
    } else {
      diag::err("Error while renaming root folder in DB: {}", stored.error());
    }
    return std::nullopt;
  }
  return new_text;
}

// The record is handed out through the last parameter because the caller's database step still
// belongs to the same operation and needs it to change the phase or keep it.
Result<TransferRecord> move_folder_staged(const FileOpRun& run, const fs::path& source_in,
                                          const fs::path& destination_parent, bool replace, OpRecord base,
                                          std::optional<OperationRecord>& record) {
  const platform::FileSteps& steps = run.steps;
  const fs::path source = trimmed(source_in);
  if (!entry_exists(source)) return failf("Folder does not exist: {}", utils::path_text(source));
  const fs::path parent = trimmed(destination_parent);
  const fs::path c_source = canonical_or_self(source), c_parent = canonical_or_self(parent);
  // Refuses a destination at or below the source, where the tree would be copied into itself, and
  // the parent the folder already has, where nothing would move. Both tests run on the written and
  // the canonical paths, so a symlink does not hide either case.
  if (path_within(source, parent) || path_within(c_source, c_parent) ||
      utils::path_compare_key(source.parent_path()) == utils::path_compare_key(parent) ||
      utils::path_compare_key(c_source.parent_path()) == utils::path_compare_key(c_parent))
    return failf("Invalid folder move destination: {}", utils::path_text(destination_parent));
  VYX_TRY(fs::path final_path, utils::resolve_transfer_destination(source, parent, replace));
  if (utils::paths_equal_canonical(source, final_path)) return fail("Source and destination are the same folder");
  // Replacing a folder that holds the source would put the source aside with it and remove it.
  if (replace && path_within(canonical_or_self(final_path), c_source))
    return failf("Invalid folder move destination: {}", utils::path_text(destination_parent));

  // The staging and backup names are fixed before the record is written, so that recovery can find
  // both trees after a kill at a later step.
  const TransferNames names = plan_transfer_names(final_path, "move");
  base.steps = {planned_step(RecordedStep::Op::move, source, final_path, names.staging, names.backup)};
  // The caller may already have filled in row ids, albums and thumbnail keys; these are kept, and
  // just the paths and the replace flag are set below.
  if (!base.folder) base.folder.emplace();
  base.folder->source = source;
  base.folder->target = final_path;
  base.folder->replace = replace;
  VYX_TRY(record, run.begin_record(base));

  const std::string final_text = utils::path_text(final_path);
  // The single rename also serves a replacing move whose destination does not exist, as there is
  // nothing to put aside.
  if (!replace || !entry_exists(final_path)) {
    auto renamed = steps.rename(source, final_path);
    if (renamed) {
      diag::out("Folder moved to: {}", final_text);
      return TransferRecord(steps, TransferRecord::Kind::move, source, final_path, std::nullopt, *renamed);
    }
    // Someone made the destination since it was chosen: it stays theirs.
    if (renamed.error().kind == platform::FsErrorKind::exists)
      return failf("Failed to finalize folder move: {}", renamed.error().text);
  }
  // Across file systems, or replacing: the tree is copied beside the destination, synced, put in
  // place, and only then does the source go.
  if (auto copied = copy_dir_recursive(steps, source, names.staging); !copied) {
    discard(steps, names.staging);
    return failf("Failed to stage folder move: {}", copied.error());
  }
  // The flush has to come before the "removing" phase: recovery deletes the source on the strength
  // of that phase, so the copy must be on disk by then.
  if (auto flushed = steps.flush_tree(names.staging); !flushed) {
    discard(steps, names.staging);
    return failf("Failed to stage folder move: {}", flushed.error().text);
  }
  // Answers the place of the replaced folder, if there was one. The transfer record below carries
  // it, so that the folder can be put back until the rows are written.
  auto placed = stage_with_backup(steps, names.staging, final_path, names.backup, replace);
  if (!placed) {
    discard(steps, names.staging);
    return failf("Failed to finalize folder move: {}", placed.error().text);
  }
  (void)platform::sync_parent_dir(final_path);
  TransferRecord moved(steps, TransferRecord::Kind::move, source, final_path, *placed,
                       platform::FsUndo::renamed(source, final_path));
  // From here on a killed move is completed, not undone: the copy is whole on disk.
  Status phase = ok();
  if (int e = run.at("record")) phase = fail(point_failure(e));
  else if (record) phase = record->set_phase("removing");
  if (!phase) {
    if (auto undone = restore_transfer_source(moved, source); !undone) {
      if (record) record->keep();
      return failf("Failed to finalize folder move: {}; rollback also failed: {}", phase.error(), undone.error());
    }
    return failf("Failed to finalize folder move: {}", phase.error());
  }
  if (auto removed = steps.remove_tree(source); !removed) {
    // A failed removal may have taken part of the source. If "removing" stayed in the record, a
    // kill during the undo would make recovery remove the source that is being restored, since it
    // finds both trees in place.
    if (record) (void)record->set_phase("started");  // the undo below brings the source back
    if (auto undone = restore_transfer_source(moved, source); !undone) {
      if (record) record->keep();
      return failf("Folder source cleanup failed: {}; rollback also failed: {}", removed.error().text,
                   undone.error());
    }
    return failf("Folder source cleanup failed; move was rolled back: {}", removed.error().text);
  }
  diag::out("Folder moved to: {}", final_text);
  return moved;
}

namespace {

// The shared course of the two moves: the disk move, the database step, and its undo.
Result<std::string> move_with_rows(const std::string& folder_path, const std::string& destination_parent, bool replace,
                                   RecordedFolder folder, std::string_view db_error, const FileOpRun& run) {
  OpRecord base;
  base.kind = "folder_move";
  base.library_id = run.library_id;
  base.folder = std::move(folder);
  std::optional<OperationRecord> record;
  // The base is passed by value, so the paths filled in by the disk move reach this function
  // through the record and the returned transfer, not through base.
  VYX_TRY(TransferRecord moved, move_folder_staged(run, folder_path, destination_parent, replace, base, record));
  // Without a record the caller's own folder data is used. It has no paths yet, which is why
  // source, target and replace are set again below.
  const RecordedFolder& f = record ? *record->record().folder : *base.folder;
  RecordedFolder done = f;
  done.source = trimmed(folder_path);
  // The target is taken from the transfer because, without replace, the folder may have landed
  // under a free variant of its name.
  done.target = moved.destination_path();
  done.replace = replace;
  Status stored = ok();
  if (int e = run.at("db-commit")) stored = fail(point_failure(e));
  else stored = folder_move_rows(done);
  if (!stored) {
    // Back to "started" before the undo, so that a kill during it is recovered by undoing and not
    // by completing the move.
    if (record) (void)record->set_phase("started");
    if (auto undone = restore_transfer_source(moved, done.source); !undone) {
      if (record) record->keep();
      return failf("{}: {}; rollback also failed: {}", db_error, stored.error(), undone.error());
    }
    return failf("{}: {}", db_error, stored.error());
  }
  // The result may be ignored: if the phase is not stored, recovery can still read from the rows
  // that the step committed.
  if (record) (void)record->set_phase("committed");
  // The thumbnails wait until the rows are written, because the undo above does not bring them
  // back. The backup goes last, as it is needed for as long as the move can be undone.
  relocate_thumbnails(done, run.steps);
  return commit_transfer(moved, record);
}

}  // namespace

Result<std::string> move_folder(const std::string& folder_path, std::int64_t new_album_id,
                                const std::string& destination_parent, const std::string& conflict_policy,
                                const FileOpRun& run) {
  VYX_TRY_STATUS(check_movable_folder(folder_path));
  VYX_TRY(std::optional<db::AFolder> row, db::load_folder_by_path(utils::path_text(trimmed(folder_path))));
  RecordedFolder f;
  f.album_id = new_album_id;
  // A folder without a row can still be moved; recovery then has no row to ask and goes by the
  // phase.
  if (row) {
    f.folder_id = row->id.value_or(0);
    f.old_album_id = row->album_id;
    // Read before anything moves: afterwards the rows name the new place.
    if (row->album_id != new_album_id) {
      VYX_TRY(f.thumb_keys, db::load_subtree_thumb_keys(row->path));
      f.library_key = cache::get_current_library_key();
    }
  }
  return move_with_rows(folder_path, destination_parent, is_replace_conflict_policy(conflict_policy), std::move(f),
                        "Error while moving folder in DB", run);
}

Result<std::string> move_folder_outside_library(const std::string& folder_path, const std::string& destination_parent,
                                                const std::string& conflict_policy, const FileOpRun& run) {
  VYX_TRY_STATUS(check_movable_folder(folder_path));
  VYX_TRY(std::optional<db::AFolder> row, db::load_folder_by_path(utils::path_text(trimmed(folder_path))));
  RecordedFolder f;
  // This flag makes the database step delete the subtree's rows, and makes recovery take a missing
  // row as the sign of the commit. No thumbnail keys are gathered, so none are relocated.
  f.removes_rows = true;
  if (row) f.folder_id = row->id.value_or(0);
  return move_with_rows(folder_path, destination_parent, is_replace_conflict_policy(conflict_policy), std::move(f),
                        "Error while removing folder from DB", run);
}

Result<std::string> copy_folder(const std::string& folder_path, const std::string& destination_parent,
                                std::int64_t new_album_id, const std::string& conflict_policy, const FileOpRun& run) {
  const platform::FileSteps& steps = run.steps;
  const bool replace = is_replace_conflict_policy(conflict_policy);
  const fs::path source = trimmed(folder_path);
  if (!is_folder(source)) return failf("Source folder does not exist or is not a directory: {}", folder_path);
  const fs::path parent = trimmed(destination_parent);
  const fs::path c_source = canonical_or_self(source);
  // A destination at or below the source is refused, but the source's own parent is allowed,
  // unlike in a move: without replace the copy gets a free variant of the name beside it.
  if (path_within(source, parent) || path_within(c_source, canonical_or_self(parent)))
    return failf("Invalid folder copy destination: {}", destination_parent);
  VYX_TRY(fs::path final_path, utils::resolve_transfer_destination(source, parent, replace));
  if (replace && utils::paths_equal_canonical(source, final_path)) return fail("Cannot replace a folder with itself");
  // Replacing a folder that holds the source would remove the source with the replaced folder.
  if (replace && path_within(canonical_or_self(final_path), c_source))
    return failf("Invalid folder copy destination: {}", destination_parent);
  // Runs before the record and the first disk step, so a refusal leaves nothing to clean up.
  if (auto local = ensure_tree_local(source); !local) return failf("Failed to copy folder: {}", local.error());
  const std::string final_text = utils::path_text(final_path);

  const TransferNames names = plan_transfer_names(final_path, "copy");
  OpRecord base;
  base.kind = "folder_copy";
  base.library_id = run.library_id;
  base.steps = {planned_step(RecordedStep::Op::copy, source, final_path, names.staging, names.backup)};
  RecordedFolder f;
  f.source = source;
  f.target = final_path;
  f.album_id = new_album_id;
  f.replace = replace;
  if (new_album_id >= 1) {
    VYX_TRY(std::optional<db::AFolder> existing, db::load_folder_by_path(final_text));
    // Remembers the row already at the target. Recovery compares it with the row found later to
    // tell whether the copy's own row was written.
    if (existing) f.folder_id = existing->id.value_or(0);
  }
  base.folder = std::move(f);
  VYX_TRY(std::optional<OperationRecord> record, run.begin_record(base));

  if (auto copied = copy_dir_recursive(steps, source, names.staging); !copied) {
    discard(steps, names.staging);
    return failf("Failed to copy folder: {}", copied.error());
  }
  auto placed = stage_with_backup(steps, names.staging, final_path, names.backup, replace);
  if (!placed) {
    discard(steps, names.staging);
    return failf("Failed to finalize folder copy: {}", placed.error().text);
  }
  diag::out("Folder copied successfully to: {}", final_text);
  // The undo is empty because a copy is taken back by removing its destination, not by renaming
  // anything.
  TransferRecord copy(steps, TransferRecord::Kind::copy, source, final_path, *placed, platform::FsUndo{});
  if (new_album_id >= 1) {
    // The lambda keeps the early returns of the macros inside it. Returning straight from
    // copy_folder would skip the rollback below and leave a copy on disk without its row.
    auto stored = [&]() -> Status {
      if (int e = run.at("db-commit")) return fail(point_failure(e));
      if (!replace) {
        VYX_TRY(db::AFolder row, db::insert_folder(new_album_id, final_text));
        (void)row;
      } else {
        VYX_TRY(db::AFolder row, db::AFolder::from_path(new_album_id, final_text));
        VYX_TRY_STATUS(db::replace_folder_rows(row));
      }
      // The row is read back, and a missing one counts as a failure, so the copied folder is
      // removed again.
      VYX_TRY(std::optional<db::AFolder> back, db::load_folder_by_path(final_text));
      if (!back) return failf("Copied folder missing from DB: {}", final_text);
      return ok();
    }();
    if (!stored) {
      if (auto undone = remove_copied_destination(copy); !undone) {
        if (record) record->keep();
        return failf("Error while adding copied folder to DB: {}; rollback also failed: {}", stored.error(),
                     undone.error());
      }
      return failf("Error while adding copied folder to DB: {}", stored.error());
    }
  }
  // From here on recovery finishes the copy instead of undoing it, so the phase has to change
  // before the backup is removed.
  if (record) (void)record->set_phase("committed");
  return commit_transfer(copy, record);
}

Result<std::int64_t> roll_forward_folder_delete(const fs::path& folder) {
  const std::string text = utils::path_text(trimmed(folder));
  // With the folder gone, all rows of the subtree go and their number is answered. While it still
  // stands, just the rows of missing files go and the answer is 0, even if file rows were removed.
  if (!entry_exists(folder)) return db::delete_folder_tree_rows(text);
  VYX_TRY(auto files, db::load_subtree_file_paths(text));
  std::vector<std::int64_t> gone;
  for (const auto& [id, path] : files)
    if (!entry_exists(path)) gone.push_back(id);
  if (!gone.empty()) {
    VYX_TRY_STATUS(db::delete_file_rows(gone));
  }
  return std::int64_t{0};
}

Result<FolderRecovery> recover_folder_operation(const platform::FileSteps& steps, const OpRecord& r) {
  if (!r.folder) return fail("no folder step");
  const RecordedFolder& f = *r.folder;
  // A deletion is rolled forward whatever its phase, because what it has removed cannot be brought
  // back from the record.
  if (r.kind == "folder_delete") {
    VYX_TRY(std::int64_t removed, roll_forward_folder_delete(f.source));
    (void)removed;
    return FolderRecovery{};
  }
  bool done = r.phase == "committed";
  if (!done) {
    // A kill can fall between the commit of the rows and the storing of the phase, so an
    // uncommitted phase is checked against the rows before anything is undone.
    VYX_TRY(done, rows_committed(r));
  }
  if (!done && r.kind == "folder_move" && r.phase == "removing") {
    // The copy was whole and synced when the source began to go: the move is completed.
    if (entry_exists(f.target) && entry_exists(f.source))
      if (auto removed = steps.remove_tree(f.source); !removed) return fail(removed.error().text);
    VYX_TRY_STATUS(folder_move_rows(f));
    done = true;
  }
  if (done) {
    // The process may have been killed after the rows were written but before the thumbnails were
    // moved, so their relocation is run here as well.
    if (r.kind == "folder_move") relocate_thumbnails(f, steps);
    VYX_TRY_STATUS(finish_recorded_steps(steps, r));
    return FolderRecovery{};
  }
  // Reached when neither the phase nor the rows show the operation as done. The first step that
  // cannot be undone ends the recovery with its error.
  for (const auto& s : r.steps) VYX_TRY_STATUS(undo_recorded_step(steps, s));
  return FolderRecovery{true};
}

}  // namespace vyx::fileops
