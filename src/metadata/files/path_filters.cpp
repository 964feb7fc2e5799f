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
    std::error_code e2;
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

bool is_content_identifier(std::string_view t) {
  if (t.size() < 32 || t.size() > 64) return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (t.size() == 36) {
    bool uuid = true;
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? t[i] != '-' : !hex(t[i])) uuid = false;
    }
    if (uuid) return true;
  }
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

void add_content_identifier_candidate(std::vector<std::string>& candidates, std::string_view text) {
  if (!is_content_identifier(text)) return;
  for (const auto& c : candidates)
    if (utils::ascii_iequals(c, text)) return;
  candidates.emplace_back(text);
}

}  // namespace vyx::sidecars
