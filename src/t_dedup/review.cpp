/*
 * Turns the rows of duplicate_groups and duplicate_group_items into what the interface shows and
 * acts on. list_dedup_groups and dedup_group_items both end in load_dedup_group_items, which asks
 * the pair checks what each member may do. set_dedup_keep repeats the same checks inside its write
 * transaction, because a listing may be stale by the time the user chooses. The overview builds
 * its delete plan from list_dedup_delete_candidates and then sums what that plan would free. The
 * set of protected companion ids must be computed with the same RAW flag as the call it is passed
 * to.
 */
#include "t_dedup/review.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_dedup/groups.hpp"
#include "t_dedup/keep_engine.hpp"
#include "t_dedup/pair_rule.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"

// The header declares these codecs extern, so this is where they are instantiated; without these
// lines the users of the header would not link.
template struct vyx::json::Codec<vyx::dedup::DedupGroupItem>;
template struct vyx::json::Codec<vyx::dedup::DedupGroup>;
template struct vyx::json::Codec<vyx::dedup::DedupOverview>;

namespace vyx::dedup {

namespace {

// Whether the row is a pair owner whose partner is there: a Live Photo still, or with the flag a
// RAW file with its JPEG half.
bool is_paired(const db::AFile& f, bool group_raw_pairs) {
  const auto& s = f.media_subtype;
  return s && (*s == "live_photo" || (*s == "raw_jpeg_pair" && group_raw_pairs));
}

// Maps the sort text to fixed SQL, so the caller's text never enters the statement. cur_size and
// cur_count are column aliases set by the select in list_dedup_groups and must be renamed together
// with it.
std::string_view order_of(std::string_view sort_by) {
  if (sort_by == "size_asc") return "cur_size ASC";
  if (sort_by == "count_desc") return "cur_count DESC";
  if (sort_by == "count_asc") return "cur_count ASC";
  return "cur_size DESC";
}

// Each fragment starts with AND because the listing's WHERE clause already holds the item count
// condition.
std::string_view filter_of(std::string_view filter) {
  if (filter == "unreviewed") return "AND reviewed = 0";
  if (filter == "reviewed") return "AND reviewed = 1";
  return "";
}

// Counts the current items rather than reading a stored number, so a group that has shrunk to one
// item drops out of the listing. It refers to duplicate_groups by name, so the query around it
// must not alias that table.
constexpr std::string_view kItemCount = "(SELECT COUNT(*) FROM duplicate_group_items WHERE group_id = duplicate_groups.id)";

}  // namespace

// The statement text is built once, on the first call. The RAW flag is bound as ?2 instead of
// formatted in, so one text serves both settings. A RAW keep whose JPEG row is gone does not count
// as paired.
Result<bool> group_keep_is_paired(const sqlite::Connection& c, std::int64_t group, bool group_raw_pairs) {
  static const std::string sql = fmt::format(
      "SELECT EXISTS (SELECT 1 FROM duplicate_group_items i JOIN afiles a ON a.id = i.file_id "
      "WHERE i.group_id = ?1 AND i.is_keep = 1 AND (({}) OR (?2 AND a.media_subtype = 'raw_jpeg_pair' "
      "AND EXISTS (SELECT 1 FROM afiles pj WHERE pj.id = a.live_photo_video_id))))",
      pair_flag_sql(false));
  return sqlite::query_value<bool>(c, sql, group, group_raw_pairs);
}

// Works in two steps: the join on the partner's row first rules out a file that is no pair or has
// lost its other half, then the pair rule compares it within this one group.
Result<bool> can_become_pair_keep(const sqlite::Connection& c, std::int64_t group, std::int64_t file_id,
                                  bool group_raw_pairs) {
  VYX_TRY(auto complete, sqlite::query_value<bool>(
                             c,
                             "SELECT EXISTS (SELECT 1 FROM afiles a JOIN afiles p ON p.id = a.live_photo_video_id "
                             "WHERE a.id = ?1 AND (a.media_subtype = 'live_photo' OR "
                             "(a.media_subtype = 'raw_jpeg_pair' AND ?2)))",
                             file_id, group_raw_pairs));
  if (!complete) return false;
  return can_delete_pair_member_in_group(c, file_id, group_raw_pairs, false, group);
}

Result<std::vector<DedupGroupItem>> load_dedup_group_items(const sqlite::Connection& c, std::int64_t group,
                                                           bool group_raw_pairs,
                                                           const std::unordered_set<std::int64_t>& protected_ids) {
  VYX_TRY(bool keep_paired, group_keep_is_paired(c, group, group_raw_pairs));
  std::vector<DedupGroupItem> items;
  {
    // The column order must match the indexes 0 to 6 read below. MIN gives NULL when no RAW file
    // points at the item, hence the optional, and the lowest id when several do. The block ends
    // the statement's use before the loop runs more queries on the connection.
    VYX_TRY(auto st, c.prepare_cached(
                         "SELECT i.group_id, i.file_id, i.is_keep, i.is_selected, i.score, "
                         "EXISTS (SELECT 1 FROM afiles l WHERE l.live_photo_video_id = i.file_id "
                         "AND l.media_subtype = 'live_photo'), "
                         "(SELECT MIN(r.id) FROM afiles r WHERE r.live_photo_video_id = i.file_id "
                         "AND r.media_subtype = 'raw_jpeg_pair') "
                         "FROM duplicate_group_items i WHERE i.group_id = ?1 ORDER BY i.is_keep DESC, i.score DESC"));
    VYX_TRY_STATUS(st->bind(1, group));
    VYX_TRY(items, sqlite::collect<DedupGroupItem>(*st, [](const sqlite::Row& r) -> Result<DedupGroupItem> {
      DedupGroupItem it;
      VYX_TRY(it.group_id, r.get<std::int64_t>(0));
      VYX_TRY(it.file_id, r.get<std::int64_t>(1));
      VYX_TRY(it.is_keep, r.get<int>(2));
      VYX_TRY(it.is_selected, r.get<int>(3));
      VYX_TRY(it.score, r.get<double>(4));
      VYX_TRY(it.is_live_photo_companion, r.get<bool>(5));
      VYX_TRY(it.raw_pair_primary_id, r.get<std::optional<std::int64_t>>(6));
      return it;
    }));
  }
  for (auto& it : items) {
    auto file = db::select_file(c, it.file_id);
    // A failed read and a missing row are treated alike, so one bad file does not fail the whole
    // group. Without the row the file cannot be shown to be a complete pair, so it may take the
    // keep only from an unpaired one.
    if (!file || !*file) {
      // Still listed, so that the interface shows what the group holds.
      it.can_delete = false;
      it.can_set_keep = !keep_paired;
      continue;
    }
    it.file = std::move(**file);
    const bool paired = is_paired(*it.file, group_raw_pairs);
    // Protection is tested first and wins over the pair rule. It governs deletion only: a
    // protected member may still become the keep below.
    if (protected_ids.contains(it.file_id)) {
      it.can_delete = false;
    } else if (paired) {
      VYX_TRY(it.can_delete, can_delete_pair_member(c, it.file_id, group_raw_pairs, false));
    } else {
      it.can_delete = true;
    }
    // With an unpaired keep, each member may take over. With a paired keep, an unpaired member may
    // not, and a paired one must pass the same check that set_dedup_keep applies.
    if (keep_paired && paired) {
      VYX_TRY(it.can_set_keep, can_become_pair_keep(c, group, it.file_id, group_raw_pairs));
    } else {
      it.can_set_keep = !keep_paired;
    }
  }
  return items;
}

// The EXISTS clause leaves out groups without a kept item; otherwise each copy in such a group
// would be a candidate and the content could be lost. Items whose file or folder row is missing
// fall out through the joins.
Result<std::vector<PlanEntry>> list_dedup_delete_candidates(const sqlite::Connection& c) {
  VYX_TRY(auto st, c.prepare_cached(
                       "SELECT i.file_id, f.path || '/' || a.name FROM duplicate_group_items i "
                       "JOIN afiles a ON a.id = i.file_id JOIN afolders f ON f.id = a.folder_id "
                       "WHERE i.is_keep = 0 AND EXISTS (SELECT 1 FROM duplicate_group_items k "
                       "WHERE k.group_id = i.group_id AND k.is_keep = 1) ORDER BY i.file_id"));
  return read_plan_entries(*st);
}

Result<std::vector<DedupGroup>> list_dedup_groups(const GroupListing& listing) {
  VYX_TRY(db::PooledConnection pooled, db::open_pooled_connection());
  const auto& c = *pooled;
  // Only fixed fragments are formatted in, and the page values are bound. For 3 items of 5,000,000
  // bytes, cur_count is 3 and cur_size 15,000,000. With page size 0 the text has no placeholders,
  // so the binding below must be skipped too.
  const std::string sql = fmt::format(
      "SELECT id, hash, file_size, {0} AS cur_count, ({0} * file_size) AS cur_size, reviewed, updated_at "
      "FROM duplicate_groups WHERE {0} > 1 {1} ORDER BY {2} {3}",
      kItemCount, filter_of(listing.filter), order_of(listing.sort_by),
      listing.page_size == 0 ? "" : "LIMIT ?1 OFFSET ?2");
  VYX_TRY(auto st, c.prepare(sql));
  if (listing.page_size != 0) {
    // In 64 bits: (page - 1) × size passes the 32-bit range long before either value does.
    const std::uint64_t page = listing.page == 0 ? 1 : listing.page;
    // Page 3 of size 50 gives offset 100. The largest inputs give (2^32 - 2) × (2^32 - 1), which
    // still fits an unsigned 64-bit value but not the signed one that SQLite binds, so the next
    // line caps it.
    const std::uint64_t offset = (page - 1) * std::uint64_t{listing.page_size};
    const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX));
    VYX_TRY_STATUS(st.bind_all(static_cast<std::int64_t>(listing.page_size), bound));
  }
  // Computed once here and shared by each group's load, since it depends on the flag and not on
  // the group.
  VYX_TRY(auto protected_ids, protected_companion_ids(c, listing.group_raw_pairs));
  VYX_TRY(auto groups, sqlite::collect<DedupGroup>(st, [](const sqlite::Row& r) -> Result<DedupGroup> {
    DedupGroup g;
    VYX_TRY(g.id, r.get<std::int64_t>(0));
    VYX_TRY(g.hash, r.get<std::string>(1));
    VYX_TRY(g.file_size, r.get<std::int64_t>(2));
    VYX_TRY(g.file_count, r.get<std::int64_t>(3));
    VYX_TRY(g.total_size, r.get<std::int64_t>(4));
    VYX_TRY(g.reviewed, r.get<int>(5));
    VYX_TRY(g.updated_at, r.get<std::int64_t>(6));
    return g;
  }));
  for (auto& g : groups) {
    VYX_TRY(g.items, load_dedup_group_items(c, g.id, listing.group_raw_pairs, protected_ids));
  }
  return groups;
}

