/*
 * Picks the member to keep in each stored group and writes the choice back. apply_keep_rules loads
 * the members with their pair flag, gives each a RuleKey, sorts by it, and lets the date key
 * decide among those tied for first place. Both keys are tuples in which smaller is better, so a
 * "largest" or "latest" preference is expressed by negating its value, and an unknown value by a
 * leading 1. Duplicate and similar groups take the same path, but only similar groups weigh format
 * and size.
 */
#include "t_dedup/keep_engine.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "t_utils/text.hpp"

namespace vyx::dedup {

namespace {

// The first half finds the owner that points at a companion, the second the companion being
// pointed at. Both halves expect the outer query to call the file `a`.
constexpr std::string_view kLivePhotoPart =
    "(a.media_subtype = 'live_photo' AND a.live_photo_video_id IS NOT NULL)"
    " OR EXISTS (SELECT 1 FROM afiles pm WHERE pm.live_photo_video_id = a.id AND pm.media_subtype = 'live_photo')";
// Unlike the Live Photo condition, this one wants the linked file's row to exist, so a RAW file
// with a dangling link is no pair member.
constexpr std::string_view kRawPairPart =
    "(a.media_subtype = 'raw_jpeg_pair' AND EXISTS (SELECT 1 FROM afiles pj WHERE pj.id = a.live_photo_video_id))"
    " OR EXISTS (SELECT 1 FROM afiles pr WHERE pr.live_photo_video_id = a.id AND pr.media_subtype = 'raw_jpeg_pair')";

constexpr std::array kJpegHeicLabels{"JPG", "JPEG", "JPE", "JFIF", "HEIC", "HEIF", "HIF"};

std::string lower_extension(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const auto dot = path.find_last_of('.');
  // A dot before the last separator belongs to a folder: "/a.b/photo" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return utils::ascii_lower(std::string_view(path).substr(dot + 1));
}

bool matches_format(DedupPreferFormat format, const RuleItem& item) {
  switch (format) {
    case DedupPreferFormat::ignore:
      return false;
    case DedupPreferFormat::raw:
      return item.file_type == 3;
    case DedupPreferFormat::jpeg_heic:
      if (item.file_type != 1) return false;
      // A label, when there is one, decides alone: a file named x.jpg but labelled PNG does not
      // match. The extension counts only without a label.
      if (item.format_label && !item.format_label->empty())
        return std::ranges::any_of(kJpegHeicLabels,
                                   [&](const char* l) { return utils::ascii_iequals(*item.format_label, l); });
      return is_jpeg_extension(item.path) || is_heif_extension(item.path);
  }
  return false;
}

// Negative sides count as 0. The division tests for overflow before multiplying, since signed
// overflow is undefined, and an area too large is capped at the maximum.
std::int64_t capped_area(std::int64_t w, std::int64_t h) {
  w = std::max<std::int64_t>(w, 0);
  h = std::max<std::int64_t>(h, 0);
  if (w != 0 && h > std::numeric_limits<std::int64_t>::max() / w) return std::numeric_limits<std::int64_t>::max();
  return w * h;
}

// (unknown, value) of the size preference.
std::pair<int, std::int64_t> size_key(DedupPreferredSize preferred, const RuleItem& item) {
  std::int64_t raw = 0;
  bool largest = false;
  switch (preferred) {
    case DedupPreferredSize::ignore:
      return {0, 0};
    case DedupPreferredSize::largest_dimensions:
      largest = true;
      [[fallthrough]];
    case DedupPreferredSize::smallest_dimensions:
      raw = capped_area(item.width, item.height);
      break;
    case DedupPreferredSize::largest_file_size:
      largest = true;
      [[fallthrough]];
    case DedupPreferredSize::smallest_file_size:
      raw = item.size;
      break;
  }
  // The leading 1 puts unknown sizes behind every known one, whichever direction is preferred.
  if (raw <= 0) return {1, 0};
  // For the largest, 4000x3000 gives -12000000 and 1920x1080 gives -2073600, so the bigger picture
  // sorts first.
  return {0, largest ? -raw : raw};
}

// Trailing slashes go so that the caller can test for exactly one separator after the folder. The
// root "/" becomes empty, which then matches any path starting with a slash.
std::string trimmed_folder(std::string_view folder) {
  std::string f = normalize_path_separators(folder);
  while (!f.empty() && f.back() == '/') f.pop_back();
  return f;
}

}  // namespace

std::string pair_flag_sql(bool group_raw_pairs) {
  // The text has an OR at its top level, so a statement that combines it with other conditions
  // must put it in parentheses.
  if (!group_raw_pairs) return std::string(kLivePhotoPart);
  return fmt::format("({}) OR ({})", kLivePhotoPart, kRawPairPart);
}

bool is_jpeg_extension(const std::string& path) {
  const auto e = lower_extension(path);
  return e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif";
}

bool is_heif_extension(const std::string& path) {
  const auto e = lower_extension(path);
  return e == "heic" || e == "heif" || e == "hif";
}

std::string normalize_path_separators(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Folder rank is the index of the first listed folder containing the file, or the list's length
// when none does. With folders A and B, a file in B gets 1 and a file elsewhere gets 2. The order
// of the list decides, not the depth of the folder.
RuleKey keep_rule_key(bool similar_groups, const KeepRules& rules, const std::vector<std::string>& folder_paths,
                      const RuleItem& item, std::size_t position) {
  const std::string path = normalize_path_separators(item.path);
  std::size_t rank = folder_paths.size();
  for (std::size_t i = 0; i < folder_paths.size(); ++i) {
    if (folder_paths[i].empty()) continue;
    const std::string folder = trimmed_folder(folder_paths[i]);
    // The separator check keeps "/pics" from claiming "/pics2/x.jpg". The comparison is
    // case-sensitive.
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') {
      rank = i;
      break;
    }
  }
  int format_miss = 0;
  std::pair<int, std::int64_t> size{0, 0};
  // Members of a duplicate group have the same content: format and size cannot tell them apart.
  if (similar_groups) {
    format_miss = matches_format(rules.prefer_format, item) ? 0 : 1;
    size = size_key(rules.preferred_size, item);
  }
  return {item.pair_member ? 0 : 1, rank, format_miss, size.first, size.second, position};
}

// Dates of 0 or less count as missing and sort last for the earliest and the latest preferences
// alike. For the latest, 200 becomes -200 and beats -100.
DateKey date_rule_key(DedupPreferredDate preferred, const RuleItem& item) {
  const bool created =
      preferred == DedupPreferredDate::created_earliest || preferred == DedupPreferredDate::created_latest;
  const bool latest =
      preferred == DedupPreferredDate::created_latest || preferred == DedupPreferredDate::modified_latest;
  const std::int64_t date = created ? item.created_at : item.modified_at;
  if (date <= 0) return {1, 0};
  return {0, latest ? -date : date};
}

Result<std::int64_t> apply_keep_rules(const sqlite::Connection& c, const std::optional<std::string>& scope_key,
                                      const KeepRules& rules, bool group_raw_pairs) {
  // An empty key is an error and not a request for the duplicate groups, which only an absent key
  // selects.
  if (scope_key && scope_key->empty()) return fail(std::string(kMissingSimilarScope));
  const bool similar = scope_key.has_value();

  std::vector<std::string> folder_paths;
  for (std::int64_t id : rules.folder_ids) {
    VYX_TRY(auto path, sqlite::query_optional<std::string>(c, "SELECT path FROM afolders WHERE id = ?1", id));
    // Folders no longer in the library drop out, and the remaining ones keep their relative order.
    if (path) folder_paths.push_back(std::move(*path));
  }

  const std::string_view items_table = similar ? "similarity_group_items" : "duplicate_group_items";
  const std::string_view groups_table = similar ? "similarity_groups" : "duplicate_groups";
  const std::string_view scope_clause =
      similar ? " JOIN similarity_scans s ON s.id=g.scan_id WHERE s.scope_key=?1" : " WHERE ?1 = ''";
  // Both forms of the statement take exactly one parameter, so the bind below serves either. The
  // order by file id gives each member the position used in its key.
  const std::string sql = fmt::format(
      "SELECT i.group_id, i.file_id, i.is_keep, f.path || '/' || a.name, a.file_type, COALESCE(a.width,0), "
      "COALESCE(a.height,0), COALESCE(a.created_at,0), ({}), a.format_label, COALESCE(a.modified_at,0), "
      "COALESCE(a.size,0) FROM {} i JOIN {} g ON g.id=i.group_id JOIN afiles a ON a.id=i.file_id "
      "JOIN afolders f ON f.id=a.folder_id{} ORDER BY i.group_id, i.file_id",
      pair_flag_sql(group_raw_pairs), items_table, groups_table, scope_clause);
  VYX_TRY(auto st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind(1, scope_key.value_or("")));
  // All rows are collected before the first update, so the query never reads a table while this
  // function is changing it.
  std::map<std::int64_t, std::vector<RuleItem>> groups;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    const auto row = st.row();
    RuleItem it;
    VYX_TRY(it.group_id, row.get<std::int64_t>(0));
    VYX_TRY(it.file_id, row.get<std::int64_t>(1));
    VYX_TRY(it.is_keep, row.get<bool>(2));
    VYX_TRY(auto path, row.get<std::optional<std::string>>(3));
    it.path = path.value_or("");
    VYX_TRY(auto type, row.get<std::optional<std::int64_t>>(4));
    it.file_type = type.value_or(0);
    VYX_TRY(it.width, row.get<std::int64_t>(5));
    VYX_TRY(it.height, row.get<std::int64_t>(6));
    VYX_TRY(it.created_at, row.get<std::int64_t>(7));
    VYX_TRY(it.pair_member, row.get<bool>(8));
    VYX_TRY(it.format_label, row.get<std::optional<std::string>>(9));
    VYX_TRY(it.modified_at, row.get<std::int64_t>(10));
    VYX_TRY(it.size, row.get<std::int64_t>(11));
    groups[it.group_id].push_back(std::move(it));
  }

