/*
 * Turns the stored file hashes into duplicate groups with one kept file each, and lists the files
 * that may not be taken on their own because they belong to a pair. The rebuild runs in a single
 * transaction: hashes shared by several files become groups with ranked members, groups whose
 * owners have differing companions are split, keep rules may then choose other keepers, and
 * companions are settled last. The steps hand their work on through the tables, mainly the is_keep
 * and score columns of duplicate_group_items, so their order matters. A scoped build also shares
 * the temporary table temp_scope_ids between its queries.
 */
#include "t_dedup/groups.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "t_dedup/keep_engine.hpp"

namespace vyx::dedup {

namespace {

// A hash row is the file's current one only while it describes the file as it is now.
constexpr std::string_view kCurrentHash = "h.file_size = a.size AND h.mtime = COALESCE(a.modified_at, 0)";

// Gives a quoted list to be spliced into IN (...). It is constant text, so formatting it into SQL
// brings in no outside input.
std::string_view owner_subtypes(bool group_raw_pairs) {
  return group_raw_pairs ? "'live_photo', 'raw_jpeg_pair'" : "'live_photo'";
}

// One content that at least two files share; `count` covers just the files in scope when the build
// is scoped.
struct HashGroup {
  std::string hash;
  std::int64_t file_size = 0;
  std::int64_t count = 0;
};

// What the ranking of a group needs. A zero in `taken` or `created` also stands for a date that is
// not stored as an integer.
struct Member {
  std::int64_t id = 0;
  std::int64_t taken = 0;
  std::int64_t created = 0;
  bool pair = false;
};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// With `scoped`, temp_scope_ids must already be filled on this connection. Files outside it are
// not counted, so a content with one copy inside the scope and three outside forms no group.
Result<std::vector<HashGroup>> duplicate_hashes(const sqlite::Connection& c, bool scoped) {
  const std::string sql = fmt::format(
      "SELECT h.hash, h.file_size, COUNT(*) AS cnt FROM file_hashes h JOIN afiles a ON a.id = h.file_id{} "
      "WHERE {} GROUP BY h.hash, h.file_size HAVING cnt > 1 ORDER BY h.hash, h.file_size",
      scoped ? " JOIN temp_scope_ids s ON s.file_id = h.file_id" : "", kCurrentHash);
  VYX_TRY(auto st, c.prepare(sql));
  return sqlite::collect<HashGroup>(st, [](const sqlite::Row& r) -> Result<HashGroup> {
    HashGroup g;
    VYX_TRY(g.hash, r.get<std::string>(0));
    VYX_TRY(g.file_size, r.get<std::int64_t>(1));
    VYX_TRY(g.count, r.get<std::int64_t>(2));
    return g;
  });
}

// Creates the groups and their ranked members (steps: insert, read, sort, insert items).
Status insert_groups(const sqlite::Connection& c, const std::vector<HashGroup>& hashes, bool scoped,
                     bool group_raw_pairs, std::int64_t now) {
  // Dates that are not integers count as missing.
  VYX_TRY(auto members_st,
          c.prepare(fmt::format(
              "SELECT a.id, CASE WHEN typeof(a.taken_date) = 'integer' THEN a.taken_date ELSE 0 END, "
              "CASE WHEN typeof(a.created_at) = 'integer' THEN a.created_at ELSE 0 END, ({}) "
              "FROM file_hashes h JOIN afiles a ON a.id = h.file_id{} WHERE h.hash = ?1 AND h.file_size = ?2 AND {} "
              "ORDER BY a.id",
              pair_flag_sql(group_raw_pairs), scoped ? " JOIN temp_scope_ids s ON s.file_id = h.file_id" : "",
              kCurrentHash)));
  VYX_TRY(auto group_st, c.prepare("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5)"));
  VYX_TRY(auto item_st, c.prepare("INSERT INTO duplicate_group_items (group_id, file_id, is_keep, is_selected, score) "
                                  "VALUES (?1, ?2, ?3, 0, ?4)"));
  std::vector<Member> members;
  for (const auto& g : hashes) {
    group_st.reset();
    // The total is the size of all copies together, the kept one included: three files of 2,000
    // bytes give 6,000. `count` fits the members read below because both queries use the same
    // conditions within one transaction.
    VYX_TRY_STATUS(group_st.bind_all(g.hash, g.file_size, g.count, g.file_size * g.count, now));
    VYX_TRY_STATUS(group_st.run());
    // Read before the members are inserted, since those inserts can change the connection's last
    // row id.
    const std::int64_t group_id = c.last_insert_rowid();

    members_st.reset();
    VYX_TRY_STATUS(members_st.bind_all(g.hash, g.file_size));
    members.clear();
    for (;;) {
      VYX_TRY(bool has, members_st.step());
      if (!has) break;
      const auto r = members_st.row();
      Member m;
      VYX_TRY(m.id, r.get<std::int64_t>(0));
      VYX_TRY(m.taken, r.get<std::int64_t>(1));
      VYX_TRY(m.created, r.get<std::int64_t>(2));
      VYX_TRY(m.pair, r.get<bool>(3));
      members.push_back(m);
    }
    // Pair members first, then those with a taken date, the earliest created, the lowest id.
    std::ranges::stable_sort(members, {}, [](const Member& m) {
      // Tuples compare from left to right, so an earlier key outweighs all later ones. A file
      // without a taken date, created at 50, gives (1, 1, 50, id) and one with a date, created at
      // 80, gives (1, 0, 80, id); the second ranks first although it was created later. The id
      // makes the order the same on every run.
      return std::make_tuple(m.pair ? 0 : 1, m.taken > 0 ? 0 : 1, m.created, m.id);
    });
    const auto n = static_cast<double>(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
      item_st.reset();
      // The score stores the rank, highest first: three members get 3, 2 and 1, and the first is
      // the keeper. The split below reads members back by descending score and so finds this order
      // again.
      VYX_TRY_STATUS(item_st.bind_all(group_id, members[k].id, k == 0 ? 1 : 0, n - static_cast<double>(k)));
      VYX_TRY_STATUS(item_st.run());
    }
  }
  return ok();
}

// One member as the split sees it. `companion` is empty when the file is not an owner or its
// companion has no row; `companion_hash` is also empty when the companion has no hash that matches
// its present size and time.
struct SplitRow {
  std::int64_t group_id = 0;
  std::int64_t file_id = 0;
  std::optional<std::int64_t> companion;
  std::optional<std::string> companion_hash;
  std::optional<std::string> subtype;
};

// A group whose owners' companions differ in content becomes one group per companion content
// (and owner kind); members without a companion stay with the first.
Status split_by_companions(const sqlite::Connection& c, bool group_raw_pairs) {
  const auto owners = owner_subtypes(group_raw_pairs);
  // Reads just the groups that hold at least one owner, but all of their members. The left joins
  // keep members without a companion or a current companion hash, which the loop treats
  // separately.
  const std::string sql = fmt::format(
      "SELECT i.group_id, i.file_id, "
      "CASE WHEN a.media_subtype IN ({0}) THEN cf.id END, "
      "CASE WHEN a.media_subtype IN ({0}) AND cf.id IS NOT NULL THEN ch.hash END, a.media_subtype "
      "FROM duplicate_group_items i JOIN afiles a ON a.id = i.file_id "
      "LEFT JOIN afiles cf ON cf.id = a.live_photo_video_id "
      "LEFT JOIN file_hashes ch ON ch.file_id = cf.id AND ch.file_size = cf.size "
      "AND ch.mtime = COALESCE(cf.modified_at, 0) "
      "WHERE i.group_id IN (SELECT gi.group_id FROM duplicate_group_items gi JOIN afiles ga ON ga.id = gi.file_id "
      "WHERE ga.media_subtype IN ({0})) ORDER BY i.group_id, i.score DESC",
      owners);
  VYX_TRY(auto st, c.prepare(sql));
  // All rows are collected before the first write, because the loop changes the very table this
  // query reads.
  VYX_TRY(auto rows, sqlite::collect<SplitRow>(st, [](const sqlite::Row& r) -> Result<SplitRow> {
    SplitRow s;
    VYX_TRY(s.group_id, r.get<std::int64_t>(0));
    VYX_TRY(s.file_id, r.get<std::int64_t>(1));
    VYX_TRY(s.companion, r.get<std::optional<std::int64_t>>(2));
    VYX_TRY(s.companion_hash, r.get<std::optional<std::string>>(3));
    VYX_TRY(s.subtype, r.get<std::optional<std::string>>(4));
    return s;
  }));

  // The query orders by group, so the members of one group are the adjacent rows from `begin` up
  // to, not including, `end`.
  for (std::size_t begin = 0; begin < rows.size();) {
    std::size_t end = begin;
    while (end < rows.size() && rows[end].group_id == rows[begin].group_id) ++end;
    const std::int64_t source = rows[begin].group_id;

    std::vector<std::vector<std::int64_t>> subgroups;
    // Maps companion content and owner subtype to an index in `subgroups`, which itself keeps the
    // order of rank.
    std::map<std::pair<std::string, std::string>, std::size_t> by_content;
    std::vector<std::int64_t> aside;
    for (std::size_t i = begin; i < end; ++i) {
      const auto& r = rows[i];
      if (!r.companion) {
        aside.push_back(r.file_id);
      } else if (!r.companion_hash) {
        // Without a current hash the companion cannot be shown to equal another, so its owner gets
        // a subgroup of its own.
        subgroups.push_back({r.file_id});
      } else {
        auto [it, fresh] = by_content.try_emplace({*r.companion_hash, r.subtype.value_or("")}, subgroups.size());
        if (fresh) subgroups.emplace_back();
        subgroups[it->second].push_back(r.file_id);
      }
    }
    // Moved on before the `continue` below, which would otherwise visit the same group forever.
    begin = end;
    if (subgroups.size() < 2) continue;
    // Appended behind the owners, so an owner leads the first subgroup even if a file without a
    // companion outranked it. Ranked members A (companion content X), B (none), C (Y) and D (X)
    // give {A, D, B} and {C}; the lone C is removed later by settle_companions.
    subgroups.front().insert(subgroups.front().end(), aside.begin(), aside.end());

    VYX_TRY(auto src_st, c.prepare("SELECT hash, file_size, updated_at FROM duplicate_groups WHERE id = ?1"));
    VYX_TRY_STATUS(src_st.bind(1, source));
    VYX_TRY(bool found, src_st.step());
    if (!found) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
    VYX_TRY(auto src_hash, src_st.row().get<std::string>(0));
    VYX_TRY(auto src_size, src_st.row().get<std::int64_t>(1));
    VYX_TRY(auto src_updated, src_st.row().get<std::int64_t>(2));

    for (std::size_t s = 0; s < subgroups.size(); ++s) {
      std::int64_t target = source;
      const auto& sub = subgroups[s];
      if (s > 0) {
        const auto count = static_cast<std::int64_t>(sub.size());
        // The first member's id is added to the hash, as in "<hash>:42". A file is in one subgroup
        // only, so groups split from the same source get different hashes.
        VYX_TRY_STATUS(sqlite::execute_cached(
            c, "INSERT INTO duplicate_groups(hash,file_size,file_count,total_size,updated_at) VALUES (?1,?2,?3,?4,?5)",
            fmt::format("{}:{}", src_hash, sub.front()), src_size, count, src_size * count, src_updated));
        target = c.last_insert_rowid();
      }
      // The first subgroup stays under the source id and the others move to their new one. is_keep
      // is written for every member, because the source had one keeper and now each subgroup needs
      // its own. Scores stay as they were.
      for (std::size_t k = 0; k < sub.size(); ++k)
        VYX_TRY_STATUS(sqlite::execute_cached(
            c, "UPDATE duplicate_group_items SET group_id=?1, is_keep=?2 WHERE group_id=?3 AND file_id=?4", target,
            k == 0 ? 1 : 0, source, sub[k]));
    }
  }
  return ok();
}

// A companion stays only as its group's keeper, the companion of a kept owner; then every group
// gets exactly one keep and groups of one member go.
Status settle_companions(const sqlite::Connection& c, bool group_raw_pairs) {
  const auto owners = owner_subtypes(group_raw_pairs);
  // The keeper table is built first, while all companions are still listed; an owner that is in no
  // group counts as kept. Removing companions can leave a group without a keeper, so the lowest id
  // steps in before groups of one are dropped, and empty groups go last. Example: of two equal
  // videos, one has a kept owner and the other a surplus one; the second is removed, the first is
  // left alone, and the whole group disappears.
  return c.exec(fmt::format(
      "DROP TABLE IF EXISTS temp_dedup_companion_keepers;"
      "CREATE TEMP TABLE temp_dedup_companion_keepers AS SELECT group_id, file_id FROM ("
      " SELECT i.group_id, i.file_id, ROW_NUMBER() OVER (PARTITION BY i.group_id"
      " ORDER BY i.is_keep DESC, i.score DESC, i.file_id) AS rn"
      " FROM duplicate_group_items i JOIN afiles o ON o.live_photo_video_id = i.file_id AND o.media_subtype IN ({0})"
      " WHERE NOT EXISTS (SELECT 1 FROM duplicate_group_items oi WHERE oi.file_id = o.id AND oi.is_keep = 0)"
      ") WHERE rn = 1;"
      "DELETE FROM duplicate_group_items WHERE file_id IN (SELECT live_photo_video_id FROM afiles"
      " WHERE media_subtype IN ({0}) AND live_photo_video_id IS NOT NULL)"
      " AND NOT EXISTS (SELECT 1 FROM temp_dedup_companion_keepers k"
      " WHERE k.group_id = duplicate_group_items.group_id AND k.file_id = duplicate_group_items.file_id);"
      "UPDATE duplicate_group_items SET is_keep = CASE WHEN file_id = (SELECT k.file_id FROM"
      " temp_dedup_companion_keepers k WHERE k.group_id = duplicate_group_items.group_id) THEN 1 ELSE 0 END"
      " WHERE group_id IN (SELECT group_id FROM temp_dedup_companion_keepers);"
      "UPDATE duplicate_group_items SET is_keep = 1 WHERE group_id NOT IN"
      " (SELECT group_id FROM duplicate_group_items WHERE is_keep = 1)"
      " AND file_id = (SELECT MIN(x.file_id) FROM duplicate_group_items x WHERE x.group_id = duplicate_group_items.group_id);"
      "DELETE FROM duplicate_group_items WHERE group_id IN"
      " (SELECT group_id FROM duplicate_group_items GROUP BY group_id HAVING COUNT(*) = 1);"
      "DELETE FROM duplicate_groups WHERE id NOT IN (SELECT DISTINCT group_id FROM duplicate_group_items);"
      "DROP TABLE temp_dedup_companion_keepers;",
      owners));
}

}  // namespace

// Without `scope` the whole library is grouped. The old groups are cleared in either case, so
// after a scoped build only groups from that scope exist. An error returns before the commit.
Status build_duplicate_groups(sqlite::Connection& c, const std::optional<std::vector<std::int64_t>>& scope,
                              const std::optional<KeepRules>& keep_rules, bool group_raw_pairs) {
  VYX_TRY(auto tx, sqlite::begin_immediate(c));
  VYX_TRY_STATUS(c.exec(
      "CREATE TABLE IF NOT EXISTS dedup_component_matches (file_id INTEGER PRIMARY KEY REFERENCES afiles(id) "
      "ON DELETE CASCADE);"
      "DELETE FROM dedup_component_matches; DELETE FROM duplicate_group_items; DELETE FROM duplicate_groups;"));
  const std::int64_t now = now_seconds();
  if (scope) {
    // A temporary table lasts as long as its connection, so one left by an earlier scoped build is
    // dropped first.
    VYX_TRY_STATUS(c.exec("DROP TABLE IF EXISTS temp_scope_ids; CREATE TEMP TABLE temp_scope_ids (file_id INTEGER "
                          "PRIMARY KEY);"));
    // An empty scope is not the same as none: it commits the cleared tables and leaves no groups.
    if (scope->empty()) return tx.commit();
    // OR IGNORE lets the same id occur twice in `scope`.
    VYX_TRY(auto st, c.prepare("INSERT OR IGNORE INTO temp_scope_ids (file_id) VALUES (?1)"));
    for (std::int64_t id : *scope) {
      st.reset();
      VYX_TRY_STATUS(st.bind(1, id));
      VYX_TRY_STATUS(st.run());
    }
  }
  VYX_TRY(auto hashes, duplicate_hashes(c, scope.has_value()));
  VYX_TRY_STATUS(insert_groups(c, hashes, scope.has_value(), group_raw_pairs, now));
  // Records every member of a group in which at least one file meets the pair condition. It has to
  // run here, before the split moves members to other groups and the settling deletes some.
  VYX_TRY_STATUS(sqlite::execute(
      c, fmt::format("INSERT OR IGNORE INTO dedup_component_matches (file_id) SELECT i.file_id FROM "
                     "duplicate_group_items i WHERE i.group_id IN (SELECT gi.group_id FROM duplicate_group_items gi "
                     "JOIN afiles a ON a.id = gi.file_id WHERE ({}))",
                     pair_flag_sql(group_raw_pairs))));
  // The split sets is_keep anew and would overwrite choices made by the keep rules, so it comes
  // first. Settling reads which owners are kept and therefore needs the final choice.
  VYX_TRY_STATUS(split_by_companions(c, group_raw_pairs));
  if (keep_rules) VYX_TRY_STATUS(apply_keep_rules(c, std::nullopt, *keep_rules, group_raw_pairs));
  VYX_TRY_STATUS(settle_companions(c, group_raw_pairs));
  return tx.commit();
}

// Videos of Live Photos are always included. With `group_raw_pairs` the set also holds the
// companions of RAW pairs, the owners whose companion is a kept file in some group, and the owners
// whose companion is itself a Live Photo. The second of these depends on the stored is_keep
// values, so the answer changes when groups are rebuilt or keepers change.
Result<std::unordered_set<std::int64_t>> protected_companion_ids(const sqlite::Connection& c, bool group_raw_pairs) {
  std::string sql;
  if (group_raw_pairs)
    sql =
        "SELECT live_photo_video_id FROM afiles WHERE media_subtype = 'raw_jpeg_pair' AND live_photo_video_id IS NOT "
        "NULL UNION SELECT a.id FROM afiles a WHERE a.media_subtype = 'raw_jpeg_pair' AND a.live_photo_video_id IN "
        "(SELECT file_id FROM duplicate_group_items WHERE is_keep = 1) UNION SELECT a.id FROM afiles a JOIN afiles l "
        "ON l.id = a.live_photo_video_id WHERE a.media_subtype = 'raw_jpeg_pair' AND l.media_subtype = 'live_photo' "
        "UNION ";
  // Stands as a query by itself or as the last part of the UNION begun above.
  sql += "SELECT live_photo_video_id FROM afiles WHERE media_subtype = 'live_photo' AND live_photo_video_id IS NOT NULL";
  VYX_TRY(auto st, c.prepare(sql));
  std::unordered_set<std::int64_t> ids;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    VYX_TRY(auto id, st.row().get<std::int64_t>(0));
    ids.insert(id);
  }
  return ids;
}

}  // namespace vyx::dedup
