// The keep rules at work: which member of each duplicate group, or of each similar-image group
// of one scan, is marked to keep. Pair members (Live Photo stills and videos, and the halves of a
// RAW+JPEG pair when those are grouped) come first; then the preferred folders, format and size;
// the date preference chooses among the members equal on all of those, and the current keep
// stays when the dates tie too.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "t_dedup/keep_rules.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::dedup {

inline constexpr std::string_view kMissingSimilarScope = "Missing similar result scope";

// The condition, over an `afiles` alias `a`, that a file is a pair member (embedded in the
// statements of the group builder and the review).
std::string pair_flag_sql(bool group_raw_pairs);

// One group member as the rules see it; missing numbers are 0.
struct RuleItem {
  std::int64_t group_id = 0;
  std::int64_t file_id = 0;
  bool is_keep = false;
  std::string path;  // folder path, '/', name
  std::int64_t file_type = 0;
  std::int64_t width = 0, height = 0;
  std::int64_t created_at = 0;
  bool pair_member = false;
  std::optional<std::string> format_label;
  std::int64_t modified_at = 0;
  std::int64_t size = 0;
};

// Compared field by field, the smaller preferred: not a pair member, folder rank, format
// mismatch, size unknown, size value, place in the group.
using RuleKey = std::tuple<int, std::size_t, int, int, std::int64_t, std::size_t>;
// Missing flag, then the date (negated for the latest preferences).
using DateKey = std::tuple<int, std::int64_t>;

std::string normalize_path_separators(std::string_view path);
// `position` is the item's place in its group's file id order.
RuleKey keep_rule_key(bool similar_groups, const KeepRules& rules, const std::vector<std::string>& folder_paths,
                      const RuleItem& item, std::size_t position);
DateKey date_rule_key(DedupPreferredDate preferred, const RuleItem& item);

// With no scope key, every duplicate group; with one, the similar groups of the stored scan of
// that key. Runs on the caller's transaction and writes only the groups whose keep changes;
// answers their number.
Result<std::int64_t> apply_keep_rules(const sqlite::Connection& c, const std::optional<std::string>& scope_key,
                                      const KeepRules& rules, bool group_raw_pairs);

// Whether the path's extension is jpg, jpeg, jpe or jfif (heic, heif or hif), ASCII case ignored.
bool is_jpeg_extension(const std::string& path);
bool is_heif_extension(const std::string& path);

}  // namespace vyx::dedup
