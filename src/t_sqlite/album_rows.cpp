/*
 * Reads and writes the albums table and keeps what it derives from the files (totals, index counts
 * and cover) in step with afiles, afolders and athumbs. Which files count is settled by shared SQL
 * fragments for companion videos and album scope, joined by the search inclusion rule where files
 * are counted. The public database functions each open their own pooled connection, so one calling
 * another holds two at once. Reordering and filter changes span several statements and run in a
 * transaction. The file-type and folder-name checks work on plain values and touch no database.
 */
#include "t_sqlite/album_rows.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

namespace {

// The where text is pasted into the statement and must hold exactly one placeholder, ?1, for the
// key. No matching row gives an empty optional, not an error, and the callers decide what that
// means.
Result<std::optional<Album>> select_album(const sqlite::Connection& c, std::string_view where,
                                          const sqlite::Value& key) {
  VYX_TRY(sqlite::CachedStatement st, c.prepare_cached(album_select_sql() + " FROM albums " + std::string(where)));
  VYX_TRY_STATUS(st->bind(1, key));
  return sqlite::first_row<Album>(*st, Album::from_row);
}

// update_album_filters compares this text with the stored column, so a change in spacing, escaping
// or the order of names would read as a changed filter and reset the album's index count.
std::string compact_json_names(const std::vector<std::string>& names) {
  json::Value arr = json::Value::array();
  for (const auto& n : names) arr.push_back(n);
  // Standard escaping, characters beyond ASCII written as they are.
  return json::dump_value_replacing(arr);
}

// Up to this many rows of the thumbnail table are read to learn whether an album has any: about
// a millisecond, against some 15 ms for walking an album of 30,000 files.
constexpr std::int64_t kThumbnailProbeRows = 2048;

// False only when no file of the album has a row in athumbs, found from the thumbnail table's
// side while it holds fewer than kThumbnailProbeRows rows (all of them seen); true otherwise,
// when only the album's own files can tell.
Result<bool> album_may_have_thumbnail(const sqlite::Connection& c, std::int64_t album_id) {
  // The left joins keep thumbnail rows whose file or folder is gone, so the count is that of the
  // rows looked at. With inner joins, 2048 rows of which 100 are orphans would count as 1948 and
  // pass for the whole table. COALESCE turns the NULL of an empty table, or of orphans alone, into
  // 0.
  VYX_TRY(sqlite::CachedStatement st,
          c.prepare_cached("SELECT COUNT(*), COALESCE(MAX(b.album_id = ?1), 0) "
                           "FROM (SELECT file_id FROM athumbs LIMIT ?2) t "
                           "LEFT JOIN afiles a ON a.id = t.file_id LEFT JOIN afolders b ON b.id = a.folder_id"));
  VYX_TRY_STATUS(st->bind(1, album_id));
  VYX_TRY_STATUS(st->bind(2, kThumbnailProbeRows));
  VYX_TRY(bool has, st->step());
  if (!has) return true;
  VYX_TRY(std::int64_t seen, st->row().get<std::int64_t>(0));
  VYX_TRY(std::int64_t in_album, st->row().get<std::int64_t>(1));
  // With 500 rows seen and none in the album the answer is false. With 2048 seen and none in the
  // album it is true, because further rows may lie beyond the limit.
  return seen >= kThumbnailProbeRows || in_album != 0;
}

}  // namespace

Result<std::vector<Album>> load_all_albums() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare(album_select_sql() + " FROM albums ORDER BY display_order_id ASC"));
  auto list = sqlite::collect<Album>(st, Album::from_row);
  // One row that cannot be read fails the whole list; no partial list is returned.
  if (!list) return failf("Failed to retrieve row: {}", list.error());
  return list;
}

Result<Album> load_album(std::int64_t album_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::optional<Album> a, select_album(*c, "WHERE id = ?1", album_id));
  if (!a) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  return std::move(*a);
}

// An unknown path is an ordinary answer here, an empty optional, while load_album reports an
// unknown id as a not_found error.
Result<std::optional<Album>> load_album_by_path(const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return select_album(*c, "WHERE path = ?1", path);
}

// SQL cannot bind a column name, so it is formatted into the statement and must be a name fixed in
// the code; the value and the id are bound. The result is the number of rows changed, 0 when the
// album does not exist.
Result<std::int64_t> update_album_column(std::int64_t album_id, std::string_view column, const sqlite::Value& value) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, fmt::format("UPDATE albums SET {} = ?1 WHERE id = ?2", column), value, album_id);
}

