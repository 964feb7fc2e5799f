/*
 * Keeps readers of file content away from online-only files by asking the platform's placeholder
 * provider before a path is opened. The helpers differ in what a failed query means: the yes-or-no
 * tests fold it into an answer, while the Status and Result forms pass the error on.
 */
#include "t_utils/local_files.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "platform/cloud.hpp"
#include "platform/file_info.hpp"
#include "t_utils/text.hpp"

namespace vyx::utils {
namespace fs = std::filesystem;
using platform::EntryKind;

std::string online_only_error(const fs::path& path) {
  return fmt::format("File is online-only. Download it in your cloud storage app first: {}",
                     path_text(path));
}

bool is_cloud_only_path(const fs::path& path) {
  auto r = platform::cloud_placeholders()->is_online_only(path);
  return r && *r;
}

// A failed provider query gives false here and in is_cloud_only_path, so neither is the opposite
// of the other.
bool is_local_regular_file(const fs::path& path) {
  auto s = platform::stat_path(path, platform::Follow::links);
  if (!s || s->kind != EntryKind::regular) return false;
  auto cloud = platform::cloud_placeholders()->is_online_only(path);
  return cloud && !*cloud;
}

Status ensure_not_online_only(const fs::path& path) {
  auto r = platform::cloud_placeholders()->is_online_only(path);
  if (!r) return fail(r.error());
  if (*r) return fail(online_only_error(path));
  return ok();
}

Result<platform::UniqueFd> open_local_file(const fs::path& path) {
  VYX_TRY_STATUS(ensure_not_online_only(path));
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  return fd;
}

bool probe_file_accessibility(const fs::path& path) {
  auto s = platform::stat_path(path, platform::Follow::links);
  if (!s || s->kind == EntryKind::directory || s->kind == EntryKind::symlink) return false;
  if (is_cloud_only_path(path)) return true;
  // Kinds such as FIFOs get this far, and without O_NONBLOCK opening one that has no writer would
  // block.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return static_cast<bool>(fd);
}

}  // namespace vyx::utils