  std::int64_t changed = 0;
  // One statement sets the chosen member and clears the others, so the group is left with a single
  // keep.
  const std::string set_keep =
      fmt::format("UPDATE {} SET is_keep=CASE WHEN file_id=?2 THEN 1 ELSE 0 END WHERE group_id=?1", items_table);
  for (auto& [group_id, items] : groups) {
    if (items.size() < 2) continue;
    std::vector<std::pair<RuleKey, const RuleItem*>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      keyed.emplace_back(keep_rule_key(similar, rules, folder_paths, items[i], i), &items[i]);
    std::ranges::stable_sort(keyed, {}, &std::pair<RuleKey, const RuleItem*>::first);
    // The position is left out here: it differs for each member, so with it no two would tie and
    // the date preference would never be consulted.
    const auto leading = [](const RuleKey& k) { return std::make_tuple(std::get<0>(k), std::get<1>(k), std::get<2>(k),
                                                                      std::get<3>(k), std::get<4>(k)); };
    const auto first = leading(keyed.front().first);
    const RuleItem* chosen = nullptr;
    DateKey best{};
    for (const auto& [key, item] : keyed) {
      if (leading(key) != first) break;
      const DateKey d = date_rule_key(rules.preferred_date, *item);
      // On equal dates the current keep wins, which avoids needless changes. If none of the tied
      // members is the keep, the earliest in the sort stays chosen, which is the lowest file id.
      if (!chosen || d < best || (d == best && item->is_keep && !chosen->is_keep)) {
        chosen = item;
        best = d;
      }
    }
    if (chosen->is_keep) continue;
    VYX_TRY_STATUS(sqlite::execute_cached(c, set_keep, group_id, chosen->file_id));
    // A similar group also stores its representative, which has to follow the keep.
    if (similar)
      VYX_TRY_STATUS(sqlite::execute_cached(c, "UPDATE similarity_groups SET representative_file_id=?2 WHERE id=?1",
                                            group_id, chosen->file_id));
    ++changed;
  }
  return changed;
}

}  // namespace vyx::dedup
