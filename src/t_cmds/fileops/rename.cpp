/*
 * Renames one library file on disk and in the database, together with its companions, Apple
 * sidecars and XMP sidecars, so that the group keeps a shared stem. `rename_file` first plans all
 * names and checks them, then has the operation record written, and only then changes the disk:
 * XMP sidecars, companions, the file itself, and last the rows. The small rename helpers serve
 * both directions, since an undo is the same call with source and target swapped. A failure after
 * the first companion has moved runs the journal of finished renames backwards. The record stays
 * on disk when such an undo does not complete, so that the next start can finish it.
 */
#include "t_cmds/fileops/rename.hpp"

#include <sys/stat.h>

#include <set>

#include "core/diag.hpp"
#include "platform/sys_error.hpp"
#include "t_cmds/fileops/companions.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::fileops {

namespace {

// Uses lstat, so a symbolic link counts as an entry even when what it points to is gone. Any lstat
// failure reads as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::string> valid_text(const std::optional<std::string>& s) {
  if (s && utils::is_valid_utf8(*s)) return s;
  return std::nullopt;
}

}  // namespace

// Each companion stays in its own folder and keeps its extension; only the stem changes. With the
// new name "B.jpg", a companion "A.mov" becomes "B.mov". An empty stem or one that is not valid
// UTF-8 is an error for the whole rename.
Result<std::vector<CompanionRename>> plan_companion_renames(const fs::path& main, const std::string& new_name,
                                                            const std::vector<db::AFile>& companions,
                                                            const std::vector<fs::path>& apple_sidecars) {
  const std::string new_stem = utils::split_name(fs::path(new_name)).stem;
  if (new_stem.empty() || !utils::is_valid_utf8(new_stem)) return failf("Invalid new file name: {}", new_name);
  std::vector<CompanionRename> out;
  std::set<std::string> keys;
  auto add = [&](std::optional<std::int64_t> id, const fs::path& old_path, const fs::path& target) {
    if (target == old_path) return;
    // Companions are added before the Apple sidecars, so when both lead to one target the entry
    // with a row is kept. The one dropped here keeps its old name on disk.
    if (!keys.insert(ascii_path_key(target)).second) return;  // the first entry wins
    out.push_back(CompanionRename{id, old_path, target, utils::path_text(target.filename())});
  };
  for (const auto& c : companions) {
    if (!c.file_path) continue;
    const fs::path path = *c.file_path;
    if (!path.has_parent_path()) continue;
    const auto ext = valid_text(utils::split_name(path).extension);
    // Without a readable extension no new name can be formed, so this companion is left out of the
    // plan.
    if (!ext || ext->empty()) continue;
    add(c.id, path, path.parent_path() / (new_stem + "." + *ext));
  }
  if (main.has_parent_path())
    for (const auto& sidecar : apple_sidecars) {
      auto name = sidecar_target_name(main, sidecar, new_name, new_stem);
      if (name) add(std::nullopt, sidecar, main.parent_path() / *name);
    }
  return out;
}

// The temporary name lies in the file's own folder, so both halves of the rename stay within one
// directory, and the fresh UUID keeps operations from meeting on it.
fs::path rename_temp_path(const fs::path& folder) {
  return (folder.empty() ? fs::path(".") : folder) / (".vyx-rename-" + utils::new_uuid_v4() + ".tmp");
}

// A target that is the same entry as `self` (equal device and inode) is not taken. On a volume
// that ignores case, "a.jpg" to "A.jpg" finds the file itself and may go on. If `self` is gone, an
// existing target must be something else.
bool rename_target_taken(const fs::path& target, const fs::path& self) {
  struct stat t {}, s {};
  if (::lstat(target.c_str(), &t) != 0) return false;
  if (::lstat(self.c_str(), &s) != 0) return true;
  return t.st_dev != s.st_dev || t.st_ino != s.st_ino;
}

// An empty `temp` means one direct rename. Otherwise the file goes by way of `temp`, and when the
// second half fails the caller gets that error, whatever came of the way back.
platform::FsStatus rename_through(const platform::FileSteps& steps, const fs::path& from, const fs::path& to,
                                  const fs::path& temp) {
  if (temp.empty()) {
    if (auto r = steps.rename(from, to); !r) return std::unexpected(r.error());
    return {};
  }
  if (auto r = steps.rename(from, temp); !r) return std::unexpected(r.error());
  if (auto r = steps.rename(temp, to); !r) {
    (void)steps.rename(temp, from);  // back where it was; the record covers a failure here
    return std::unexpected(r.error());
  }
  return {};
}

