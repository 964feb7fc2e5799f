/*
 * Copies or moves a file or folder tree so that the destination appears by rename with its content
 * complete, and keeps what is needed to reverse that. A transfer runs its checks, fills a staging
 * name, lets stage_with_backup set an old destination aside and place the new one, and returns an
 * open TransferRecord. The caller commits through cleanup_transfer_backup or undoes through
 * remove_copied_destination or restore_transfer_source; each closes the record, and one still open
 * is undone by its destructor. Undoing clears the destination before the backup returns, because
 * the renames refuse an occupied name.
 */
#include "t_cmds/fileops/transfer.hpp"

#include <sys/stat.h>

#include <new>
#include <utility>

#include "core/diag.hpp"
#include "platform/fd.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

namespace {

// Uses lstat, so a symbolic link counts as an entry even when its target is gone.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A link to a folder is not a folder here: it takes the single-file route and its target tree is
// never walked.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A staged copy keeps its source's size and modification time.
bool same_file_content(const fs::path& copy, const fs::path& source) {
  struct stat a {}, b {};
  return ::lstat(copy.c_str(), &a) == 0 && ::lstat(source.c_str(), &b) == 0 && S_ISREG(a.st_mode) &&
         S_ISREG(b.st_mode) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Removes a staged file or tree that never got its final name; its error helps nobody.
void discard_staged(const platform::FileSteps& steps, const fs::path& staged) {
  if (entry_exists(staged)) (void)steps.remove_tree(staged);
}

// A staged copy of a file or a whole tree at `staged`; `flush` when its source is to go.
platform::FsResult<platform::FsUndo> copy_to_staging(const platform::FileSteps& steps, const fs::path& source,
                                                     const fs::path& staged, bool flush) {
  // A tree is copied and flushed in two steps, and a failure in either removes the partial tree; a
  // single file does both inside copy_new.
  if (is_folder(source)) {
    if (auto s = steps.copy_tree(source, staged); !s) {
      discard_staged(steps, staged);
      return std::unexpected(s.error());
    }
    if (flush)
      if (auto s = steps.flush_tree(staged); !s) {
        discard_staged(steps, staged);
        return std::unexpected(s.error());
      }
    // A tree has no undo step of its own: remove_copied_destination tests for a folder first and
    // removes the tree without consulting it.
    return platform::FsUndo{};
  }
  return steps.copy_new(source, staged, flush, staged);
}

}  // namespace

// The tag affects only the staging name; the backup name always uses "backup".
TransferNames plan_transfer_names(const fs::path& destination, std::string_view tag) {
  return {platform::staging_sibling(destination, tag), platform::staging_sibling(destination, "backup")};
}

// The text is built from the member, not the parameter, which has been moved from by then; this
// relies on destination_ being declared before destination_text_.
TransferRecord::TransferRecord(const platform::FileSteps& steps, Kind kind, fs::path source, fs::path destination,
                               std::optional<fs::path> backup, platform::FsUndo undo)
    : steps_(steps),
      kind_(kind),
      source_(std::move(source)),
      destination_(std::move(destination)),
      destination_text_(utils::path_text(destination_)),
      backup_(std::move(backup)),
      undo_(std::move(undo)),
      open_(true) {}

TransferRecord::~TransferRecord() {
  if (!open_) return;
  // Dropped without a commit: the transfer did not happen.
  Status undone = kind_ == Kind::copy ? remove_copied_destination(*this) : restore_transfer_source(*this, source_);
  if (!undone) diag::err("{}", undone.error());
}

// Ownership of the undo passes to the new record: the old one is left closed, so its destructor
// touches no files.
TransferRecord::TransferRecord(TransferRecord&& other) noexcept
    : steps_(std::move(other.steps_)),
      kind_(other.kind_),
      source_(std::move(other.source_)),
      destination_(std::move(other.destination_)),
      destination_text_(std::move(other.destination_text_)),
      backup_(std::move(other.backup_)),
      undo_(std::move(other.undo_)),
      open_(std::exchange(other.open_, false)) {}

TransferRecord& TransferRecord::operator=(TransferRecord&& other) noexcept {
  if (this != &other) {
    // Destroying the old value first undoes its transfer if it was still open, so assigning over
    // an uncommitted record reverts that transfer. The self-assignment test keeps a record from
    // undoing itself here.
    this->~TransferRecord();
    new (this) TransferRecord(std::move(other));
  }
  return *this;
}

bool is_replace_conflict_policy(std::string_view policy) { return policy == "replace"; }

platform::FsResult<std::optional<fs::path>> stage_with_backup(const platform::FileSteps& steps, const fs::path& staged,
                                                              const fs::path& final_path, const fs::path& backup,
                                                              bool replace) {
  // Stays empty unless an old destination was really set aside, which is how callers learn whether
  // there is a backup to remove or restore.
  std::optional<fs::path> kept;
  if (replace && entry_exists(final_path)) {
    fs::path aside = backup.empty() ? platform::staging_sibling(final_path, "backup") : backup;
    if (auto r = steps.rename(final_path, aside); !r) return std::unexpected(r.error());
    kept = aside;
  }
  // No-replace: a file that appears at the final name after the backup was made is never
  // replaced; the step fails and the backup goes back.
  if (auto r = steps.rename(staged, final_path); !r) {
    if (kept) (void)steps.rename(*kept, final_path);
    return std::unexpected(r.error());
  }
  return kept;
}

Result<TransferRecord> copy_file_staged(const platform::FileSteps& steps, const fs::path& source,
                                        const fs::path& destination, bool replace, const TransferNames& names) {
  // With replace, a destination that is the source would be set aside as the backup and deleted on
  // commit, so it is refused. Without replace that case needs no test of its own, since the source
  // already exists at that name.
  if (replace) {
    if (utils::paths_equal_canonical(source, destination)) return fail("Cannot replace a file with itself");
  } else if (entry_exists(destination)) {
    return failf("Destination file already exists: {}", utils::path_text(destination));
  }
  const fs::path staged = names.staging.empty() ? platform::staging_sibling(destination, "copy") : names.staging;
  if (auto online = utils::ensure_not_online_only(source); !online) return failf("Failed to copy file: {}", online.error());
  // Not flushed, because the source stays; if a backup exists, cleanup_transfer_backup flushes the
  // copy before deleting it.
  auto copied = copy_to_staging(steps, source, staged, false);
  if (!copied) return failf("Failed to copy file: {}", copied.error().text);
  auto placed = stage_with_backup(steps, staged, destination, names.backup, replace);
  if (!placed) {
    // The placing step failed, so the content still sits under its staging name and would be left
    // there.
    discard_staged(steps, staged);
    return failf("Failed to finalize file copy: {}", placed.error().text);
  }
  // The undo step was made for the staging name, which the rename has just vacated; it must point
  // at the destination to remove the right file.
  platform::FsUndo undo = *copied;
  undo.to = destination;
  diag::err("File copied successfully: {}", utils::path_text(destination));
  return TransferRecord(steps, TransferRecord::Kind::copy, source, destination, *placed, std::move(undo));
}

// Tries a direct rename when the destination is free, and otherwise copies to staging, places the
// copy and removes the source. Replacing an existing destination takes the second route even
// within one file system.
Result<TransferRecord> move_file_staged(const platform::FileSteps& steps, const fs::path& source,
                                        const fs::path& destination, bool replace, const TransferNames& names) {
  if (utils::paths_equal_canonical(source, destination)) return fail("Source and destination are the same file");
  const bool exists = entry_exists(destination);
  if (exists && !replace) return failf("Destination file already exists: {}", utils::path_text(destination));
  // Any rename failure except an occupied name, such as a move across file systems, falls through
  // to the staged copy below.
  if (!exists) {
    auto renamed = steps.rename(source, destination);
    if (renamed) {
      diag::err("File moved successfully: {}", utils::path_text(destination));
      return TransferRecord(steps, TransferRecord::Kind::move, source, destination, std::nullopt, *renamed);
    }
    // Someone created the destination since the check: it stays theirs.
    if (renamed.error().kind == platform::FsErrorKind::exists)
      return failf("Destination file already exists: {}", utils::path_text(destination));
  }
  const fs::path staged = names.staging.empty() ? platform::staging_sibling(destination, "move") : names.staging;
  if (auto online = utils::ensure_not_online_only(source); !online)
    return failf("Failed to stage file move: {}", online.error());
  // Flushed: the source is removed once the copy has its name.
  auto copied = copy_to_staging(steps, source, staged, true);
  if (!copied) return failf("Failed to stage file move: {}", copied.error().text);
  auto placed = stage_with_backup(steps, staged, destination, names.backup, replace);
  if (!placed) {
    discard_staged(steps, staged);
    return failf("Failed to finalize file move: {}", placed.error().text);
  }
  (void)platform::sync_parent_dir(destination);
  // Made before the source is touched, so that from here on a failure has a record to undo with.
  TransferRecord record(steps, TransferRecord::Kind::move, source, destination, *placed,
                        platform::FsUndo::renamed(source, destination));
  auto removed = is_folder(source) ? steps.remove_tree(source) : steps.remove_file(source);
  if (!removed) {
    // A file whose removal failed is still at its source, so the rename back is refused and the
    // matching copy is deleted instead. The call closes the record, so the destructor does not
    // undo a second time.
    auto undone = restore_transfer_source(record, source);
    if (undone) return failf("File source cleanup failed; move was rolled back: {}", removed.error().text);
    return failf("File source cleanup failed: {}; rollback also failed: {}", removed.error().text, undone.error());
  }
  diag::err("File moved successfully: {}", utils::path_text(destination));
  return record;
}

// Returns the destination text whether or not the backup could be removed; a record without a
// backup, or already closed, skips straight to that.
std::string cleanup_transfer_backup(TransferRecord& record) {
  const platform::FileSteps& steps = record.steps();
  if (record.open() && record.backup()) {
    const fs::path& backup = *record.backup();
    // The previous destination is the only other copy: the new one is on disk before it goes.
    auto flushed = is_folder(record.destination_path()) ? steps.flush_tree(record.destination_path())
                                                        : steps.flush_file(record.destination_path());
    // A failed flush is turned into a failed removal, so the backup stays on disk and the same
    // message reports both cases.
    auto removed = flushed ? steps.remove_tree(backup) : platform::FsStatus(std::unexpected(flushed.error()));
    if (!removed)
      diag::err("Transfer completed but backup cleanup failed for '{}': {}", utils::path_text(backup),
                removed.error().text);
  }
  // Closed even when the cleanup failed: the transfer stands, and the destructor must not reverse
  // it.
  record.close();
  return record.destination();
}

// Needs final_path to be vacant, since the rename does not replace; both undo functions clear the
// destination before calling it. Without a backup there is nothing to do and it succeeds.
Status restore_previous_destination(TransferRecord& record, const fs::path& final_path) {
  if (!record.backup()) return ok();
  if (auto r = record.steps().rename(*record.backup(), final_path); !r)
    return failf("Failed to restore previous destination '{}' from '{}': {}", utils::path_text(final_path),
                 utils::path_text(*record.backup()), r.error().text);
  return ok();
}

Status remove_copied_destination(TransferRecord& record) {
  const platform::FileSteps& steps = record.steps();
  const fs::path& destination = record.destination_path();
  // Closed before the first step, so a failed undo is reported once and not attempted again by the
  // destructor.
  record.close();
  platform::FsStatus removed;
  // If nothing is at the destination any more, no branch needs to remove anything, the status
  // stays successful and the backup is still put back.
  if (is_folder(destination)) removed = steps.remove_tree(destination);
  else if (record.undo_step().kind == platform::FsUndo::Kind::remove_copy) removed = steps.undo(record.undo_step());
  else if (entry_exists(destination)) removed = steps.remove_file(destination);
  // Returns before the backup is touched: the destination is still occupied, and the backup keeps
  // its own name.
  if (!removed) return failf("Failed to remove copied destination: {}", removed.error().text);
  return restore_previous_destination(record, destination);
}

// Moves the content back by rename where possible. When that is refused, because the source or
// part of it still exists or lies on another file system, it restores by copying and then removes
// the destination.
Status restore_transfer_source(TransferRecord& record, const fs::path& source) {
  const platform::FileSteps& steps = record.steps();
  const fs::path& moved = record.destination_path();
  record.close();
  if (auto back = steps.rename(moved, source); !back) {
    if (is_folder(moved)) {
      // A folder whose removal stopped half way: only what is missing comes back.
      if (auto copied = steps.copy_tree(moved, source, platform::ExistingEntry::keep); !copied)
        return failf("Failed to restore source folder '{}' from '{}': {}", utils::path_text(source),
                     utils::path_text(moved), copied.error().text);
      // Reached only after the copy back succeeded, so the destination tree is not deleted while
      // the source is still incomplete.
      if (auto removed = steps.remove_tree(moved); !removed)
        return failf("Failed to clean rollback source folder: {}", removed.error().text);
    } else if (same_file_content(moved, source)) {
      // The source was never removed (its removal is what failed): only the copy goes.
      if (auto removed = steps.remove_file(moved); !removed)
        return failf("Failed to clean rollback source file: {}", removed.error().text);
    } else {
      // Flushed, because the file it is copied from is deleted next.
      if (auto copied = steps.copy_new(moved, source, true); !copied)
        return failf("Failed to restore source file '{}' from '{}': {}", utils::path_text(source),
                     utils::path_text(moved), copied.error().text);
      if (auto removed = steps.remove_file(moved); !removed)
        return failf("Failed to clean rollback source file: {}", removed.error().text);
    }
  }
  // The destination is vacant on each path that gets here, so the backup can take its name again.
  return restore_previous_destination(record, moved);
}

// The records in the result are still open: the caller has to commit each one, because dropping
// the result moves the group back.
Result<GroupMoveResult> move_file_group_files(const platform::FileSteps& steps, const fs::path& main_source,
                                              const fs::path& main_destination,
                                              const std::vector<CompanionMove>& companions, bool replace,
                                              const TransferNames& main_names) {
  GroupMoveResult result;
  for (const auto& c : companions) {
    auto moved = move_file_staged(steps, c.source, c.target, replace, c.names);
    if (!moved) {
      // The companion that failed has already cleaned up after itself; only the ones moved before
      // it are in the list.
      rollback_group_moves(result.companions);
      return fail(moved.error());
    }
    result.companions.push_back(GroupMoveRecord{c.library_id, utils::path_text(c.source), std::move(*moved)});
  }
  // The main file goes last, so its failure leaves only companions to put back.
  auto main = move_file_staged(steps, main_source, main_destination, replace, main_names);
  if (!main) {
    rollback_group_moves(result.companions);
    return fail(main.error());
  }
  result.main = std::move(*main);
  return result;
}

// Takes the source from the inner record, because the outer one holds it as text in which invalid
// characters were replaced. One failure does not stop the remaining records.
void rollback_group_moves(std::vector<GroupMoveRecord>& records) {
  for (auto& r : records)
    if (r.record.open()) (void)restore_transfer_source(r.record, r.record.source());
}

void rollback_sidecar_copy(std::vector<TransferRecord>& records) {
  // Newest first: if two copies replaced the same destination, the second one's backup is the
  // first copy, so the second must be undone before the first.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!it->open()) continue;
    if (auto s = remove_copied_destination(*it); !s) diag::err("Failed to rollback copied sidecar: {}", s.error());
  }
}

Status copy_dir_recursive(const platform::FileSteps& steps, const fs::path& source, const fs::path& destination) {
  if (auto s = steps.copy_tree(source, destination, platform::ExistingEntry::fail, true); !s) return fail(s.error());
  return ok();
}

}  // namespace vyx::fileops
