/*
 * Checks an import request before anything is copied and turns it into resolved folders. The album
 * is loaded first, then source, album root and destination are resolved to canonical paths,
 * because the containment checks compare path components and would be misled by links or "..". The
 * first failed check ends the validation with its message.
 */
#include "t_cmds/imports/organize_target.hpp"

#include <system_error>

#include "platform/sys_error.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/text.hpp"

namespace vyx::imports {
namespace {

// The path must exist, or resolving it fails; `message` needs one {} for the system's error text.
Result<fs::path> organize_resolve(const std::string& path, std::string_view message) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return failf(fmt::runtime(message), platform::sys_error(ec.value()).message);
  return resolved;
}

}  // namespace

// Whole components are compared, so /a/bc is not within /a/b, while a path is within itself.
bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Result<OrganizeTarget> validate_import_organize(std::int64_t album_id, const std::string& source_path,
                                                const std::string& destination_path, const std::string& layout) {
  OrganizeTarget t;
  VYX_TRY(t.album, db::load_album(album_id));
  VYX_TRY(t.source, organize_resolve(source_path, "Cannot access source folder: {}"));
  std::error_code ec;
  if (!fs::is_directory(t.source, ec)) return fail("The import source must be a folder");
  if (layout == "structure") {
    // The name comes from the path as given, so a source reached through a link keeps the link's
    // name; the resolved path is the fallback.
    auto name = utils::final_name(source_path);
    if (!name) name = utils::final_name(t.source);
    if (!name) return fail("The import source must have a folder name");
    t.structure_name = *name;
  }
  VYX_TRY(t.album_root, organize_resolve(t.album.path, "Cannot access album folder: {}"));
  VYX_TRY(t.destination, organize_resolve(destination_path, "Cannot access destination folder: {}"));
  if (!path_is_within(t.destination, t.album_root)) return fail("The destination folder must be inside the album");
  // Equal folders are refused here too, as each is within the other.
  if (path_is_within(t.source, t.destination) || path_is_within(t.destination, t.source))
    return fail("The import source and destination folders cannot contain one another");
  const fs::path rel = t.destination.lexically_relative(t.album_root);
  if (rel.empty()) return fail("The destination folder must be inside the album");
  // A destination equal to the album root gives "." and so no names; 2024/trip below it gives
  // "2024" and "trip", which the run appends to the album's own path.
  for (const auto& part : rel)
    if (part != ".") t.destination_names.push_back(part.string());
  return t;
}

}  // namespace vyx::imports
