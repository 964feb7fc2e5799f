/*
 * Decides which files of a group may be deleted and hands them out as plan entries.
 * filter_deletable_items narrows a list by dropping the protected companions, then asks
 * can_delete_pair_member about each pair owner, which rests on has_identical_kept_pair. Similar
 * groups have their own query, similar_delete_candidate, that looks at the keeps of the whole
 * scan. All of it reads the current database state, so an answer holds only until the groups,
 * hashes or files change.
 */
#include "t_dedup/pair_rule.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "t_dedup/groups.hpp"
#include "t_utils/text.hpp"

namespace vyx::dedup {

namespace {

// A hash row of file alias `x` counts only while it describes the file as it is now.
std::string current_hash(std::string_view h, std::string_view x) {
  // Both aliases must already be joined where this condition is placed. A file changed since it
  // was hashed finds no row, as its size or time differs.
  return fmt::format("{0}.file_id = {1}.id AND {0}.file_size = {1}.size AND {0}.mtime = COALESCE({1}.modified_at, 0)",
                     h, x);
}

}  // namespace

Result<std::vector<PlanEntry>> read_plan_entries(sqlite::Statement& st) {
  return sqlite::collect<PlanEntry>(st, [](const sqlite::Row& r) -> Result<PlanEntry> {
    PlanEntry e;
    VYX_TRY(e.file_id, r.get<std::int64_t>(0));
    VYX_TRY(e.path, r.get<std::string>(1));
    return e;
  });
}

// Ids 3 and 7 give "[3,7]". No ids give "[]", which json_each expands to no rows.
std::string id_array_json(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += fmt::format("{}{}", i ? "," : "", ids[i]);
  return out + "]";
}

std::string id_array_json(std::span<const PlanEntry> entries) {
  std::vector<std::int64_t> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.file_id);
  return id_array_json(ids);
}

Result<bool> has_identical_kept_pair(const sqlite::Connection& c, std::int64_t file_id,
                                     std::optional<std::int64_t> group) {
  // `f` is the file and `p` its companion, `k` a kept member of the same group and `kp` that
  // member's companion. These are inner joins, so if one of the four has no current hash the
  // answer is false: an unproven copy counts as no copy. A null ?2 admits every group the file is
  // in.
  static const std::string sql = fmt::format(
      "SELECT EXISTS (SELECT 1 FROM afiles f JOIN afiles p ON p.id = f.live_photo_video_id "
      "JOIN duplicate_group_items fi ON fi.file_id = f.id AND (?2 IS NULL OR fi.group_id = ?2) "
      "JOIN duplicate_group_items ki ON ki.group_id = fi.group_id AND ki.is_keep = 1 "
      "JOIN afiles k ON k.id = ki.file_id AND k.media_subtype = f.media_subtype "
      "JOIN afiles kp ON kp.id = k.live_photo_video_id "
      "JOIN file_hashes hf ON {} JOIN file_hashes hk ON {} JOIN file_hashes hp ON {} JOIN file_hashes hkp ON {} "
      "WHERE f.id = ?1 AND hf.hash = hk.hash AND hf.file_size = hk.file_size "
      "AND hp.hash = hkp.hash AND hp.file_size = hkp.file_size)",
      current_hash("hf", "f"), current_hash("hk", "k"), current_hash("hp", "p"), current_hash("hkp", "kp"));
  VYX_TRY(auto st, c.prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_all(file_id, group));
  VYX_TRY(bool has, st->step());
  if (!has) return false;
  return st->row().get<bool>(0);
}

Result<bool> can_delete_pair_member_in_group(const sqlite::Connection& c, std::int64_t file_id, bool group_raw_pairs,
                                             bool similar, std::optional<std::int64_t> group) {
  // The join on the partner's row makes a file with a dangling link an ordinary file, which may
  // go. RAW pairs count as pairs only in duplicate groups with RAW grouping on, while Live Photo
  // owners are checked in every case.
  VYX_TRY(bool owner, sqlite::query_value<bool>(
                          c,
                          "SELECT EXISTS (SELECT 1 FROM afiles f JOIN afiles p ON p.id = f.live_photo_video_id "
                          "WHERE f.id = ?1 AND (f.media_subtype = 'live_photo' OR "
                          "(f.media_subtype = 'raw_jpeg_pair' AND ?2)))",
                          file_id, group_raw_pairs && !similar));
  if (!owner) return true;
  return has_identical_kept_pair(c, file_id, group);
}

