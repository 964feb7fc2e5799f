// Moves that never overwrite, and the exclusive-create and copy primitives behind them.
//
// rename_no_replace(from, to): renameat2(RENAME_NOREPLACE). An existing `to` is refused with
// EEXIST and both entries stay as they were. Across file systems (EXDEV) a regular file is
// copied to a temporary name in the target folder, flushed, renamed into place without
// replacing, and only then is the source removed; any failure removes the copy and leaves the
// source untouched. Folders are not copied across file systems (EXDEV is returned).
#pragma once
#include <filesystem>
#include <functional>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace vyx::platform {

// Test hook for the copy path: return a non-zero errno to make that step fail.
enum class MoveStep { copied, renamed };
struct MoveOptions {
  bool force_copy = false;                    // take the cross-device path even on one device
  std::function<int(MoveStep)> fault;
};

SysStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            const MoveOptions& options = {});

// The rename alone: never copies, so EXDEV (another file system) and EEXIST are failures.
SysStatus rename_no_replace_no_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path` for writing; fails with EEXIST when anything is there (links included).
SysResult<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode = 0644);

// Copies every byte from `in` to `out` (both open; copy_file_range where it works, else
// read/write). Returns the number of bytes copied.
SysResult<std::uint64_t> copy_fd_contents(int in, int out);

// Copies a regular file to `to`, which must not exist, keeping mode and modification time;
// flushed; on failure the partial `to` is removed. Used by the cross-device move.
SysStatus copy_to_new(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vyx::platform
