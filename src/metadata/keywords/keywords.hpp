// Keywords in one form: flat keywords and hierarchical paths (levels joined by "|") gathered
// from dc:subject, lr:hierarchicalSubject, digiKam:TagsList and ACDSee's categories XML, free
// of case-insensitive duplicates and of darktable's own tags; the ACDSee categories XML both
// ways; and the mapping of a keyword onto the library's tag tree through axmp_tag_paths, which
// respects tags the user deleted (tombstones).
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "metadata/tag_record.hpp"
#include "metadata/xmp/xmp_node.hpp"

namespace vyx::sqlite {
class Connection;
}

namespace vyx::keywords {

// Source rows: 0 dc:subject (flat), 1 lr:hierarchicalSubject ("|"), 2 digiKam:TagsList ("/"),
// 3 acdsee:categories (XML).
struct KeywordSource {
  std::size_t row;
  std::string_view ns;
  std::string_view name;
  std::string_view container;  // "Bag", "Seq", or empty
  std::string_view separator;  // "", "|", "/", or empty for ACDSee
  int kind;                    // kind in axmp_tag_paths: 0 flat, 1 path
  bool is_path() const { return row != 0; }
};

std::optional<KeywordSource> keyword_index_lookup(std::string_view ns, std::string_view name);
bool is_keyword_source_property(std::string_view ns_bytes, std::string_view name);
// Adds the property's source row to `rows` when it is a keyword source (the sidecar editor
// notes which keyword properties a packet already had).
void record_keyword_presence(std::set<std::size_t>& rows, const xmp::XmpNode& property);

// The two keyword lists: every keyword, and the paths from the hierarchical sources. Each is
// absent until a keyword property (respectively a path property) is met.
struct KeywordLists {
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::vector<std::string>> paths;
};

// The keyword rule: trimmed; empty, NUL-holding and darktable bookkeeping texts dropped; ASCII
// case-insensitive duplicates dropped.
void add_keyword(std::string_view keyword, std::vector<std::string>& list);
// Adds one keyword property's items (normalised with the source's separator) to the lists.
void collect_keyword_paths(KeywordLists& lists, const KeywordSource& source, const std::vector<std::string_view>& items);
// Collects one property of a packet when it is a keyword source (ACDSee through its XML;
// unparsable XML contributes nothing).
void collect_keyword_property(KeywordLists& lists, const xmp::XmpNode& property);

// The assigned categories of ACDSee's XML as "|" paths.
Result<std::vector<std::string>> parse_acdsee_categories(std::string_view text);
// Appends the categories of the paths (split at "|") without the <Categories> root.
void acdsee_categories_xml(const std::vector<std::string>& paths, std::string& out);

// Walkers over a reader value that is a text or a (nested) list: the first adds each text under
// the keyword rule, the second adds each text unchanged.
void keyword_path_join(const metadata::TagValue& value, std::vector<std::string>& list);
void keyword_tree_walk(const metadata::TagValue& value, std::vector<std::string>& list);
std::size_t keyword_iter_len(const std::vector<std::string_view>& items);

// Keyword path limits.
inline constexpr std::size_t kMaxKeywordPathBytes = 16'384;
inline constexpr std::size_t kMaxKeywordLevels = 128;
inline constexpr std::size_t kMaxKeywordLevelChars = 255;
inline constexpr std::string_view kTagHierarchyTooLarge = "Tag hierarchy exceeds the supported size";

// The tag id a keyword maps to, creating tags (with `source`) and mappings as needed; none when
// the keyword is skipped (an unusable level) or tombstoned. Runs on the caller's connection,
// inside its transaction.
Result<std::optional<std::int64_t>> import_keyword_paths(const sqlite::Connection& c, std::string_view keyword,
                                                         bool is_path, std::string_view source);

}  // namespace vyx::keywords