Result<std::int64_t> update_album_index_counts(std::int64_t album_id, std::uint64_t indexed, std::uint64_t total) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, "UPDATE albums SET indexed = ?1, total = ?2 WHERE id = ?3", indexed, total, album_id);
}

// Counts the album's visible files afresh and fits the stored index progress to that count, then
// returns the row as it now stands.
Result<Album> recount_album_totals(std::int64_t album_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::int64_t count,
          sqlite::query_value<std::int64_t>(
              *c,
              fmt::format("SELECT COUNT(*) FROM afiles a JOIN afolders b ON a.folder_id = b.id "
                          "WHERE b.album_id = ?1 AND {} AND {} AND {}",
                          search_inclusion_sql(), hide_companion_videos_sql(), in_album_scope_sql("a")),
              album_id));
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT COALESCE(indexed, 0), COALESCE(total, 0) FROM albums WHERE id = ?1"));
  VYX_TRY_STATUS(st.bind(1, album_id));
  VYX_TRY(bool has, st.step());
  if (!has) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  VYX_TRY(std::int64_t indexed, st.row().get<std::int64_t>(0));
  VYX_TRY(std::int64_t total, st.row().get<std::int64_t>(1));
  // An album that was fully indexed stays so: 100 of 100 with a new count of 120 becomes 120 of
  // 120. One in progress keeps its figure up to the new total: 40 of 100 becomes 40 of 120, or 30
  // of 30 when only 30 files remain.
  std::int64_t new_indexed = indexed >= total ? count : std::min(indexed, count);
  if (new_indexed < 1) new_indexed = 0;
  VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE albums SET total = ?1, indexed = ?2 WHERE id = ?3", count, new_indexed,
                                 album_id));
  return load_album(album_id);  // a second connection while the first is still held
}

// Keeps the present cover while it still qualifies; otherwise takes the earliest-taken eligible
// file that has a thumbnail, or no cover when there is none.
Status refresh_album_cover(std::int64_t album_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT cover_file_id FROM albums WHERE id = ?1"));
  VYX_TRY_STATUS(st.bind(1, album_id));
  VYX_TRY(bool has, st.step());
  if (!has) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  VYX_TRY(std::optional<std::int64_t> cover, st.row().get<std::optional<std::int64_t>>(0));
  // Pasted into both queries below, so both must go on naming afiles a and afolders b.
  const std::string eligible = hide_companion_videos_sql() + and_in_album_scope_sql();
  const std::string from = "SELECT a.id FROM afiles a JOIN afolders b ON a.folder_id = b.id "
                           "JOIN athumbs c ON a.id = c.file_id ";
  if (cover && *cover > 0) {
    // The join with athumbs and the album test make a cover give way once it has lost its
    // thumbnail or its file belongs to another album.
    VYX_TRY(std::optional<std::int64_t> still,
            sqlite::query_optional<std::int64_t>(
                *c, from + "WHERE a.id = ?1 AND b.album_id = ?2 AND (a.file_type IN (1, 2, 3)) AND " + eligible,
                *cover, album_id));
    if (still) return ok();
  }
  // The same files as the join with athumbs (file_id is unique there), written so that SQLite
  // walks only this album's folders (the unary + keeps it off the file-type index, which spans
  // the whole library) and tests the thumbnail row before the costlier visibility subqueries:
  // an album whose files have no thumbnails yet is answered without judging each file's scope.
  // That walk still visits every file of the album to find none; when no file of the album has a
  // thumbnail row at all, which the thumbnail table tells at once while it is small, nothing
  // can be chosen and the walk is left out.
  std::optional<std::int64_t> chosen;
  VYX_TRY(bool may_have_thumbnail, album_may_have_thumbnail(*c, album_id));
  if (may_have_thumbnail) {
    VYX_TRY(std::optional<std::int64_t> first,
            sqlite::query_optional<std::int64_t>(
                *c,
                "SELECT a.id FROM afiles a JOIN afolders b ON a.folder_id = b.id "
                "WHERE b.album_id = ?1 AND (+a.file_type IN (1, 2, 3)) "
                "AND EXISTS (SELECT 1 FROM athumbs c WHERE c.file_id = a.id) AND " +
                    eligible + " ORDER BY a.taken_date ASC LIMIT 1",
                album_id));
    chosen = first;
  }
  // Writing the value the row already holds would change nothing but still take the write lock
  // (the album list runs this on the main thread, where a busy database would stall the window)
  // and make every other connection drop what it cached of the library.
  if (chosen == cover) return ok();
  // When nothing was chosen this clears a cover that no longer qualifies.
  VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE albums SET cover_file_id = ?1 WHERE id = ?2", chosen, album_id));
  return ok();
}

bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL among the characters searched for; taken as a C string,
  // the literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::int64_t> update_album_filters(std::int64_t album_id, const std::string& name,
                                          const std::string& description, std::int64_t file_types,
                                          std::int64_t small_image_filter,
                                          const std::vector<std::string>& excluded_folders) {
  // The types form a mask of the bits 1, 2 and 4, so 1 to 7 means at least one type and no unknown
  // bit. All the checks run before a connection is taken.
  if (file_types < 1 || file_types > 7) return fail("Invalid album filters");
  if (small_image_filter != 0 && small_image_filter != 160 && small_image_filter != 320 && small_image_filter != 640)
    return fail("Invalid album filters");
  for (const auto& n : excluded_folders)
    if (!is_plain_folder_name(n)) return fail("Excluded folders must be first-level subfolder names");
  VYX_TRY(PooledConnection c, open_pooled_connection());
  const std::string excluded = compact_json_names(excluded_folders);
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  // SQLite evaluates every right-hand side against the old row, so the CASE still compares the old
  // filters although the same statement replaces them. Changing only the name or description
  // leaves indexed as it was.
  VYX_TRY(std::int64_t changed,
          sqlite::execute(*c,
                          "UPDATE albums SET name=?1, description=?2, "
                          "indexed=CASE WHEN file_types != ?3 OR excluded_folders != ?5 "
                          "OR COALESCE(small_image_filter, 0) != ?4 THEN 0 ELSE indexed END, "
                          "file_types=?3, small_image_filter=?4, excluded_folders=?5 WHERE id=?6",
                          name, description, file_types, small_image_filter, excluded, album_id));
  // A pair needs both of its types accepted: bits 1 and 4 for RAW+JPEG, bits 1 and 2 for a Live
  // Photo. With file_types = 3, 3 & 5 is 1 and RAW+JPEG pairs are unlinked, while 3 & 3 is 3 and
  // Live Photos stay linked.
  VYX_TRY_STATUS(sqlite::execute(*c,
                                 "UPDATE afiles SET media_subtype=NULL, live_photo_video_id=NULL "
                                 "WHERE folder_id IN (SELECT id FROM afolders WHERE album_id=?1) "
                                 "AND ((media_subtype='raw_jpeg_pair' AND (?2 & 5) != 5) "
                                 "OR (media_subtype='live_photo' AND (?2 & 3) != 3))",
                                 album_id, file_types));
  // Unlinks the pairs in which the owner or its companion is outside the album's scope, so that a
  // file left in scope stands on its own. It follows the albums update in the same transaction, so
  // whatever the fragment reads from that row is already the new setting.
  VYX_TRY_STATUS(sqlite::execute(
      *c,
      fmt::format("UPDATE afiles AS a SET media_subtype=NULL, live_photo_video_id=NULL "
                  "WHERE folder_id IN (SELECT id FROM afolders WHERE album_id=?1) "
                  "AND live_photo_video_id IS NOT NULL "
                  "AND (NOT ({}) OR EXISTS (SELECT 1 FROM afiles companion "
                  "WHERE companion.id=a.live_photo_video_id AND NOT ({})))",
                  in_album_scope_sql("a"), in_album_scope_sql("companion")),
      album_id));
  VYX_TRY_STATUS(tx.commit());
  // The count from the albums update alone: 0 means there is no such album, and unlinked files are
  // not included.
  return changed;
}

Result<std::int64_t> delete_album_row(std::int64_t album_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, "DELETE FROM albums WHERE id = ?1", album_id);
}

// Kinds 1, 2 and 3 map to the mask bits 1, 2 and 4, so the kind itself must not be used as a mask.
// A mask of 5 accepts kinds 1 and 3 and refuses 2; any other kind is accepted whatever the mask.
bool album_accepts_file_type(std::int32_t file_types, std::int64_t file_kind) {
  switch (file_kind) {
    case 1: return (file_types & 1) != 0;
    case 2: return (file_types & 2) != 0;
    case 3: return (file_types & 4) != 0;
    default: return true;
  }
}