Result<bool> can_delete_pair_member(const sqlite::Connection& c, std::int64_t file_id, bool group_raw_pairs,
                                    bool similar) {
  return can_delete_pair_member_in_group(c, file_id, group_raw_pairs, similar, std::nullopt);
}

Result<std::vector<PlanEntry>> filter_deletable_items(const sqlite::Connection& c, std::vector<PlanEntry> items,
                                                      bool group_raw_pairs, bool similar) {
  // unique removes only neighbours that are equal, so the sort must come first: ids 7, 3, 7 become
  // 3, 7. As the sort is stable, the first entry given for an id is the one that survives.
  std::ranges::stable_sort(items, {}, &PlanEntry::file_id);
  auto [first, last] = std::ranges::unique(items, {}, &PlanEntry::file_id);
  items.erase(first, last);
  if (items.empty()) return items;
  VYX_TRY(auto protected_ids, protected_companion_ids(c, group_raw_pairs));
  // One query finds the pair owners among all the items, so the costlier pair check runs for those
  // alone.
  VYX_TRY(auto st, c.prepare_cached(
                       "SELECT a.id FROM json_each(?1) j JOIN afiles a ON a.id = j.value "
                       "WHERE a.media_subtype = 'live_photo' OR (a.media_subtype = 'raw_jpeg_pair' AND ?2)"));
  VYX_TRY_STATUS(st->bind_all(id_array_json(items), group_raw_pairs && !similar));
  VYX_TRY(auto paired_ids, sqlite::collect<std::int64_t>(*st, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
  const std::unordered_set<std::int64_t> paired(paired_ids.begin(), paired_ids.end());
  std::vector<PlanEntry> out;
  for (auto& it : items) {
    // Protection comes before the pair check: a protected file is dropped even when an identical
    // pair is kept.
    if (protected_ids.contains(it.file_id)) continue;
    if (paired.contains(it.file_id)) {
      VYX_TRY(bool may, can_delete_pair_member(c, it.file_id, group_raw_pairs, similar));
      if (!may) continue;
    }
    out.push_back(std::move(it));
  }
  return out;
}

Result<std::vector<PlanEntry>> similar_delete_candidate(const sqlite::Connection& c, std::int64_t group,
                                                        const std::vector<std::int64_t>& file_ids,
                                                        bool group_raw_pairs) {
  // A file can belong to several groups of one scan, so being unkept in this group is not enough:
  // if group 1 drops it and group 2 keeps it, it stays. With RAW grouping on, a RAW file also
  // stays when its JPEG half is a keep anywhere in the scan.
  VYX_TRY(auto st, c.prepare_cached(
                       "SELECT a.id, f.path || '/' || a.name FROM similarity_group_items i "
                       "JOIN similarity_groups sg ON sg.id = i.group_id JOIN afiles a ON a.id = i.file_id "
                       "JOIN afolders f ON f.id = a.folder_id "
                       "WHERE i.group_id = ?1 AND i.file_id = ?2 AND i.is_keep = 0 "
                       "AND EXISTS (SELECT 1 FROM similarity_group_items k WHERE k.group_id = i.group_id AND k.is_keep = 1) "
                       "AND NOT EXISTS (SELECT 1 FROM similarity_group_items o JOIN similarity_groups og ON og.id = o.group_id "
                       "WHERE og.scan_id = sg.scan_id AND o.is_keep = 1 AND (o.file_id = a.id OR "
                       "(?3 AND a.media_subtype = 'raw_jpeg_pair' AND o.file_id = a.live_photo_video_id)))"));
  std::unordered_set<std::int64_t> seen;
  std::vector<PlanEntry> out;
  for (std::int64_t id : file_ids) {
    // Repeated ids are skipped here rather than by sorting, which preserves the caller's order.
    if (!seen.insert(id).second) continue;
    st->reset();
    VYX_TRY_STATUS(st->bind_all(group, id, group_raw_pairs));
    VYX_TRY(auto rows, read_plan_entries(*st));
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

// Pass the same `pos` again to continue. If the first of three paths is not valid UTF-8, a call
// from 0 returns the second entry and leaves `pos` at 2.
std::optional<PlanEntry> next_dedup_plan_entry(std::span<const PlanEntry> entries, std::size_t& pos) {
  while (pos < entries.size()) {
    const auto& e = entries[pos++];
    if (utils::is_valid_utf8(e.path)) return e;
  }
  return std::nullopt;
}

}  // namespace vyx::dedup
