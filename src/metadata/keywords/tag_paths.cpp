// Mapping a keyword onto the tag tree. axmp_tag_paths remembers which tag a keyword (kind 0) or
// path (kind 1) became, so a renamed tag keeps its keyword, and a NULL tag id (a tombstone)
// means the user deleted that tag: the keyword must not create it again.
#include "metadata/keywords/keywords.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_sqlite/tag_checks.hpp"
#include "t_utils/text.hpp"

namespace vyx::keywords {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The mapped tag of a path: no row (outer none), a tombstone (inner none) or the tag.
Result<std::optional<std::optional<std::int64_t>>> mapped(const sqlite::Connection& c, int kind, const std::string& path) {
  return sqlite::query_optional<std::optional<std::int64_t>>(
      c, "SELECT tag_id FROM axmp_tag_paths WHERE kind=?1 AND path=?2 COLLATE NOCASE", kind, path);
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
  std::string path;
  for (auto& level : levels) {
    level = std::string(utils::trim(level));
    if (level.empty() || char_count(level) > kMaxKeywordLevelChars || level.find('\0') != std::string::npos)
      return std::optional<std::int64_t>{};
    if (!path.empty()) path.push_back('|');
    path += level;
  }
  const int kind = is_path ? 1 : 0;
  VYX_TRY(auto whole, mapped(c, kind, path));
  if (whole) return *whole;  // a tag, or a tombstone

  std::optional<std::int64_t> parent;
  std::string prefix;
  for (const auto& level : levels) {
    if (!prefix.empty()) prefix.push_back('|');
    prefix += level;
    if (is_path) {
      VYX_TRY(auto row, sqlite::query_optional<std::optional<std::int64_t>>(
                            c, "SELECT tag_id FROM axmp_tag_paths WHERE kind=1 AND path=?1 COLLATE NOCASE", prefix));
      if (row) {
        if (!*row) return std::optional<std::int64_t>{};  // a deleted ancestor suppresses the keyword
        parent = **row;
        continue;
      }
    }
    VYX_TRY(auto sibling, db::find_sibling_tag(c, level, parent));
    if (sibling) {
      parent = *sibling;
    } else {
      VYX_TRY_STATUS(sqlite::execute(c, "INSERT INTO atags(name,parent_id,source) VALUES(?1,?2,?3)", level, parent,
                                     std::string(source)));
      parent = c.last_insert_rowid();
    }
    if (is_path) {
      VYX_TRY_STATUS(sqlite::execute(c,
                                     "INSERT INTO axmp_tag_paths(kind,path,tag_id) VALUES(1,?1,?2) ON CONFLICT(kind,path) "
                                     "DO UPDATE SET tag_id=excluded.tag_id WHERE tag_id IS NULL",
                                     prefix, *parent));
    }
  }
  VYX_TRY_STATUS(sqlite::execute(c,
                                 "INSERT INTO axmp_tag_paths(kind,path,tag_id) VALUES(?1,?2,?3) ON CONFLICT(kind,path) "
                                 "DO UPDATE SET tag_id=excluded.tag_id WHERE tag_id IS NULL",
                                 kind, path, *parent));
  return parent;
}

}  // namespace vyx::keywords
