// Mapping a keyword onto the tag tree: the keyword is split into levels and checked here, and the
// database maps the levels (db::map_keyword_levels: axmp_tag_paths remembers which tag a keyword
// or path became, and a tombstone keeps a tag the user deleted from coming back).
#include "metadata/keywords/keywords.hpp"
#include "t_sqlite/xmp_rows.hpp"
#include "t_utils/text.hpp"

namespace vyx::keywords {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

Result<std::optional<std::int64_t>> import_keyword_paths(const sqlite::Connection& c, std::string_view keyword,
                                                         bool is_path, std::string_view source) {
  if (keyword.size() > kMaxKeywordPathBytes) return fail(std::string(kTagHierarchyTooLarge));
  std::vector<std::string> levels;
  if (is_path) {
    std::size_t start = 0;
    for (;;) {
      std::size_t at = keyword.find('|', start);
      levels.emplace_back(keyword.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (levels.size() > kMaxKeywordLevels) return fail(std::string(kTagHierarchyTooLarge));
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
  } else {
    levels.emplace_back(keyword);
  }
  for (auto& level : levels) {
    level = std::string(utils::trim(level));
    if (level.empty() || char_count(level) > kMaxKeywordLevelChars || level.find('\0') != std::string::npos)
      return std::optional<std::int64_t>{};
  }
  return db::map_keyword_levels(c, levels, is_path, source);
}

}  // namespace vyx::keywords