Result<std::vector<DedupGroupItem>> dedup_group_items(std::int64_t group, bool group_raw_pairs) {
  VYX_TRY(db::PooledConnection pooled, db::open_pooled_connection());
  VYX_TRY(auto protected_ids, protected_companion_ids(*pooled, group_raw_pairs));
  return load_dedup_group_items(*pooled, group, group_raw_pairs, protected_ids);
}

Status set_dedup_keep(std::int64_t group, std::int64_t file_id, bool group_raw_pairs) {
  VYX_TRY(db::PooledConnection pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  // An immediate transaction takes the write lock before the pair check, so no other writer can
  // change the group between the check and the updates.
  VYX_TRY(auto tx, sqlite::begin_immediate(c));
  VYX_TRY(bool keep_paired, group_keep_is_paired(c, group, group_raw_pairs));
  if (keep_paired) {
    VYX_TRY(bool may, can_become_pair_keep(c, group, file_id, group_raw_pairs));
    if (!may) return fail(std::string(kPairKeepRequired));
  }
  // Clearing the whole group before setting one item leaves a single keep, whatever was marked
  // before.
  VYX_TRY_STATUS(sqlite::execute(c, "UPDATE duplicate_group_items SET is_keep = 0 WHERE group_id = ?1", group));
  VYX_TRY(auto changed, sqlite::execute(c, "UPDATE duplicate_group_items SET is_keep = 1 WHERE group_id = ?1 AND file_id = ?2",
                                        group, file_id));
  // The transaction goes back with the refusal: the group keeps its keep.
  if (changed == 0) return fail(ErrorCode::not_found, std::string(kItemNotInGroup));
  VYX_TRY_STATUS(sqlite::execute(c, "UPDATE duplicate_groups SET reviewed = 1 WHERE id = ?1", group));
  return tx.commit();
}

Result<DedupOverview> dedup_overview_blocking(const std::string& library_id, bool group_raw_pairs) {
  // The check comes before the pool is used, so a caller still showing an earlier library gets an
  // error instead of the new library's numbers.
  VYX_TRY(auto current, config::load_current_library_id());
  if (current != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  VYX_TRY(db::PooledConnection pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  // Only reads, all in one snapshot; dropped without a commit.
  VYX_TRY(auto tx, sqlite::begin(c));
  DedupOverview out;
  // Counts from the items with the same more-than-one rule as the listing.
  VYX_TRY(out.total_groups, sqlite::query_value<std::int64_t>(
                                c, "SELECT COUNT(*) FROM (SELECT group_id FROM duplicate_group_items "
                                   "GROUP BY group_id HAVING COUNT(*) > 1)"));
  VYX_TRY(auto candidates, list_dedup_delete_candidates(c));
  VYX_TRY(auto plan, filter_deletable_items(c, std::move(candidates), group_raw_pairs, false));
  // Counts the entries that survive the pair filter. Partners brought in only by the sum below add
  // bytes but not files.
  out.total_files = static_cast<std::int64_t>(plan.size());
  // The partner of a planned file is added to the sum, with a RAW file's JPEG only under the flag:
  // a 20 MB RAW and a 5 MB JPEG count 25 MB with it and 20 MB without. UNION counts a file once
  // even if it is both planned and a partner. IS NOT also accepts a NULL subtype, which != would
  // drop, and COALESCE turns an empty plan into 0.
  VYX_TRY(out.total_reclaimable_bytes,
          sqlite::query_value<std::int64_t>(
              c,
              "SELECT COALESCE(SUM(size), 0) FROM afiles WHERE id IN ("
              "SELECT j.value FROM json_each(?1) j UNION "
              "SELECT p.id FROM json_each(?1) j JOIN afiles a ON a.id = j.value "
              "JOIN afiles p ON p.id = a.live_photo_video_id JOIN afolders pf ON pf.id = p.folder_id "
              "WHERE a.media_subtype IS NOT 'raw_jpeg_pair' OR ?2)",
              id_array_json(plan), group_raw_pairs));
  // SQLite refuses to prepare a statement that names a missing table, so its existence is tested
  // first; without the table the id list stays empty.
  VYX_TRY(bool matches, sqlite::query_value<bool>(
                            c, "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE name = 'dedup_component_matches')"));
  if (matches) {
    // A hash counts only while its size and time still match the file row. "shared" keeps files
    // whose hash and size occur at least twice. The result names pair owners, matched themselves
    // or through their partner: if stills 10 and 20 have videos 11 and 21 and only the videos are
    // equal, it gives 10 and 20.
    VYX_TRY(auto st, c.prepare(
                         "WITH eligible AS (SELECT a.id, a.media_subtype, a.live_photo_video_id, h.hash, h.file_size "
                         "FROM dedup_component_matches m JOIN afiles a ON a.id = m.file_id JOIN file_hashes h "
                         "ON h.file_id = a.id AND h.file_size = a.size AND h.mtime = COALESCE(a.modified_at, 0)), "
                         "shared AS (SELECT e.* FROM eligible e JOIN (SELECT hash, file_size FROM eligible "
                         "GROUP BY hash, file_size HAVING COUNT(*) > 1) s ON s.hash = e.hash AND s.file_size = e.file_size) "
                         "SELECT id FROM shared WHERE live_photo_video_id IS NOT NULL "
                         "AND media_subtype IN ('live_photo', 'raw_jpeg_pair') "
                         "UNION SELECT a.id FROM afiles a WHERE a.media_subtype IN ('live_photo', 'raw_jpeg_pair') "
                         "AND a.live_photo_video_id IN (SELECT id FROM shared) ORDER BY 1"));
    VYX_TRY(out.pair_match_ids, sqlite::collect<std::int64_t>(
                                    st, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
  }
  return out;
}

}  // namespace vyx::dedup
