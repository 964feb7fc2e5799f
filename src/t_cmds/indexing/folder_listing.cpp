/*
 * Lists a folder's direct entries without following links, leaving out hidden ones, and tells a
 * missing path from one that merely cannot be read.
 */
#include "t_cmds/indexing/folder_listing.hpp"

#include <system_error>

#include "core/diag.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

Result<std::vector<ListedEntry>> list_visible_entries(const std::string& folder_path) {
  std::error_code ec;
  fs::directory_iterator it(folder_path, ec);
  if (ec) return fail(ec.message());
  std::vector<ListedEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path& p = it->path();
    if (utils::is_hidden_entry(p)) continue;
    // Looks at the link itself, so a link to a folder is reported as a link and not as a folder.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    if (!utils::is_valid_utf8(p.native())) {
      diag::err("Skipping an entry whose name is not valid UTF-8: {}", utils::utf8_lossy(p.native()));
      continue;
    }
    out.push_back(ListedEntry{p, utils::file_name_string(p), fs::is_directory(st), fs::is_symlink(st)});
  }
  return out;
}

bool is_missing_path(const std::string& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  // A parent that is a plain file makes the path missing too; an error such as permission denied
  // does not, and a dangling link still counts as present.
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace vyx::indexing
