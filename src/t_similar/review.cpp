/*
 * Reads stored similarity scans for display and changes which member of a group is kept. A scope
 * key selects the scan, and groups are reached through it, so a group id from another scope is
 * answered as not found. Groups left with a single member are hidden from the list and the totals.
 * Functions that combine several queries run them in one transaction, so that their parts agree;
 * only the keep change writes.
 */
#include "t_similar/review.hpp"

#include <unordered_set>

#include "t_dedup/pair_rule.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"

// These explicit instantiations compile the codecs' members here. They stand outside vyx::similar
// because the language requires a namespace that encloses the template.
template struct vyx::json::Codec<vyx::similar::SimilarGroupSummary>;
template struct vyx::json::Codec<vyx::similar::SimilarGroupPage>;
template struct vyx::json::Codec<vyx::similar::SimilarOverview>;
template struct vyx::json::Codec<vyx::similar::SimilarGroupItem>;
template struct vyx::json::Codec<vyx::similar::SimilarGroupDetail>;

namespace vyx::similar {

namespace {

// The groups of the scope's scan that still have more than one member.
constexpr std::string_view kScopeGroups =
    "FROM similarity_groups g JOIN similarity_scans s ON s.id = g.scan_id "
    "JOIN similarity_group_items i ON i.group_id = g.id WHERE s.scope_key = ?1 "
    "GROUP BY g.id HAVING COUNT(i.file_id) > 1";

}  // namespace

Result<std::uint64_t> similar_eligible_count(const ScopeRequest& scope) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  // The scope is first resolved to file ids, and the count is then taken over those ids alone, on
  // the same connection.
  VYX_TRY(auto ids, eligible_scope_ids(*pooled, scope));
  return count_common_length_embeddings(*pooled, ids);
}

Result<bool> similar_has_scan(const std::string& scope_key) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  return sqlite::query_value<bool>(*pooled, "SELECT EXISTS(SELECT 1 FROM similarity_scans WHERE scope_key=?1)",
                                   scope_key);
}

Result<SimilarGroupPage> list_similar_groups(const std::string& scope_key, std::int64_t limit, std::int64_t offset) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  // One snapshot for the count and the page, so that a scan written meanwhile shows whole.
  VYX_TRY(auto tx, sqlite::begin(c));
  SimilarGroupPage page;
  // The shared clause groups by id, so a plain COUNT(*) would give one row per group; the outer
  // query counts those rows. Using the same clause for the page keeps the total and the listed
  // groups under one rule.
  VYX_TRY(page.total, sqlite::query_value<std::int64_t>(
                          c, std::string("SELECT COUNT(*) FROM (SELECT g.id ") + std::string(kScopeGroups) + ")",
                          scope_key));
  // The id breaks ties between equal dates. Without it, groups of the same date could change
  // places between two pages and be shown twice or missed.
  VYX_TRY(auto st, c.prepare(std::string("SELECT g.id, COUNT(i.file_id), g.representative_file_id ") +
                             std::string(kScopeGroups) +
                             " ORDER BY g.latest_taken_date DESC, g.id DESC LIMIT ?2 OFFSET ?3"));
  // A limit of 0 becomes 1, and so does -1, which SQLite would otherwise take as no limit. A
  // negative offset becomes 0.
  VYX_TRY_STATUS(st.bind_all(scope_key, std::max<std::int64_t>(limit, 1), std::max<std::int64_t>(offset, 0)));
  std::vector<std::int64_t> representatives;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    SimilarGroupSummary g;
    VYX_TRY(g.id, st.row().get<std::int64_t>(0));
    VYX_TRY(g.file_count, st.row().get<std::int64_t>(1));
    VYX_TRY(auto rep, st.row().get<std::int64_t>(2));
    page.items.push_back(std::move(g));
    // Pushed in step with the page's items, so that index i means the same group in both lists
    // when the file rows are loaded below.
    representatives.push_back(rep);
  }
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    VYX_TRY(page.items[i].representative, db::select_file(c, representatives[i]));
  }
  return page;
}

Result<SimilarOverview> similar_overview(const std::string& scope_key, bool group_raw_pairs) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  // Counts members and adds up their sizes, together with the size of a linked companion. A live
  // photo's companion is included in any case, that of a RAW and JPEG pair only when pairs are
  // grouped: a 20 MB RAW with a 5 MB JPEG then counts as one file of 25 MB. COALESCE turns a
  // missing companion, and the NULL that SUM gives over no rows, into 0.
  VYX_TRY(auto st, pooled->prepare(
                       "SELECT COUNT(*), COALESCE(SUM(a.size + COALESCE(companion.size, 0)), 0) "
                       "FROM similarity_group_items i JOIN similarity_groups g ON g.id = i.group_id "
                       "JOIN similarity_scans s ON s.id = g.scan_id JOIN afiles a ON a.id = i.file_id "
                       "LEFT JOIN afiles companion ON companion.id = a.live_photo_video_id "
                       "AND (a.media_subtype = 'live_photo' OR (?2 AND a.media_subtype = 'raw_jpeg_pair')) "
                       "WHERE s.scope_key = ?1 "
                       "AND (SELECT COUNT(*) FROM similarity_group_items WHERE group_id = i.group_id) > 1"));
  VYX_TRY_STATUS(st.bind_all(scope_key, group_raw_pairs));
  VYX_TRY(bool has, st.step());
  SimilarOverview out;
  if (!has) return out;
  VYX_TRY(out.total_files, st.row().get<std::int64_t>(0));
  VYX_TRY(out.total_size, st.row().get<std::int64_t>(1));
  return out;
}

