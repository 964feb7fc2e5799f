// Moves that never overwrite, and the exclusive-create and byte-copy primitives, for the
// program's own files (caches, the database's storage, prepared copies). They are thin forms
// of the file steps (fs_steps.hpp), which user files go through.
//
// rename_no_replace(from, to): an existing `to` is refused with EEXIST and both entries stay
// as they were. Across file systems (EXDEV) a regular file is copied to a staged name in the
// target folder, flushed, renamed into place without replacing, and only then is the source
// removed; any failure removes the copy and leaves the source untouched. Folders are not
// copied across file systems (EXDEV is returned).
#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace vyx::platform {

SysStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The rename alone: never copies, so EXDEV (another file system) and EEXIST are failures.
SysStatus rename_no_replace_no_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path` for writing; fails with EEXIST when anything is there (links included).
SysResult<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode = 0644);

// Copies every byte from `in` to `out` (both open; copy_file_range where it works, else
// read/write). Returns the number of bytes copied.
SysResult<std::uint64_t> copy_fd_contents(int in, int out);

}  // namespace vyx::platform
