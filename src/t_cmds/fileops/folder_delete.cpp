// Folder deletion behind an identity check (see folder_delete.hpp).
#include "t_cmds/fileops/folder_delete.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <memory>

#include "core/diag.hpp"
#include "platform/sys_error.hpp"
#include "t_cmds/fileops/delete_steps.hpp"
#include "t_cmds/fileops/folder_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

namespace {

constexpr std::string_view kChanged = "Deletion target changed; cancel and select the folder again";
// Also compared by text in `delete_folder`, since a throw has no failure kind of its own.
constexpr std::string_view kNotFinished = "Folder trash operation did not finish";

Result<fs::path> canonical_path(const fs::path& p) {
  // With a null buffer realpath allocates the result with malloc, so it must be released with
  // free. It fails when the path does not exist.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(p.c_str(), nullptr), &::free);
  if (!resolved) return fail(platform::last_sys_error().message);
  return fs::path(resolved.get());
}

// Metadata of the entry itself; the OS text when it cannot be read.
Result<struct stat> entry_metadata(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return fail(platform::last_sys_error().message);
  return st;
}

bool has_dot_dot(const fs::path& p) {
  // Whole components are compared: "/p/../a" is caught, while a folder named "..a" is not.
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

// 100-ns units since 1601 of the birth time; none where the file system keeps none.
std::optional<std::int64_t> birth_time(const fs::path& p) {
  struct statx sx {};
  // A successful call may still lack the birth time; the mask tells whether the field was filled.
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return std::nullopt;
  constexpr std::int64_t kEpochDelta = 11'644'473'600;  // seconds from 1601 to 1970
  // The start of 1970 gives 116444736000000000. Nanoseconds are cut to whole units, so 250 ns adds
  // 2.
  return (static_cast<std::int64_t>(sx.stx_btime.tv_sec) + kEpochDelta) * 10'000'000 + sx.stx_btime.tv_nsec / 100;
}

// The folder trash, with a throw counted as a trash that did not finish.
std::expected<void, FolderTrashError> trash_whole_folder(const platform::FileSteps& steps, const fs::path& path) {
  // An exception must not skip the caller's handling of a half-finished trash, so it becomes an
  // ordinary error.
  try {
    return trash_folder(steps, path);
  } catch (...) {
    return std::unexpected(FolderTrashError{FolderTrashFailure::other, std::string(kNotFinished)});
  }
}

Result<std::optional<OperationRecord>> begin_delete_record(const FileOpRun& run, const fs::path& folder) {
  // The folder path is all the record needs: its rows are found from it.
  OpRecord r;
  r.kind = "folder_delete";
  r.library_id = run.library_id;
  r.folder.emplace();
  r.folder->source = folder;
  return run.begin_record(r);
}

}  // namespace

Result<std::int64_t> statfs_type(const fs::path& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return fail(platform::last_sys_error().message);
  return static_cast<std::int64_t>(s.f_type);
}

bool is_network_fs_type(std::int64_t type) {
  constexpr std::array<std::int64_t, 10> kNetwork{
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS (OpenAFS)
      0x6B414653,  // AFS (kAFS)
      0x73757245,  // Coda
  };
  // Where the type field is a signed 32-bit value, CIFS arrives as -11317950. Cutting it to 32
  // unsigned bits gives 4283649346, the value in the table; without this the types with the top
  // bit set would not match.
  const auto t = static_cast<std::int64_t>(static_cast<std::uint32_t>(type));
  for (auto n : kNetwork)
    if (n == t) return true;
  return false;
}

// Decides whether a folder may be deleted at all, without changing anything. It runs when the
// deletion is prepared and again when it is carried out, because the disk and the albums can
// change in between. An error at any step refuses the deletion.
Status check_folder_deletion(const std::string& folder_path, const std::string& library_id) {
  const fs::path folder(folder_path);
  // Checked on the text, before the disk is touched: the same string later selects the rows, so it
  // must name the folder without detours.
  if (!folder.is_absolute() || has_dot_dot(folder)) return fail("Invalid folder deletion path");
  // Reads the entry itself, so a link to a folder is refused as not being a directory.
  VYX_TRY(struct stat st, entry_metadata(folder));
  if (!S_ISDIR(st.st_mode)) return fail("Folder deletion requires a regular directory");
  // Links in the parent folders are resolved here, so the containment checks below compare real
  // locations.
  VYX_TRY(fs::path real, canonical_path(folder));
  VYX_TRY(std::optional<db::AFolder> row, db::load_folder_by_path(folder_path));
  if (!row) return fail("Folder is not in the current library");
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  // Points into `albums`, which must stay unchanged while it is used.
  const db::Album* owner = nullptr;
  for (const auto& a : albums)
    if (a.id && *a.id == row->album_id) owner = &a;
  if (!owner) return fail("Folder has no owning album");
  VYX_TRY(fs::path root, canonical_path(owner->path));
  // With the album at "/p/a", the folder "/p/a/b" passes, while "/p/a" itself and "/p/c" are
  // refused. A link among the parents that leads out of the album is caught too, as both sides are
  // resolved.
  if (utils::path_compare_key(real) == utils::path_compare_key(root) || !path_within(root, real))
    return fail("Cannot delete an album root or a folder outside its album");
  // Every album counts, not just the owner, since another album may have its root deeper in this
  // tree. Album paths are compared as stored, so both the given and the resolved spelling of the
  // folder are tried.
  for (const auto& a : albums)
    if (!a.path.empty() && (path_within(folder, a.path) || path_within(real, a.path)))
      return fail("Cannot delete a directory containing an album root");
  VYX_TRY(std::string db_file, db::db_path_for_library(library_id));
  // The database file has to exist for this to succeed; if it cannot be resolved, the deletion is
  // refused.
  VYX_TRY(fs::path real_db, canonical_path(db_file));
  if (path_within(real, real_db)) return fail("Cannot delete a directory containing the library database");
  return ok();
}

// Builds the text that stands for one particular folder, such as "/p/a:2049:77:Some(5)" or
// "/p/a:2049:77:None". Device and inode tell it from another folder put at the same path, and the
// birth time helps where an inode number is used again.
Result<std::string> identify_deletion_target(const std::string& folder_path) {
  VYX_TRY(fs::path real, canonical_path(folder_path));
  VYX_TRY(struct stat st, entry_metadata(real));
  if (!S_ISDIR(st.st_mode)) return fail("Folder deletion requires a regular directory");
  const auto identity = utils::query_file_identity(real);
  if (!identity) return fail("Cannot identify deletion target");
  const auto born = birth_time(real);
  return fmt::format("{}:{}:{}:{}", utils::path_text(real), identity->device, identity->inode,
                     born ? fmt::format("Some({})", *born) : std::string("None"));
}

Status check_deletion_target_unchanged(const std::string& folder_path, const std::string& expected) {
  // A folder that can no longer be identified returns that error rather than the text about a
  // changed target.
  VYX_TRY(std::string now, identify_deletion_target(folder_path));
  if (now != expected) return fail(std::string(kChanged));
  return ok();
}

Result<std::string> prepare_folder_delete(const std::string& folder_path, const std::string& library_id) {
  // The checks come first, so an identity is handed out only for a folder that may be deleted. The
  // caller passes it back as `expected`.
  VYX_TRY_STATUS(check_folder_deletion(folder_path, library_id));
  return identify_deletion_target(folder_path);
}

// Trashes the folder, then removes its rows. Refusals before the trash step are errors; a trash
// that fails or leaves the folder in place is a normal answer carrying a message, so the caller
// can go on from it. Rows that cannot be removed are an error again, with the record kept.
Result<FolderTrashResult> delete_folder(const FileOpRun& run, const std::string& folder_path,
                                        const std::string& library_id, const std::string& expected,
                                        const FsTypeProbe& fs_type) {
  VYX_TRY_STATUS(check_folder_deletion(folder_path, library_id));
  VYX_TRY_STATUS(check_deletion_target_unchanged(folder_path, expected));
  VYX_TRY(std::int64_t type, fs_type(folder_path));
  // Answered before a record is begun or the disk is touched, with permanent deletion offered
  // instead.
  if (is_network_fs_type(type))
    return FolderTrashResult{0, true, false, "This network location does not support the trash"};

  // Must come before the trash step: if the process dies between the trash and the rows, the
  // record is what the next start works from.
  VYX_TRY(std::optional<OperationRecord> record, begin_delete_record(run, folder_path));
  auto trashed = trash_whole_folder(run.steps, folder_path);
  // Looked up whatever the trash answered, since success alone does not show that the folder is
  // gone.
  const bool still_there = utils::path_entry_exists(folder_path);
  if (trashed && still_there) {
    // Reported done, yet the folder is there (redirected, or put back at once).
    const std::string message = fmt::format("Uncertain folder trash result: {}: {}", folder_path,
                                            "The folder still exists after the trash operation");
    diag::err("{}", message);
    (void)roll_forward_folder_delete(folder_path);
    return FolderTrashResult{0, false, true, message};
  }
  if (!trashed) {
    const std::string& why = trashed.error().text;
    diag::err("Failed to move folder to trash: {}: {}", folder_path, why);
    // Part of the tree may be gone (a trash that copies across file systems).
    (void)roll_forward_folder_delete(folder_path);
    // A refusal for permission or a cancellation does not lead to an offer of permanent deletion.
    bool can = trashed.error().kind == FolderTrashFailure::not_supported || why == kNotFinished;
    // Offered only for the very folder that was checked and confirmed.
    if (can)
      can = check_folder_deletion(folder_path, library_id) && utils::path_entry_exists(folder_path) &&
            ::access(folder_path.c_str(), R_OK | X_OK) == 0 && check_deletion_target_unchanged(folder_path, expected);
    return FolderTrashResult{0, can, true, why};
  }
  // The folder is in the trash: when its rows cannot go now, the next start removes them.
  if (int e = run.at("db-commit")) {
    if (record) record->keep();
    return failf("Error while deleting folder from DB: {}", platform::sys_error(e).message);
  }
  // Only reached once nothing is left at the path, so no rows are dropped for a folder still
  // there.
  auto removed = db::delete_folder_tree_rows(folder_path);
  if (!removed) {
    if (record) record->keep();
    return failf("Error while deleting folder from DB: {}", removed.error());
  }
  return FolderTrashResult{static_cast<std::uint64_t>(*removed), false, false, std::nullopt};
}

// Removes the tree for good, after the same two checks as the trash. The file system type is not
// asked for, so this also serves the network mounts that `delete_folder` turns away.
Result<std::uint64_t> delete_folder_permanently(const FileOpRun& run, const std::string& folder_path,
                                                const std::string& library_id, const std::string& expected) {
  VYX_TRY_STATUS(check_folder_deletion(folder_path, library_id));
  VYX_TRY_STATUS(check_deletion_target_unchanged(folder_path, expected));
  // Read once more right before the removal, because the entry may have changed since the checks.
  struct stat st {};
  if (::lstat(folder_path.c_str(), &st) != 0)
    return failf("Failed to read metadata before permanent delete: {} ({})", folder_path,
                 platform::last_sys_error().message);
  if (!S_ISDIR(st.st_mode)) return failf("Permanent folder delete only supports directories, not files: {}", folder_path);

  VYX_TRY(std::optional<OperationRecord> record, begin_delete_record(run, folder_path));
  // A tree removal can stop halfway, with some files gone and others left. The call still fails
  // after the rows are brought into line, and the record stays only if that did not work.
  if (auto removed = run.steps.remove_tree(folder_path); !removed) {
    // What went is gone for good: its rows follow it, the rest stays listed.
    if (auto rows = roll_forward_folder_delete(folder_path); !rows && record) record->keep();
    return failf("Failed to permanently delete folder: {} ({})", folder_path, removed.error().text);
  }
  if (utils::path_entry_exists(folder_path))
    return failf("Failed to permanently delete folder. The path still exists on disk: {}", folder_path);
  // The files cannot come back at this point, so a failure keeps the record instead of undoing
  // anything.
  if (int e = run.at("db-commit")) {
    if (record) record->keep();
    return failf("Error while deleting folder from DB: {}", platform::sys_error(e).message);
  }
  auto removed = db::delete_folder_tree_rows(folder_path);
  if (!removed) {
    if (record) record->keep();  // the next start removes the rows of the folder that is gone
    return failf("Error while deleting folder from DB: {}", removed.error());
  }
  return static_cast<std::uint64_t>(*removed);
}

}  // namespace vyx::fileops