// Compares whole path components, so the root /pics does not match /pics2. With "tmp" excluded,
// /pics/tmp/x.jpg is under it and /pics/a/tmp/x.jpg is not, as only the first level below the root
// counts. The test is purely textual: links and ".." are not resolved.
bool is_under_excluded_folder(const std::string& album_root, const std::vector<std::string>& excluded,
                              const std::string& path) {
  std::filesystem::path root(album_root), p(path);
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (q == p.end() || *q != *r) return false;
    ++q;
  }
  while (q != p.end() && q->empty()) ++q;
  // The path is the album root itself, which no excluded name can cover.
  if (q == p.end()) return false;
  const std::string first = q->string();
  for (const auto& name : excluded)
    if (name == first) return true;
  return false;
}

Status insert_album_row(const std::string& path, const std::string& folder_name, std::optional<std::int64_t> created_at,
                        std::optional<std::int64_t> modified_at) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  // Places the new album after the last one; in an empty table it gets 1.
  VYX_TRY(sqlite::Statement next, conn->prepare("SELECT COALESCE(MAX(display_order_id), 0) + 1 FROM albums"));
  VYX_TRY(bool has_row, next.step());
  if (!has_row) return fail("Query returned no rows");
  VYX_TRY(std::int64_t order, next.row().get<std::int64_t>(0));
  VYX_TRY(sqlite::Statement insert,
          conn->prepare("INSERT INTO albums (name, path, created_at, modified_at, display_order_id, cover_file_id, "
                        "description, indexed, total, skipped_count, skipped_size, failed_count, failed_size, "
                        "merged_count, merged_size, last_scan_time, small_image_filter)\n            VALUES (?1, "
                        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 0)"));
  const std::int64_t zero = 0;
  // The values follow the column list, where name comes before path, the reverse of this
  // function's parameters. The nine zeros fill indexed through last_scan_time; small_image_filter
  // is the literal 0 in the statement.
  VYX_TRY_STATUS(insert.bind_all(folder_name, path, created_at, modified_at, order, nullptr, std::string(), zero,
                                 zero, zero, zero, zero, zero, zero, zero, zero));
  VYX_TRY_STATUS(insert.run());
  return ok();
}

// Takes the complete list of albums, not just the moved ones, and commits only when every row was
// updated.
Status reorder_album_rows(const std::vector<AlbumOrder>& items) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, sqlite::begin(conn.connection_mut()));
  VYX_TRY(sqlite::Statement count, conn->prepare("SELECT COUNT(*) FROM albums"));
  VYX_TRY(bool has_row, count.step());
  if (!has_row) return fail("Query returned no rows");
  VYX_TRY(std::int64_t total, count.row().get<std::int64_t>(0));
  // Catches an album added or removed since the caller read its list, which would otherwise leave
  // positions from two different orders mixed.
  if (total != static_cast<std::int64_t>(items.size())) return fail("Album list changed while reordering");
  VYX_TRY(sqlite::Statement update, conn->prepare("UPDATE albums SET display_order_id = ?1 WHERE id = ?2"));
  for (const AlbumOrder& item : items) {
    // The statement is reused for each item and has to be reset before new values can be bound.
    update.reset();
    VYX_TRY_STATUS(update.bind_all(item.display_order, item.id));
    VYX_TRY(std::int64_t changed, update.run());
    // SQLite counts a matched row as changed even when the value stays the same, so an album that
    // keeps its position passes and only an unknown id fails.
    if (changed != 1) return fail("Album not found while reordering");
  }
  return tx.commit();
}

// Applies the same three conditions as recount_album_totals, so both arrive at the same figure for
// an album. An album without visible files has no entry, and a caller must read a missing key as
// 0.
Result<std::map<std::string, std::int64_t>> count_visible_files_per_album() {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  const std::string sql = fmt::format(
      "SELECT b.album_id, COUNT(DISTINCT a.id)\n             FROM afiles a\n             JOIN afolders b ON b.id = "
      "a.folder_id\n             WHERE {} AND {}{}\n             GROUP BY b.album_id",
      search_inclusion_sql(), hide_companion_videos_sql(), and_in_album_scope_sql());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  std::map<std::string, std::int64_t> counts;
  for (;;) {
    VYX_TRY(bool has_row, st.step());
    if (!has_row) break;
    VYX_TRY(std::int64_t album_id, st.row().get<std::int64_t>(0));
    VYX_TRY(std::int64_t count, st.row().get<std::int64_t>(1));
    // The keys are decimal ids as text, so the map orders "10" before "2".
    counts[std::to_string(album_id)] = count;
  }
  return counts;
}

}  // namespace vyx::db
