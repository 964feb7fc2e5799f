// The steps every change to a user's file is made of, and the only code that renames, copies,
// trashes or removes one. Each step either happens whole or leaves the disk as it was, and a
// step that succeeds returns its inverse (`FsUndo`), so that an operation made of several steps
// can take them back in reverse order. No step ever replaces an existing entry.
//
//   rename      renameat2(RENAME_NOREPLACE); link + unlink where the file system lacks the flag
//   move        rename, or across file systems a copy to ".vyx-move-{uuid}" beside the target,
//               fsync, no-replace rename, fsync of the folder, then removal of the source
//   copy_new    a copy to ".vyx-copy-{uuid}" beside the target (mode and times kept), renamed
//               into place without replacing: no partial copy ever has a name the user sees
//   trash       the desktop trash (GIO); no inverse, callers roll it forward
//   remove_tree a removal on folder descriptors that never follows a link (even one swapped in
//               during the walk) and never enters another file system
//   make_dirs   mkdir with parents; the inverse removes the folders it made
//
// Data is flushed only where something is about to go: a copy is synced before the source of a
// move is removed, and `flush_tree` syncs a whole file system once for a tree. Tests hand a
// `FaultPlan` that fails or watches every sub-step.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::platform {

namespace fs = std::filesystem;

// `not_supported`: the file system offers no such step (a trash on a mount without one).
enum class FsErrorKind { exists, not_found, cross_device, no_space, io, permission, not_empty, is_link, cancelled, not_supported, other };

struct FsError {
  FsErrorKind kind = FsErrorKind::other;
  int error_number = 0;  // the errno, 0 when the failure is not the system's
  fs::path path;         // the entry the failing call was about
  std::string text;      // "{strerror} (os error {n})", or the step's own text

  // Lets an FsError flow into Result<T> / VYX_TRY as its text, with its kind's code.
  operator Error() const;
};

FsErrorKind fs_error_kind(int error_number);
FsError fs_error(int error_number, fs::path path);
std::string_view fs_error_kind_name(FsErrorKind kind);
// The error code of a kind: io, not_empty and is_link have none of their own (other).
ErrorCode fs_error_code(FsErrorKind kind);

template <class T>
using FsResult = std::expected<T, FsError>;
using FsStatus = std::expected<void, FsError>;

// The sub-steps a fault plan sees, in the order a step takes them.
enum class FsStep {
  create,       // a new file or staging file is created
  write,        // after half of the bytes of a copy
  sync,         // fsync of a copied file
  rename,       // a no-replace rename
  remove,       // unlink of a file or link (the source of a move, a copy being undone)
  mkdir,
  rmdir,
  trash,
  sync_folder,  // fsync of a folder after a rename into it
};
std::string_view fs_step_name(FsStep step);

struct FaultPlan {
  // Asked before each sub-step; a non-zero errno fails the sub-step as if the system said so.
  std::function<int(FsStep, const fs::path&)> before;
  // Told after each sub-step that succeeded (the crash harness kills the process there).
  std::function<void(FsStep, const fs::path&)> after;
  // Called right before a no-replace rename puts a file at `target`, after every check (a test
  // creates a file there to show that it is never replaced).
  std::function<void(const fs::path& target)> before_publish;
};

// How to take back a step that succeeded.
struct FsUndo {
  enum class Kind { none, rename_back, remove_copy, remove_folders };
  Kind kind = Kind::none;
  fs::path from;  // rename_back: where the entry came from
  fs::path to;    // rename_back: where it is now; remove_copy: the copy
  std::uint64_t size = 0;       // remove_copy: the copy is removed only while its size
  std::int64_t mtime_ns = 0;    // and modification time are still the copy's
  std::vector<fs::path> folders;  // remove_folders: the folders made, outermost first

  static FsUndo renamed(fs::path from, fs::path to) {
    FsUndo u;
    u.kind = Kind::rename_back;
    u.from = std::move(from);
    u.to = std::move(to);
    return u;
  }
  static FsUndo copied(fs::path from, fs::path to, std::uint64_t size, std::int64_t mtime_ns) {
    FsUndo u;
    u.kind = Kind::remove_copy;
    u.from = std::move(from);
    u.to = std::move(to);
    u.size = size;
    u.mtime_ns = mtime_ns;
    return u;
  }
};

