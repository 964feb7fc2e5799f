/*
 * Builds numbered sibling names and finds a file's library row through its parent folder; the
 * files themselves are not changed.
 */
#include "t_cmds/fileops/name_helpers.hpp"

#include <fmt/format.h>

#include "t_sqlite/scan_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

fs::path unique_name_variant(const fs::path& path, std::uint32_t n) {
  if (n == 0) return path;
  const utils::NameParts parts = utils::split_name(path);
  // A stem that is not valid UTF-8 is dropped, so n = 2 for such a .jpg gives "(2).jpg".
  const std::string stem = utils::is_valid_utf8(parts.stem) ? parts.stem : std::string();
  const std::string ext = parts.extension && utils::is_valid_utf8(*parts.extension) ? *parts.extension : std::string();
  const std::string name = ext.empty() ? fmt::format("{}({})", stem, n) : fmt::format("{}({}).{}", stem, n, ext);
  return path.parent_path() / name;
}

Result<std::optional<db::AFile>> load_file_by_path(const fs::path& path) {
  const std::string parent = path.parent_path().native();
  if (!utils::is_valid_utf8(parent)) return failf("Invalid file path: {}", utils::path_text(path));
  VYX_TRY(std::optional<db::AFolder> folder, db::load_folder_by_path(parent));
  // A parent folder without a row means no library file: an empty answer, not an error.
  if (!folder || !folder->id) return std::optional<db::AFile>();
  return db::find_file_id_in_folder(*folder->id, path.string());
}

}  // namespace vyx::fileops
