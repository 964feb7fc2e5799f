/*
 * Thin wrappers that turn the results of the file steps and of open into this layer's error type,
 * with the first one choosing the step that may copy and the second the bare rename.
 */
#include "platform/move.hpp"

#include <fcntl.h>

#include "platform/fs_steps.hpp"

namespace vyx::platform {
namespace fs = std::filesystem;

SysStatus rename_no_replace(const fs::path& from, const fs::path& to) {
  if (auto moved = FileSteps{}.move(from, to); !moved) return std::unexpected(SysError{moved.error().error_number, moved.error().text});
  return {};
}

SysStatus rename_no_replace_no_copy(const fs::path& from, const fs::path& to) {
  // The helper returns an errno value, with 0 for success.
  if (int e = rename_noreplace(from, to)) return sys_fail(e);
  return {};
}

SysResult<UniqueFd> create_new_file(const fs::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_sys_error());
  return fd;
}

}  // namespace vyx::platform
