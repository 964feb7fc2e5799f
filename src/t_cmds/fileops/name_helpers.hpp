// Small name helpers of the file operations: numbered free names beside a file, and the library
// row of the file at a path.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// n = 0: the path itself; otherwise "{stem}({n}).{ext}" beside it, "{stem}({n})" for a name
// without extension (".hidden" with 2 gives ".hidden(2)").
fs::path unique_name_variant(const fs::path& path, std::uint32_t n);

// The row of the file at `path`: the folder row of its parent (exact text), then the file by
// name in that folder; none when either is missing. "Invalid file path: {}" when the parent is
// not valid text.
Result<std::optional<db::AFile>> load_file_by_path(const fs::path& path);

}  // namespace vyx::fileops