Result<SimilarGroupDetail> similar_group(std::int64_t group_id, const std::string& scope_key, bool group_raw_pairs) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  // The membership check, the items and the deletion rules below must see the same state, or a
  // member could be marked deletable by data newer than the list.
  VYX_TRY(auto tx, sqlite::begin(c));
  VYX_TRY(bool in_scope, sqlite::query_value<bool>(
                             c,
                             "SELECT EXISTS(SELECT 1 FROM similarity_groups g JOIN similarity_scans s ON "
                             "s.id=g.scan_id WHERE g.id=?1 AND s.scope_key=?2)",
                             group_id, scope_key));
  if (!in_scope) return fail(ErrorCode::not_found, std::string(kGroupNotInScope));
  // The kept member comes first, then the best scores, with the file id settling ties. The EXISTS
  // column is true for a file that some live photo names as its video.
  VYX_TRY(auto st, c.prepare(
                       "SELECT file_id, score, is_keep, EXISTS (SELECT 1 FROM afiles still WHERE "
                       "still.media_subtype = 'live_photo' AND still.live_photo_video_id = item.file_id) "
                       "FROM similarity_group_items item WHERE group_id=?1 ORDER BY is_keep DESC, score DESC, file_id ASC"));
  VYX_TRY_STATUS(st.bind(1, group_id));
  SimilarGroupDetail out{group_id, {}};
  VYX_TRY(out.items, sqlite::collect<SimilarGroupItem>(st, [](const sqlite::Row& r) -> Result<SimilarGroupItem> {
    SimilarGroupItem it;
    VYX_TRY(it.file_id, r.get<std::int64_t>(0));
    VYX_TRY(auto score, r.get<double>(1));
    it.score = static_cast<float>(score);
    VYX_TRY(it.is_keep, r.get<int>(2));
    VYX_TRY(it.is_live_photo_companion, r.get<bool>(3));
    return it;
  }));
  // Which members a deletion of this group would take, by the same two steps.
  std::vector<std::int64_t> not_kept;
  // Only members not marked as kept are offered to the deletion rules, so the kept one is never a
  // candidate through this list.
  for (const auto& it : out.items)
    if (it.is_keep == 0) not_kept.push_back(it.file_id);
  VYX_TRY(auto candidates, dedup::similar_delete_candidate(c, group_id, not_kept, group_raw_pairs));
  VYX_TRY(auto deletable, dedup::filter_deletable_items(c, std::move(candidates), group_raw_pairs, true));
  // The rules may drop some of the candidates, so each item is checked against what came out, not
  // against its keep flag.
  std::unordered_set<std::int64_t> may_go;
  for (const auto& e : deletable) may_go.insert(e.file_id);
  for (auto& it : out.items) {
    it.can_delete = may_go.contains(it.file_id);
    VYX_TRY(it.file, db::select_file(c, it.file_id));
  }
  return out;
}

// Makes one member the kept one and the group's representative. With file 5 kept and 8 requested,
// the flags are all cleared, 8 is set, and the representative becomes 8.
Status set_similar_keep(std::int64_t group_id, std::int64_t file_id, const std::string& scope_key) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can remove
  // the member between the check and the updates.
  VYX_TRY(auto tx, sqlite::begin_immediate(c));
  VYX_TRY(bool member, sqlite::query_value<bool>(
                           c,
                           "SELECT EXISTS(SELECT 1 FROM similarity_group_items i JOIN similarity_groups g ON "
                           "g.id=i.group_id JOIN similarity_scans s ON s.id=g.scan_id WHERE i.group_id=?1 AND "
                           "i.file_id=?2 AND s.scope_key=?3)",
                           group_id, file_id, scope_key));
  // Must come before the updates: for a file outside the group, the first one would clear the
  // flags and the second would match no row, leaving nothing kept.
  if (!member) return fail(ErrorCode::not_found, std::string(kItemNotInScope));
  VYX_TRY_STATUS(sqlite::execute(c, "UPDATE similarity_group_items SET is_keep=0 WHERE group_id=?1", group_id));
  VYX_TRY_STATUS(
      sqlite::execute(c, "UPDATE similarity_group_items SET is_keep=1 WHERE group_id=?1 AND file_id=?2", group_id, file_id));
  // The representative has to follow the keep flag, since the group list shows that file for the
  // group.
  VYX_TRY_STATUS(
      sqlite::execute(c, "UPDATE similarity_groups SET representative_file_id=?2 WHERE id=?1", group_id, file_id));
  // The three updates become visible together, and a failed commit is passed to the caller.
  return tx.commit();
}

}  // namespace vyx::similar
