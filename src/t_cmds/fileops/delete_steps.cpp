/*
 * Sends one path to the trash or removes it for good. Each function looks for the entry first,
 * then makes a single call on the passed file steps and turns its error into text for the caller.
 * Only the folder variant also passes on a kind of failure, which decides what the caller can
 * offer next.
 */
#include "t_cmds/fileops/delete_steps.hpp"

#include <sys/stat.h>

#include "platform/sys_error.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

Status move_to_trash(const platform::FileSteps& steps, const fs::path& path) {
  if (!utils::path_entry_exists(path)) return failf("Path does not exist: {}", utils::path_text(path));
  // The step checks afterwards that nothing is left at the path.
  if (auto s = steps.trash(path); !s) return fail(s.error().text);
  return ok();
}

Status delete_file_permanently_checked(const platform::FileSteps& steps, const fs::path& path) {
  const std::string text = utils::path_text(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return failf("Failed to read metadata before permanent delete: {} ({})", text, platform::last_sys_error().message);
  // lstat: a link to a folder is a link here, and goes itself.
  if (S_ISDIR(st.st_mode)) return failf("Permanent delete only supports files, not directories: {}", text);
  if (auto s = steps.remove_file(path); !s) return failf("Failed to permanently delete file: {} ({})", text, s.error().text);
  // A remove step that reports success is not enough: the rows of a deleted file go afterwards, so
  // a surviving entry has to count as a failure.
  if (utils::path_entry_exists(path))
    return failf("Failed to permanently delete file. The path still exists on disk: {}", text);
  return ok();
}

std::expected<void, FolderTrashError> trash_folder(const platform::FileSteps& steps, const fs::path& folder) {
  auto refused = [](FolderTrashFailure kind, std::string text) {
    return std::unexpected(FolderTrashError{kind, std::move(text)});
  };
  // A missing folder is answered before the trash is asked, with the kind other, so it cannot be
  // taken for a mount without a trash.
  if (!utils::path_entry_exists(folder))
    return refused(FolderTrashFailure::other, fmt::format("Path does not exist: {}", utils::path_text(folder)));
  auto s = steps.trash(folder);
  if (s) return {};
  // Three kinds keep their meaning; the rest become other, with the step's own text unchanged.
  switch (s.error().kind) {
    case platform::FsErrorKind::not_supported: return refused(FolderTrashFailure::not_supported, s.error().text);
    case platform::FsErrorKind::cancelled: return refused(FolderTrashFailure::cancelled, s.error().text);
    case platform::FsErrorKind::permission: return refused(FolderTrashFailure::permission, s.error().text);
    default: return refused(FolderTrashFailure::other, s.error().text);
  }
}

}  // namespace vyx::fileops
