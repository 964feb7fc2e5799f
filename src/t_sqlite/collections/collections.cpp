/*
 * Keeps collections and their file memberships in the tables acollections and acollections_files.
 * The public functions that reach the database each call one helper ending in _body and wrap its
 * failure in a message of their own; the helper takes its connection from the pool, and no state
 * stays in memory between calls. Names pass through collection_name, and the ids to add or remove
 * through valid_ids, before a connection is taken. Loops that write several rows run in one
 * transaction, and adding, removing or clearing members also renews the collection's updated_at.
 */
#include "t_sqlite/collections/collections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/tag_checks.hpp"
#include "t_utils/text.hpp"

namespace vyx::db {
namespace {

// Run after a change of membership, which by itself writes only to acollections_files and would
// leave updated_at old. The time is bound first, then the id.
constexpr std::string_view kTouchCollectionSql = "UPDATE acollections SET updated_at = ?1 WHERE id = ?2";

// Stored times are whole seconds; a clock before 1970 stores 0.
std::int64_t now_seconds(const Clock& clock) { return std::max<std::int64_t>(0, clock.now_unix_seconds().count()); }

// Reads by position, so each SELECT used with it must list id, name, sort_order, count,
// created_at, updated_at in this order. The first column that fails to convert ends the read with
// its error.
Result<ACollection> collection_row(const sqlite::Row& r) {
  ACollection c;
  VYX_TRY(c.id, r.get<std::int64_t>(0));
  VYX_TRY(c.name, r.get<std::string>(1));
  VYX_TRY(c.sort_order, r.get<std::int64_t>(2));
  VYX_TRY(c.count, r.get<std::int64_t>(3));
  VYX_TRY(c.created_at, r.get<std::int64_t>(4));
  VYX_TRY(c.updated_at, r.get<std::int64_t>(5));
  return c;
}

// The member ids of a request: 1 or more, each once, in ascending order.
std::vector<std::int64_t> valid_ids(const std::vector<std::int64_t>& ids) {
  // The set both drops repeats and sorts: {5, 0, 3, 5, -2} becomes {3, 5}. The lists reported by
  // add_body are in ascending order for this reason.
  std::set<std::int64_t> kept;
  for (std::int64_t id : ids)
    if (id >= 1) kept.insert(id);
  return {kept.begin(), kept.end()};
}

// Prepares, binds and reads a whole query in one call; args fill ?1, ?2 and so on in the order
// given. The statement ends with the call, so map must return values that own their data and do
// not point into the row.
template <class T, class Map, class... A>
Result<std::vector<T>> rows_of(const sqlite::Connection& c, std::string_view sql, Map&& map, const A&... args) {
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_all(args...));
  return sqlite::collect<T>(st, std::forward<Map>(map));
}

Result<std::vector<ACollection>> list_body() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The count is a fixed 0 here, which fills the fourth column that collection_row expects; real
  // numbers come from counts_body. The id settles the order of collections that share a
  // sort_order.
  return rows_of<ACollection>(*c,
                              "SELECT id, name, sort_order, 0 AS count, created_at, updated_at\n"
                              "             FROM acollections\n"
                              "             ORDER BY sort_order ASC, id ASC",
                              collection_row);
}

Result<std::map<std::int64_t, std::int64_t>> counts_body() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The second fragment follows the first with no AND between them, so it has to bring its own or
  // be empty. The inner joins and GROUP BY give no row to a collection without a visible file:
  // such an id is absent from the map, and a caller has to read absence as 0.
  const std::string sql = fmt::format(
      "SELECT cf.collection_id, COUNT(DISTINCT a.id)\n"
      "             FROM acollections_files cf\n"
      "             JOIN afiles a ON a.id = cf.file_id\n"
      "             JOIN afolders b ON b.id = a.folder_id\n"
      "             WHERE {}{} AND {}\n"
      "             GROUP BY cf.collection_id",
      hide_companion_videos_sql(), and_in_album_scope_sql(), search_inclusion_sql());
  VYX_TRY(sqlite::Statement st, c->prepare(sql));
  std::map<std::int64_t, std::int64_t> out;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    VYX_TRY(std::int64_t id, st.row().get<std::int64_t>(0));
    VYX_TRY(out[id], st.row().get<std::int64_t>(1));
  }
  return out;
}

