// Deleting a library folder in two steps. `prepare_folder_delete` checks that the folder may go
// at all and answers a token naming this very folder on disk; the deletion (to the trash, or for
// good) checks again, refuses when the folder at the path is no longer the one the token names,
// deletes it and removes its rows. The token is
// "{canonical path}:{st_dev}:{st_ino}:{Some(n)|None}", n the birth time in 100-ns units since
// 1601 (None where the file system keeps none): a folder replaced by another of the same name
// has another inode or birth time, while files added inside change neither.
//
// The callers hold the library lock shared and have compared the library id. Each deletion is
// recorded (kind "folder_delete") and rolled forward when it stops part way, in the command and
// at the next start: the rows of the files that are gone go, and all the rows once the folder is.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_cmds/fileops/rename.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

struct FolderTrashResult {
  std::uint64_t deleted_count = 0;
  bool can_delete_permanently = false;
  bool may_have_partially_completed = false;
  std::optional<std::string> error;
  bool operator==(const FolderTrashResult&) const = default;
};

// The f_type of the file system holding a path (statfs); tests hand a fake.
using FsTypeProbe = std::function<Result<std::int64_t>(const fs::path&)>;
Result<std::int64_t> statfs_type(const fs::path& path);
// NFS, SMB, CIFS, SMB2, FUSE, 9P, Ceph and AFS: the trash of such a mount is not to be trusted.
bool is_network_fs_type(std::int64_t type);

// In this order: "Invalid folder deletion path", "Folder deletion requires a regular directory",
// "Folder is not in the current library", "Folder has no owning album", "Cannot delete an album
// root or a folder outside its album", "Cannot delete a directory containing an album root",
// "Cannot delete a directory containing the library database"; file-system texts on the way.
Status check_folder_deletion(const std::string& folder_path, const std::string& library_id);
// The token, "Folder deletion requires a regular directory", "Cannot identify deletion target".
Result<std::string> identify_deletion_target(const std::string& folder_path);
// "Deletion target changed; cancel and select the folder again" when the token differs.
Status check_deletion_target_unchanged(const std::string& folder_path, const std::string& expected);

Result<std::string> prepare_folder_delete(const std::string& folder_path, const std::string& library_id);
// To the trash. Trash problems are answered inside the result; a network mount answers {0, true,
// false, "This network location does not support the trash"} untouched.
Result<FolderTrashResult> delete_folder(const FileOpRun& run, const std::string& folder_path,
                                        const std::string& library_id, const std::string& expected,
                                        const FsTypeProbe& fs_type = statfs_type);
// For good, never following a link nor entering another file system; the folder rows removed.
Result<std::uint64_t> delete_folder_permanently(const FileOpRun& run, const std::string& folder_path,
                                                const std::string& library_id, const std::string& expected);

}  // namespace vyx::fileops