// Goes from the newest rename to the oldest and carries on past a failure, so that one stuck file
// does not hold back the others. The journal is empty afterwards; false means at least one file
// was not put back.
bool rollback_sidecar_rename(const platform::FileSteps& steps, CompanionRenameJournal& journal) {
  bool all = true;
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if (auto r = rename_through(steps, it->to, it->from, it->temp); !r) {
      diag::err("Failed to rollback sidecar rename '{}' to '{}': {}", utils::path_text(it->to),
                utils::path_text(it->from), r.error().text);
      all = false;
    }
  journal.clear();
  return all;
}

// There are three outcomes: an error when a lookup, the plan, the record or the XMP step fails, an
// empty answer when the rename is refused or was undone, and the new path on success.
Result<std::optional<std::string>> rename_file(std::int64_t file_id, const fs::path& file_path,
                                               const std::string& new_name, const FileOpRun& run) {
  using Answer = std::optional<std::string>;
  const platform::FileSteps& steps = run.steps;
  const std::string shown = utils::path_text(file_path);

  // The row must still be the file the interface listed.
  VYX_TRY(std::optional<db::AFile> row, db::load_file(file_id));
  if (!row) return failf("File is not in the library: {}", shown);
  if (!row->file_path || fs::path(*row->file_path) != file_path)
    return failf("File moved or renamed since it was listed: {}", shown);

  // 1-3. Companions, Apple sidecars, their new names.
  VYX_TRY(std::vector<db::AFile> companions, db::load_companion_files(file_id, true));
  const std::vector<fs::path> sidecars = apple_sidecar_paths(file_path);
  VYX_TRY(std::vector<CompanionRename> plan, plan_companion_renames(file_path, new_name, companions, sidecars));

  // 4-5. Nothing is touched unless every target is free.
  const fs::path folder = file_path.has_parent_path() ? file_path.parent_path() : fs::path(".");
  const fs::path target = folder / new_name;
  if (rename_target_taken(target, file_path)) {
    diag::err("Target file already exists: {}", utils::path_text(target));
    return Answer();
  }
  for (const auto& c : plan) {
    if (!exists_no_follow(c.old_path)) {
      diag::err("Sidecar file does not exist: {}", utils::path_text(c.old_path));
      return Answer();
    }
    if (rename_target_taken(c.new_path, c.old_path)) {
      diag::err("Target sidecar already exists: {}", utils::path_text(c.new_path));
      return Answer();
    }
  }

  // The names every step will use, fixed before the first one: a target that is the file
  // itself under another spelling is reached through a temporary name.
  auto temp_for = [](const fs::path& from, const fs::path& to) {
    // After the checks above, an existing target can only be the entry itself. A free target gets
    // an empty path, which `rename_through` takes as a direct rename.
    return from != to && exists_no_follow(to) ? rename_temp_path(from.parent_path()) : fs::path();
  };
  // False when the file already has the new name on disk; its companions and the rows are still
  // brought into line.
  const bool main_moves = target != file_path;
  const fs::path main_temp = main_moves ? temp_for(file_path, target) : fs::path();
  std::vector<fs::path> companion_temps;
  for (const auto& c : plan) companion_temps.push_back(temp_for(c.old_path, c.new_path));

  // Rows before and after, and the previous-name map to restore them.
  std::vector<db::RenameEntry> updates{{file_id, new_name, utils::pinyin_sort_key(utils::unicode_lower(new_name))}};
  std::vector<db::RenameEntry> previous{{file_id, row->name, row->name_pinyin}};
  OpRecord rec;
  rec.kind = "rename";
  rec.library_id = run.library_id;
  // Only a row whose name changes is recorded: with equal places before and after, recovery could
  // not tell from it whether the transaction committed.
  if (row->name != new_name) rec.rows.push_back({file_id, {row->folder_id, row->name}, {row->folder_id, new_name}});
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& c = plan[i];
    rec.steps.push_back(planned_step(RecordedStep::Op::move, c.old_path, c.new_path, companion_temps[i], {}));
    // An Apple sidecar has a disk step but no row to update.
    if (!c.file_id) continue;
    updates.push_back({*c.file_id, c.new_name, utils::pinyin_sort_key(utils::unicode_lower(c.new_name))});
    for (const auto& f : companions)
      if (f.id == c.file_id) {
        previous.push_back({*c.file_id, f.name, f.name_pinyin});
        if (f.name != c.new_name) rec.rows.push_back({*c.file_id, {f.folder_id, f.name}, {f.folder_id, c.new_name}});
      }
  }
  // The main file comes last, matching the order in which the steps are taken below.
  if (main_moves) rec.steps.push_back(planned_step(RecordedStep::Op::move, file_path, target, main_temp, {}));

  VYX_TRY(std::optional<OperationRecord> record, run.begin_record(rec));

  // 6. XMP sidecars, staged and undoable until the end.
  std::vector<MediaTransfer> transfers;
  if (main_moves) transfers.emplace_back(file_path, target);
  for (const auto& c : plan) transfers.emplace_back(c.old_path, c.new_path);
  DirIndexCache cache;
  VYX_TRY(XmpTransfer xmp, transfer_xmp_sidecars(transfers, cache, false, true, run.recorded_xmp(record)));

  // An undo that fails leaves the record for the next start, which finishes it.
  bool undo_complete = true;
  CompanionRenameJournal done;
  // Companions go back before the XMP sidecars. `keep` stops the record's destructor from removing
  // it.
  auto undo_companions = [&] {
    if (!rollback_sidecar_rename(steps, done)) undo_complete = false;
    xmp.rollback();
    if (!undo_complete && record) record->keep();
  };

  // 9. Companions first.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& c = plan[i];
    if (auto r = rename_through(steps, c.old_path, c.new_path, companion_temps[i]); !r) {
      diag::err("Failed to rename sidecar '{}' to '{}': {}", utils::path_text(c.old_path), utils::path_text(c.new_path),
                r.error().text);
      undo_companions();
      return Answer();
    }
    // Entered only after success, so the rollback covers just the companions that reached their
    // new names.
    done.push_back({c.old_path, c.new_path, companion_temps[i]});
  }

  // 10-11. The file itself.
  if (!exists_no_follow(file_path)) {
    diag::err("File does not exist: {}", shown);
    undo_companions();
    return Answer();
  }
  // Checked again because a companion renamed just now, or another program, may have taken the
  // name since the first check.
  if (rename_target_taken(target, file_path)) {
    diag::err("Target file already exists: {}", utils::path_text(target));
    undo_companions();
    return Answer();
  }
  if (main_moves)
    if (auto r = rename_through(steps, file_path, target, main_temp); !r) {
      diag::err("Failed to rename file '{}': {}", shown, r.error().text);
      undo_companions();
      return Answer();
    }
  diag::out("File renamed successfully: {}", utils::path_text(target));

  // 12-13. The rows, in one transaction.
  Result<std::int64_t> updated = fail("");
  // A nonzero number from `run.at` counts as a failed commit: the rows are not touched and the
  // same undo follows.
  if (int e = run.at("db-commit")) updated = fail(platform::sys_error(e).message);
  else updated = db::rename_file_row(updates);
  if (!updated) {
    diag::err("Error while renaming file group in DB: {}", updated.error());
    // Undoes the steps newest first, the main file ahead of its companions. It reuses `main_temp`,
    // since a change of spelling needs the detour on the way back too.
    if (main_moves)
      if (auto r = rename_through(steps, target, file_path, main_temp); !r) {
        diag::err("Failed to rollback primary rename '{}' to '{}': {}", utils::path_text(target), shown, r.error().text);
        undo_complete = false;
      }
    if (!rollback_sidecar_rename(steps, done)) undo_complete = false;
    // Puts back the old names with their sort keys. A failure here is only logged; whether the
    // record is kept depends on the disk renames.
    if (auto r = db::rename_file_row(previous); !r) diag::err("Failed to rollback file names in DB: {}", r.error());
    xmp.rollback();
    if (!undo_complete && record) record->keep();
    return Answer();
  }

  // 14. Done: the record says so before the sidecars' sources go.
  if (record) {
    // A record that cannot be marked is left in place, and the rename still counts as done.
    if (run.at("record") || !record->set_phase("committed")) record->keep();  // the rows tell the next start
  }
  // The record is still on disk here and goes when `record` leaves scope. A process killed during
  // this call therefore leaves a committed record, which recovery finishes instead of undoing.
  xmp.commit(cache);
  return Answer(utils::path_text(target));
}

}  // namespace vyx::fileops