Result<ACollection> create_body(std::string_view raw_name, const Clock& clock) {
  VYX_TRY(std::string name, collection_name(raw_name));
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(check_collection_name_free(*c, name, std::nullopt));
  // MAX over an empty table is NULL, so the first collection gets -1 + 1 = 0; when the highest
  // order is 4, the next one gets 5. Gaps left by deleted collections are not filled.
  VYX_TRY(std::int64_t sort_order,
          sqlite::query_value<std::int64_t>(*c, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM acollections"));
  // One reading of the clock serves both columns, so a new collection starts with created_at equal
  // to updated_at.
  const std::int64_t now = now_seconds(clock);
  VYX_TRY_STATUS(
      sqlite::execute(*c, "INSERT INTO acollections (name, sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
                      name, sort_order, now, now));
  // SQLite keeps this value per connection, so it must be read from the connection that did the
  // insert, not from the reader opened below.
  const std::int64_t id = c->last_insert_rowid();
  // Read back through a connection of its own, as every other reader sees it.
  VYX_TRY(PooledConnection reader, open_pooled_connection());
  // The left joins keep the collection's row when it has no members, and COUNT(a.id) skips the
  // NULLs, giving 0. The companion video test belongs in the ON clause: in WHERE it would drop
  // that row. IS NOT NULL in the subquery matters as well, since NOT IN against a list holding a
  // NULL is never true and no file would be counted.
  VYX_TRY(sqlite::Statement st,
          reader->prepare("SELECT c.id, c.name, c.sort_order, COUNT(a.id) AS count, c.created_at, c.updated_at\n"
                          "            FROM acollections c\n"
                          "            LEFT JOIN acollections_files cf ON cf.collection_id = c.id\n"
                          "            LEFT JOIN afiles a ON a.id = cf.file_id\n"
                          "                AND a.id NOT IN (\n"
                          "                    SELECT live_photo_video_id FROM afiles WHERE live_photo_video_id "
                          "IS NOT NULL\n"
                          "                )\n"
                          "            WHERE c.id = ?1\n"
                          "            GROUP BY c.id"));
  VYX_TRY_STATUS(st.bind_all(id));
  VYX_TRY(std::optional<ACollection> created, sqlite::first_row<ACollection>(st, collection_row));
  // Reached when the new row is gone again by the time of the read.
  if (!created) return fail(std::string(kCollectionNotFound));
  return std::move(*created);
}

Result<std::uint64_t> rename_body(std::int64_t id, std::string_view raw_name, const Clock& clock) {
  VYX_TRY(std::string name, collection_name(raw_name));
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(check_collection_name_free(*c, name, id));
  VYX_TRY(std::int64_t changed, sqlite::execute(*c, "UPDATE acollections SET name = ?1, updated_at = ?2 WHERE id = ?3",
                                                name, now_seconds(clock), id));
  // SQLite counts matched rows even when the values stay the same, so 0 means that the id is
  // unknown, not that the name was unchanged.
  if (changed == 0) return fail(std::string(kCollectionNotFound));
  return static_cast<std::uint64_t>(changed);
}

Result<std::uint64_t> delete_body(std::int64_t id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::int64_t deleted, sqlite::execute(*c, "DELETE FROM acollections WHERE id = ?1", id));
  if (deleted == 0) return fail(std::string(kCollectionNotFound));
  return static_cast<std::uint64_t>(deleted);
}

// Writes the positions as given, without checking that they are distinct or cover all collections.
// An id that matches no row adds 0 to the total and is no failure; an id listed twice is counted
// twice and keeps its later position. A database error returns before the commit.
Result<std::uint64_t> reorder_body(const std::vector<CollectionPosition>& items, const Clock& clock) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  const std::int64_t now = now_seconds(clock);
  VYX_TRY(sqlite::Statement st, c->prepare("UPDATE acollections SET sort_order = ?1, updated_at = ?2 WHERE id = ?3"));
  std::uint64_t total = 0;
  for (const CollectionPosition& item : items) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before bind_all on each round.
    st.reset();
    VYX_TRY_STATUS(st.bind_all(item.sort_order, now, item.id));
    VYX_TRY(std::int64_t changed, st.run());
    total += static_cast<std::uint64_t>(changed);
  }
  VYX_TRY_STATUS(tx.commit());
  return total;
}

