// The two ends of every deletion of a media file or sidecar, on the trash and remove steps of
// the file steps: `move_to_trash` and `delete_file_permanently_checked`. Both fail when an entry
// (a dangling link included) is still at the path afterwards, even after the system said it
// went. An operation picks one of them from the user's choice and applies it to the media file,
// its paired files and its sidecars alike (`DeletePrimitive`). Callable from any thread; no
// dialog is ever shown.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// "Path does not exist: {}" when no entry is there; GIO's own text when the trash refuses (a
// mount without a trash, for example); "Failed to move path to Trash. The path still exists on
// disk: {}" when the entry survived.
Status move_to_trash(const platform::FileSteps& steps, const fs::path& path);

// Removes one file or link (a link as a link, never its target); a real folder is refused
// ("Permanent delete only supports files, not directories: {}"). Other texts: "Failed to read
// metadata before permanent delete: {} ({})", "Failed to permanently delete file: {} ({})",
// "Failed to permanently delete file. The path still exists on disk: {}".
Status delete_file_permanently_checked(const platform::FileSteps& steps, const fs::path& path);

// The primitive of one operation.
struct DeletePrimitive {
  const platform::FileSteps& steps;
  bool permanently = false;
  Status operator()(const fs::path& path) const {
    return permanently ? delete_file_permanently_checked(steps, path) : move_to_trash(steps, path);
  }
};

// A folder sent whole to the trash of its file system (a rename there: whole or not at all),
// for the folder deletion. The kind lets the caller offer permanent deletion where the mount
// has no trash.
enum class FolderTrashFailure { not_supported, cancelled, permission, other };
struct FolderTrashError {
  FolderTrashFailure kind = FolderTrashFailure::other;
  std::string text;
};
std::expected<void, FolderTrashError> trash_folder(const platform::FileSteps& steps, const fs::path& folder);

}  // namespace vyx::fileops