// "{tag}" staging name beside `target`: ".vyx-{tag}-{uuid}" (uuid v4, lower case).
fs::path staging_sibling(const fs::path& target, std::string_view tag);
std::string random_uuid_v4();

// How an existing entry at a target of copy_tree is met.
enum class ExistingEntry { fail, keep };

class FileSteps {
 public:
  FileSteps() = default;
  explicit FileSteps(FaultPlan plan) : plan_(std::move(plan)) {}

  const FaultPlan& plan() const { return plan_; }

  // No-replace rename on one file system; EEXIST and EXDEV are failures.
  FsResult<FsUndo> rename(const fs::path& from, const fs::path& to) const;
  // No-replace move of a file or folder; a file crosses file systems through a staged copy at
  // `staging` (a fresh ".vyx-move-{uuid}" beside `to` when empty; a record names it in advance).
  FsResult<FsUndo> move(const fs::path& from, const fs::path& to, const fs::path& staging = {}) const;
  // A copy of a regular file (links followed) at `to`, which must not exist, through `staging`
  // (a fresh ".vyx-copy-{uuid}" when empty; `to` itself when `to` is a hidden temporary name
  // already). `flush` syncs the copy before it gets its name (a removal of the source follows).
  FsResult<FsUndo> copy_new(const fs::path& from, const fs::path& to, bool flush = false,
                            const fs::path& staging = {}) const;
  // The copy of a tree: folders made, files copied as by copy_new, links copied as links; a
  // FIFO, socket or device fails with "Cannot copy special file: {}" before anything of it is
  // made. `existing` = keep leaves entries already at the target as they are (a restore copies
  // only what is missing).
  // `inside_staging`: `to` is a hidden staging folder that gets its name only once it is whole,
  // so its files are written at their own names directly instead of each through a staging name.
  FsStatus copy_tree(const fs::path& from, const fs::path& to, ExistingEntry existing = ExistingEntry::fail,
                     bool inside_staging = false) const;

  // The desktop trash: the entry goes whole into the trash of its own file system (a rename, so
  // a folder goes whole or not at all), without any dialog. GIO's own text on failure, its code
  // as the kind (not_supported: no trash on that mount, cancelled, permission, not_found);
  // "Failed to move path to Trash. The path still exists on disk: {}" when the entry is still
  // there afterwards.
  FsStatus trash(const fs::path& path) const;
  // Unlinks a file or link (never a folder).
  FsStatus remove_file(const fs::path& path) const;
  // Removes a folder with everything in it, or the file or link at `path`.
  FsStatus remove_tree(const fs::path& path) const;
  // Removes an empty folder.
  FsStatus remove_folder(const fs::path& path) const;
  FsResult<FsUndo> make_dirs(const fs::path& path) const;

  // fsync of one file; one syncfs for the file system that holds `path`.
  FsStatus flush_file(const fs::path& path) const;
  FsStatus flush_tree(const fs::path& path) const;

  // Takes a step back. A copy that changed since it was made is kept (kind exists).
  FsStatus undo(const FsUndo& inverse) const;

 private:
  int before(FsStep step, const fs::path& path) const { return plan_.before ? plan_.before(step, path) : 0; }
  void after(FsStep step, const fs::path& path) const {
    if (plan_.after) plan_.after(step, path);
  }
  FsStatus publish(const fs::path& staged, const fs::path& target) const;
  FsResult<FsUndo> copy_staged(const fs::path& from, const fs::path& to, const fs::path& staged, bool flush) const;
  FsStatus remove_at(int dir_fd, const fs::path& dir_path, const char* name, std::uint64_t device) const;
  FsStatus copy_tree_at(const fs::path& from, const fs::path& to, ExistingEntry existing, int depth) const;

  FaultPlan plan_;
};

// The one no-replace rename of the program: 0 or the errno. Our own files (caches, the
// database's storage) use it through move.hpp; user files only through FileSteps.
int rename_noreplace(const fs::path& from, const fs::path& to);

}  // namespace vyx::platform
