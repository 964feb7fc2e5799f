// Local files and cloud placeholders. Every reader of file content refuses a placeholder with
// the one text of `online_only_error`; on Linux the placeholder provider (platform/cloud.hpp)
// answers "not online-only", and tests install a fake to reach the refusal.
#pragma once
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/fd.hpp"

namespace vyx::utils {

// "File is online-only. Download it in your cloud storage app first: {path}".
std::string online_only_error(const std::filesystem::path& path);

// Whether the path (links followed) is a cloud placeholder; false when it cannot be read.
bool is_cloud_only_path(const std::filesystem::path& path);
// A readable regular file (links followed) that is not a placeholder.
bool is_local_regular_file(const std::filesystem::path& path);
// Fails with `online_only_error` for a placeholder, with the OS text when the path cannot be
// read ("No such file or directory (os error 2)").
Status ensure_not_online_only(const std::filesystem::path& path);
// ensure_not_online_only, then the file opened for reading.
Result<platform::UniqueFd> open_local_file(const std::filesystem::path& path);
// False when unreadable or not a regular file; true for a placeholder (not opened); otherwise
// whether the file opens for reading.
bool probe_file_accessibility(const std::filesystem::path& path);

}  // namespace vyx::utils
