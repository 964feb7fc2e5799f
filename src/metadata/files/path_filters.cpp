/*
 * Filters lists of path pairs and collects the files under a folder, keeping the order in which
 * they are met. The walk is best effort: a directory that cannot be read adds nothing and raises
 * no error.
 */
#include "metadata/files/path_filters.hpp"

#include <system_error>

#include "t_utils/file_kinds.hpp"
#include "t_utils/text.hpp"

namespace vyx::sidecars {
namespace fs = std::filesystem;

PathPairs media_pairs(const PathPairs& pairs) {
  PathPairs out;
  for (const auto& [from, to] : pairs)
    if (utils::file_type_from_extension(fs::path(utils::path_text(from)))) out.emplace_back(from, to);
  return out;
}

namespace {
void walk(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (p.filename().native().starts_with('.')) continue;
    // Kept apart from ec, so that one entry's failed status does not end the listing.
    std::error_code e2;
    // Must come before the directory test, which follows links and could otherwise recurse without
    // end.
    if (it->is_symlink(e2)) continue;
    if (it->is_directory(e2)) walk(p, out);
    else if (it->is_regular_file(e2)) out.push_back(p);
  }
}
}  // namespace

std::vector<fs::path> iter_collect_results(const fs::path& folder) {
  std::vector<fs::path> out;
  walk(folder, out);
  return out;
}

PathPairs find_changed_name(const PathPairs& renames) {
  PathPairs out;
  for (const auto& r : renames)
    if (r.first != r.second) out.push_back(r);
  return out;
}

}  // namespace vyx::sidecars