// The ids of `ids` that are already members, in one statement.
Result<std::set<std::int64_t>> members_among(const sqlite::Connection& c, std::int64_t collection_id,
                                             const std::vector<std::int64_t>& ids) {
  std::string marks;
  // A bare ? takes the number after the highest one used so far. For three ids the text is
  // "?,?,?", numbered 2, 3 and 4 behind ?1, which is why ids[i] is bound at i + 2 below. SQLite's
  // limit on variables per statement bounds the number of ids, plus one for the collection.
  for (std::size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
  VYX_TRY(sqlite::Statement st,
          c.prepare(fmt::format("SELECT file_id FROM acollections_files WHERE collection_id = ?1 AND file_id IN ({})",
                                marks)));
  VYX_TRY_STATUS(st.bind(1, collection_id));
  for (std::size_t i = 0; i < ids.size(); ++i) VYX_TRY_STATUS(st.bind(static_cast<int>(i + 2), ids[i]));
  VYX_TRY(std::vector<std::int64_t> found,
          sqlite::collect<std::int64_t>(st, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
  return std::set<std::int64_t>(found.begin(), found.end());
}

Result<CollectionAddResult> add_body(std::int64_t collection_id, const std::vector<std::int64_t>& file_ids,
                                     const Clock& clock) {
  CollectionAddResult out;
  const std::vector<std::int64_t> ids = valid_ids(file_ids);
  // Returns before the collection is looked up, so a request without a usable id gives zeros even
  // when the collection does not exist.
  if (ids.empty()) return out;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(load_collection_id(*c, collection_id));
  VYX_TRY(std::set<std::int64_t> members, members_among(*c, collection_id, ids));
  std::vector<std::int64_t> candidates;
  // Splits the request in two. With ids {3, 5, 9}, 3 already a member and 9 not in afiles, 3 goes
  // to skipped while 5 and 9 become candidates; the insert then adds only 5, so added and skipped
  // are both 1.
  for (std::int64_t id : ids) (members.contains(id) ? out.skipped_file_ids : candidates).push_back(id);
  if (!candidates.empty()) {
    VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
    const std::int64_t now = now_seconds(clock);
    // Ids that name no library file insert nothing and are reported in neither list.
    VYX_TRY(sqlite::Statement st, c->prepare("INSERT OR IGNORE INTO acollections_files (collection_id, file_id, "
                                             "added_at)\n"
                                             "                    SELECT ?1, id, ?3 FROM afiles WHERE id = ?2"));
    for (std::int64_t id : candidates) {
      st.reset();
      VYX_TRY_STATUS(st.bind_all(collection_id, id, now));
      VYX_TRY(std::int64_t inserted, st.run());
      // The row count decides what is reported, because INSERT OR IGNORE also succeeds when it
      // writes nothing.
      if (inserted > 0) out.added_file_ids.push_back(id);
    }
    // Shares the transaction with the inserts, so members and time are stored together. It runs
    // once there is a candidate, even if none was inserted; when all ids were members already,
    // updated_at stays as it was.
    VYX_TRY_STATUS(sqlite::execute(*c, kTouchCollectionSql, now, collection_id));
    VYX_TRY_STATUS(tx.commit());
  }
  out.added = out.added_file_ids.size();
  out.skipped = out.skipped_file_ids.size();
  return out;
}

// Ids that are not members remove nothing and are no failure; the answer counts the rows really
// deleted. Once the collection is found, updated_at is renewed even when that count is 0.
Result<std::uint64_t> remove_body(std::int64_t collection_id, const std::vector<std::int64_t>& file_ids,
                                  const Clock& clock) {
  const std::vector<std::int64_t> ids = valid_ids(file_ids);
  if (ids.empty()) return 0;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(load_collection_id(*c, collection_id));
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  const std::int64_t now = now_seconds(clock);
  VYX_TRY(sqlite::Statement st, c->prepare("DELETE FROM acollections_files WHERE collection_id = ?1 AND file_id = ?2"));
  std::uint64_t total = 0;
  for (std::int64_t id : ids) {
    st.reset();
    VYX_TRY_STATUS(st.bind_all(collection_id, id));
    VYX_TRY(std::int64_t removed, st.run());
    total += static_cast<std::uint64_t>(removed);
  }
  VYX_TRY_STATUS(sqlite::execute(*c, kTouchCollectionSql, now, collection_id));
  VYX_TRY_STATUS(tx.commit());
  return total;
}

Result<std::uint64_t> clear_body(std::int64_t collection_id, const Clock& clock) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(load_collection_id(*c, collection_id));
  VYX_TRY(std::int64_t removed,
          sqlite::execute(*c, "DELETE FROM acollections_files WHERE collection_id = ?1", collection_id));
  // An already empty collection also gets a new updated_at, while the answer is 0.
  VYX_TRY_STATUS(sqlite::execute(*c, kTouchCollectionSql, now_seconds(clock), collection_id));
  return static_cast<std::uint64_t>(removed);
}

// Counts how many of the selected files each collection holds: with files 4 and 7 selected,
// collection 1 holding both and collection 2 only 7, the answer is 2 for the first and 1 for the
// second. Collections holding none of them are left out. The ids go through a table and a join,
// not through a list of placeholders as in members_among.
Result<std::vector<ACollectionSelectionCount>> selection_counts_body(const std::vector<std::int64_t>& file_ids) {
  if (file_ids.empty()) return std::vector<ACollectionSelectionCount>{};
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY_STATUS(fill_selected_file_ids(*c, file_ids));
  VYX_TRY(std::vector<ACollectionSelectionCount> counts,
          rows_of<ACollectionSelectionCount>(
              *c,
              "SELECT cf.collection_id, COUNT(*)\n"
              "                     FROM acollections_files cf\n"
              "                     INNER JOIN selected_file_ids selected ON selected.id = cf.file_id\n"
              "                     GROUP BY cf.collection_id",
              [](const sqlite::Row& r) -> Result<ACollectionSelectionCount> {
                ACollectionSelectionCount n;
                VYX_TRY(n.collection_id, r.get<std::int64_t>(0));
                VYX_TRY(n.count, r.get<std::int64_t>(1));
                return n;
              }));
  // The counts are already copied into the vector, so the table can be emptied. This has to happen
  // before the connection goes back to the pool, or the selection would still be there for its
  // next user.
  VYX_TRY_STATUS(c->exec("DELETE FROM selected_file_ids"));
  VYX_TRY_STATUS(tx.commit());
  return counts;
}

// Gives the stored membership with the newest additions first, without the visibility conditions
// of counts_body, so it can hold more ids than the count shown for the collection. Files added in
// one call share one added_at, and file_id then fixes their order.
Result<std::vector<std::int64_t>> file_ids_body(std::int64_t collection_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(load_collection_id(*c, collection_id));
  return rows_of<std::int64_t>(
      *c,
      "SELECT file_id FROM acollections_files\n"
      "                WHERE collection_id = ?1\n"
      "                ORDER BY added_at DESC, file_id DESC",
      [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }, collection_id);
}

// There is no lookup of the file first: an unknown file id gives an empty list, the same as a file
// in no collection.
Result<std::vector<AFileCollection>> file_collections_body(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return rows_of<AFileCollection>(
      *c,
      "SELECT c.id, c.name\n"
      "                FROM acollections_files cf\n"
      "                JOIN acollections c ON c.id = cf.collection_id\n"
      "                WHERE cf.file_id = ?1\n"
      "                ORDER BY c.sort_order ASC, c.id ASC",
      [](const sqlite::Row& r) -> Result<AFileCollection> {
        AFileCollection f;
        VYX_TRY(f.id, r.get<std::int64_t>(0));
        VYX_TRY(f.name, r.get<std::string>(1));
        return f;
      },
      file_id);
}

}  // namespace

Result<std::string> collection_name(std::string_view name) {
  const std::string_view trimmed = utils::trim(name);
  // Tested after trimming, so a name of blanks alone fails like an empty one.
  if (trimmed.empty()) return fail(std::string(kCollectionNameEmpty));
  return std::string(trimmed);
}

Result<std::vector<ACollection>> list_collections() {
  return wrap_error(list_body(), "Error while listing collections: {}");
}

Result<std::map<std::int64_t, std::int64_t>> collection_counts() {
  return wrap_error(counts_body(), "Error while getting collection counts: {}");
}

// A rejected name and a database error both come out of create_body, so both carry this prefix.
Result<ACollection> create_collection(std::string_view name, const Clock& clock) {
  return wrap_error(create_body(name, clock), "Error while creating collection: {}");
}

Result<std::uint64_t> rename_collection(std::int64_t id, std::string_view name, const Clock& clock) {
  return wrap_error(rename_body(id, name, clock), "Error while renaming collection: {}");
}

Result<std::uint64_t> delete_collection(std::int64_t id) {
  return wrap_error(delete_body(id), "Error while deleting collection: {}");
}

Result<std::uint64_t> reorder_collections(const std::vector<CollectionPosition>& items, const Clock& clock) {
  return wrap_error(reorder_body(items, clock), "Error while reordering collections: {}");
}

Result<CollectionAddResult> add_files_to_collection(std::int64_t collection_id, const std::vector<std::int64_t>& ids,
                                                    const Clock& clock) {
  return wrap_error(add_body(collection_id, ids, clock), "Error while adding files to collection: {}");
}

Result<std::uint64_t> remove_files_from_collection(std::int64_t collection_id, const std::vector<std::int64_t>& ids,
                                                   const Clock& clock) {
  return wrap_error(remove_body(collection_id, ids, clock), "Error while removing files from collection: {}");
}

Result<std::uint64_t> clear_collection(std::int64_t collection_id, const Clock& clock) {
  return wrap_error(clear_body(collection_id, clock), "Error while clearing collection: {}");
}

Result<std::vector<ACollectionSelectionCount>> collection_selection_counts(const std::vector<std::int64_t>& ids) {
  return wrap_error(selection_counts_body(ids), "Error while getting collection selection counts: {}");
}

Result<std::vector<std::int64_t>> collection_file_ids(std::int64_t collection_id) {
  return wrap_error(file_ids_body(collection_id), "Error while getting collection file ids: {}");
}

Result<std::vector<AFileCollection>> file_collections(std::int64_t file_id) {
  return wrap_error(file_collections_body(file_id), "Error while getting file collections: {}");
}

}  // namespace vyx::db

// The JSON codecs of the records of collections.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::CollectionAddResult>;
template struct vyx::json::Codec<vyx::db::AFileCollection>;
