/*
 * Reads and edits folder rows and, when a subtree is deleted, the file rows under them. A function
 * that is handed a connection works on its caller's; the other database calls open a pooled one of
 * their own. A subtree is the row at a path plus the rows whose path starts with that path and a
 * separator. Moves rewrite the leading part of each path in place, so row ids survive and the
 * files, which refer to folders by folder_id, need no edit. Edits of several statements commit
 * last, so an early error return leaves nothing half done.
 */
#include "t_sqlite/folder_rows.hpp"

#include <fmt/format.h>


#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/folder_info.hpp"
#include "t_utils/paths.hpp"

namespace vyx::db {

namespace {

// Binds `key` as ?1 of the given WHERE clause and answers the first matching row, or an empty
// optional when there is none. The statement is cached by its text, so `where` should stay a fixed
// string and the value travel through the bind.
Result<std::optional<AFolder>> select_folder(const sqlite::Connection& c, std::string_view where,
                                             const sqlite::Value& key) {
  VYX_TRY(sqlite::CachedStatement st, c.prepare_cached(folder_select_sql() + " FROM afolders " + std::string(where)));
  VYX_TRY_STATUS(st->bind(1, key));
  return sqlite::first_row<AFolder>(*st, AFolder::from_row);
}

// The path itself or any path below it: "path = ?P OR starts_with(path, ?P + '/')".
std::string subtree_sql(std::string_view path_param, std::string_view prefix_param) {
  // The outer parentheses keep the OR together when a caller puts "album_id = ?1 AND" in front.
  // Without them the rows below the path would match in every album.
  return fmt::format("(path = {} OR {})", path_param, starts_with_sql("path", prefix_param));
}

}  // namespace

// Builds the record from the disk alone and writes nothing; a path that cannot be read gives the
// error and no record.
Result<AFolder> AFolder::from_path(std::int64_t album_id, const std::string& path) {
  VYX_TRY(FolderInfo info, read_folder_info(path));
  AFolder f;
  f.album_id = album_id;
  f.name = info.name;
  f.path = path;
  f.created_at = info.created_at;
  f.modified_at = 0;  // the synchronisation by modification time then treats it as changed
  return f;
}

// The lookup has no album filter, so the row found can belong to another album than the one the
// caller is working on.
Result<std::optional<AFolder>> select_folder_by_path(const sqlite::Connection& c, const std::string& path) {
  return select_folder(c, "WHERE path = ?1", path);
}

Result<std::optional<AFolder>> load_folder_by_path(const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return select_folder_by_path(*c, path);
}

Result<std::optional<AFolder>> load_folder(std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return select_folder(*c, "WHERE id = ?1", folder_id);
}

// Answers the folders of all albums, as the query has neither an album filter nor an ORDER BY;
// callers cannot count on any order.
Result<std::vector<AFolder>> load_album_folders() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare(folder_select_sql() + " FROM afolders"));
  return sqlite::collect<AFolder>(st, AFolder::from_row);
}

Result<std::vector<std::string>> load_album_folder_paths(std::int64_t album_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT path FROM afolders WHERE album_id = ?1"));
  VYX_TRY_STATUS(st.bind(1, album_id));
  return sqlite::collect<std::string>(st, [](const sqlite::Row& r) { return r.get<std::string>(0); });
}

// SQL cannot bind a column name, so `column` is pasted into the statement and must be a fixed name
// from the code. The answer is the number of rows changed, 0 for an unknown id.
Result<std::int64_t> update_folder_column(std::int64_t folder_id, std::string_view column, bool flag) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, fmt::format("UPDATE afolders SET {} = ?1 WHERE id = ?2", column), flag, folder_id);
}

Status update_folder_inode(const sqlite::Connection& c, std::int64_t album_id, const std::string& path) {
  auto info = read_folder_info(path);
  // A folder that is gone or has no readable identity is not an error here: the stored inode is
  // left as it was and never overwritten with 0, which relocate_folder_rows takes as "no
  // identity".
  if (!info || info->identity == 0) return ok();
  VYX_TRY_STATUS(sqlite::execute(c, "UPDATE afolders SET inode = ?1 WHERE " + folder_at_path_sql("?2", "?3"),
                                 info->identity, album_id, path));
  return ok();
}

// Registering a path again gives back the row already there, with its album, name and times
// untouched; only the inode is brought up to date, and only if the row is in `album_id`. A new
// path is read from disk first, so a folder that cannot be read never gets a row.
Result<AFolder> insert_folder(std::int64_t album_id, const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  auto found = select_folder_by_path(*c, path);
  if (found && *found) {
    VYX_TRY_STATUS(update_folder_inode(*c, album_id, path));
    return std::move(**found);
  }
  VYX_TRY(AFolder f, AFolder::from_path(album_id, path));
  // The three nulls mean "not known yet". For has_subfolders this matters: load_subfolder_states
  // leaves such rows out until a sync has stored a real flag.
  VYX_TRY_STATUS(sqlite::execute(*c,
                                 "INSERT INTO afolders (album_id, name, path, created_at, modified_at, is_favorite, "
                                 "is_excluded_from_search, has_subfolders) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                 f.album_id, f.name, f.path, f.created_at, f.modified_at, nullptr, nullptr, nullptr));
  VYX_TRY_STATUS(update_folder_inode(*c, album_id, path));
  // The record built from disk has no id, since the database assigns it on insert; reading the row
  // back gives the caller one it can use as folder_id.
  VYX_TRY(std::optional<AFolder> row, select_folder_by_path(*c, path));
  if (!row) return fail("Inserted folder could not be read back");
  return std::move(*row);
}

namespace {

// The rows at and below `path` with their files, inside the caller's transaction.
Result<std::int64_t> delete_subtree_rows(PooledConnection& c, const std::string& path) {
  const std::string prefix = folder_subtree_prefix(path);
  const std::string where = " WHERE " + subtree_sql("?1", "?2");
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT id FROM afolders" + where));
  VYX_TRY_STATUS(st.bind_all(path, prefix));
  // The ids are collected before anything is deleted, because files are tied to a folder by
  // folder_id alone. Once the folder rows were gone, nothing would tell which files had belonged
  // to them.
  std::vector<std::int64_t> ids;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    VYX_TRY(std::int64_t id, st.row().get<std::int64_t>(0));
    ids.push_back(id);
  }
  VYX_TRY(sqlite::Statement del, c->prepare("DELETE FROM afiles WHERE folder_id = ?1"));
  for (auto id : ids) {
    // SQLite refuses a new bind on a statement that has been stepped and not reset, so each round
    // resets before it binds the next folder's id.
    del.reset();
    VYX_TRY_STATUS(del.bind(1, id));
    VYX_TRY_STATUS(del.run());
  }
  return sqlite::execute(*c, "DELETE FROM afolders" + where, path, prefix);
}

}  // namespace

// The two subtree edits below read the folder rows before they write them, so each takes the
// write lock as it begins: a deferred transaction fails with "database is locked" when a scan or a
// folder sync on another connection commits between its first read and its first write.
Result<std::int64_t> delete_folder_tree_rows(const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  VYX_TRY(std::int64_t deleted, delete_subtree_rows(c, path));
  VYX_TRY_STATUS(tx.commit());
  return deleted;
}

// Has to run before the subtree's rows are deleted: a key is reached only through its file row and
// that file's folder row. There is no DISTINCT, so a key shared by several files comes back once
// for each.
Result<std::vector<std::string>> load_subtree_thumb_keys(const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st,
          c->prepare("SELECT t.thumb_key FROM athumbs t JOIN afiles a ON t.file_id = a.id "
                     "JOIN afolders b ON a.folder_id = b.id WHERE t.thumb_key IS NOT NULL AND (b.path = ?1 OR " +
                     starts_with_sql("b.path", "?2") + ")"));
  VYX_TRY_STATUS(st.bind_all(path, folder_subtree_prefix(path)));
  return sqlite::collect<std::string>(st, [](const sqlite::Row& r) { return r.get<std::string>(0); });
}

Status move_folder_rows(const std::string& old_path, const std::string& final_path, std::int64_t album_id,
                        bool replace) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  if (replace) {
    // Rows left at the target would end up beside the moved ones under the same paths. Nothing is
    // parked here as in relocate_folder_rows, so with `replace` the target must not be `old_path`
    // or a folder above it: this delete would take the very rows that are about to move.
    VYX_TRY_STATUS(delete_subtree_rows(c, final_path));
  }
  // Keeps what follows the old prefix and puts the new one in front. Moving "/a/Trip" (7
  // characters) to "/b/Trip" cuts "/a/Trip/Day1" from position 8, "/Day1", and gives
  // "/b/Trip/Day1"; for the top folder the rest is empty and the path becomes `final_path` itself.
  // length and substr both count characters, so names outside ASCII are cut correctly too.
  VYX_TRY_STATUS(sqlite::execute(*c,
                                 "UPDATE afolders SET path = ?3 || substr(path, length(?1) + 1), album_id = ?2 "
                                 "WHERE " + subtree_sql("?1", "?4"),
                                 old_path, album_id, final_path, folder_subtree_prefix(old_path)));
  return tx.commit();
}

Status replace_folder_rows(const AFolder& f) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  VYX_TRY_STATUS(delete_subtree_rows(c, f.path));
  VYX_TRY_STATUS(sqlite::execute(*c,
                                 "INSERT INTO afolders (album_id, name, path, created_at, modified_at, is_favorite, "
                                 "is_excluded_from_search) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                 f.album_id, f.name, f.path, f.created_at, f.modified_at, f.is_favorite,
                                 f.is_excluded_from_search));
  // The inode is taken from the disk at this moment, so the copied folder should already stand at
  // f.path; if it cannot be read, the row is still committed, just without a new inode.
  VYX_TRY_STATUS(update_folder_inode(*c, f.album_id, f.path));
  return tx.commit();
}

Result<std::vector<std::pair<std::int64_t, std::string>>> load_subtree_file_paths(const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT a.id, b.path, a.name FROM afiles a JOIN afolders b ON "
                                           "a.folder_id = b.id WHERE b.path = ?1 OR " +
                                           starts_with_sql("b.path", "?2")));
  VYX_TRY_STATUS(st.bind_all(path, folder_subtree_prefix(path)));
  using Entry = std::pair<std::int64_t, std::string>;
  return sqlite::collect<Entry>(st, [](const sqlite::Row& r) -> Result<Entry> {
    VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));
    VYX_TRY(std::string folder, r.get<std::string>(1));
    VYX_TRY(std::string name, r.get<std::string>(2));
    // The prefix helper supplies the separator: folder "/a/Trip" and name "x.jpg" give
    // "/a/Trip/x.jpg".
    return Entry{id, folder_subtree_prefix(folder) + name};
  });
}

// Finds the album's row that has the same inode under another path, then rules out a false match;
// each of these checks ends in an empty answer with nothing written. A real move takes two hops in
// one transaction: old path to a temporary path, stale rows at the new path deleted, temporary
// path to new path.
Result<std::optional<std::string>> relocate_folder_rows(std::int64_t album_id, const std::string& new_path,
                                                        std::optional<std::int64_t> identity,
                                                        std::optional<std::int64_t> created_at) {
  using Answer = std::optional<std::string>;
  if (!identity || *identity == 0) return Answer{};
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::optional<std::string> old_path,
          sqlite::query_optional<std::string>(
              *c, "SELECT path FROM afolders WHERE album_id = ?1 AND inode = ?2 AND path <> ?3", album_id, *identity,
              new_path));
  if (!old_path || *old_path == new_path) return Answer{};
  // The old folder still on disk, or another folder's creation time: a reused inode, not a move.
  if (utils::path_entry_exists(*old_path)) return Answer{};
  if (created_at) {
    // The outer optional tells whether the row exists, the inner one whether its column is NULL.
    // An unknown time on either side does not stop the move; only two known, different times do.
    VYX_TRY(std::optional<std::optional<std::int64_t>> stored,
            sqlite::query_optional<std::optional<std::int64_t>>(
                *c, "SELECT created_at FROM afolders WHERE " + folder_at_path_sql("?1", "?2"), album_id, *old_path));
    if (stored && *stored && **stored != *created_at) return Answer{};
  }

  // The checks above ran before the write lock was held, so the rows may have changed since. If
  // the old subtree has vanished meanwhile, `moved` is 0 and the function fails below instead of
  // reporting a move.
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  // Park the old subtree under a temporary top folder that lies in neither subtree: a sibling
  // of the root folder named after neither path, so that removing stale rows at the new path
  // (which may be an ancestor or a descendant of the old one) never reaches the moved rows.
  std::string temp;
  // Counts up until no folder row of any album lies at or below the name; album 3 starts with
  // "/.__vyx_move_3_0". The write lock is already held, so another connection cannot take the name
  // afterwards.
  for (int k = 0;; ++k) {
    temp = fmt::format("/.__vyx_move_{}_{}", album_id, k);
    VYX_TRY(std::optional<std::int64_t> taken,
            sqlite::query_optional<std::int64_t>(*c, "SELECT 1 FROM afolders WHERE " + subtree_sql("?1", "?2"), temp,
                                                 folder_subtree_prefix(temp)));
    if (!taken) break;
  }
  const std::string move_sql = "UPDATE afolders SET path = ?2 || substr(path, length(?1) + 1) "
                               "WHERE album_id = ?3 AND " + subtree_sql("?1", "?4");
  VYX_TRY(std::int64_t moved, sqlite::execute(*c, move_sql, *old_path, temp, album_id, folder_subtree_prefix(*old_path)));
  // Clears folder rows already registered at the new path, which would otherwise share their paths
  // with the arriving ones. The parked rows are out of reach even when the new path lies above the
  // old one.
  VYX_TRY_STATUS(sqlite::execute(*c, "DELETE FROM afolders WHERE album_id = ?1 AND " + subtree_sql("?2", "?3"),
                                 album_id, new_path, folder_subtree_prefix(new_path)));
  // In an UPDATE the right-hand sides see the row as it was before, so the CASE still compares the
  // temporary path although `path` is assigned in the same statement. Only the top folder matches
  // it and takes the new name; "/.__vyx_move_3_0/Day1" moved to "/b/Tour" becomes "/b/Tour/Day1"
  // and stays named "Day1".
  VYX_TRY(std::int64_t placed,
          sqlite::execute(*c,
                          "UPDATE afolders SET path = ?2 || substr(path, length(?1) + 1), "
                          "name = CASE WHEN path = ?1 THEN ?3 ELSE name END "
                          "WHERE album_id = ?4 AND " + subtree_sql("?1", "?5"),
                          temp, new_path, utils::file_name_string(new_path), album_id, folder_subtree_prefix(temp)));
  // Every parked row must have arrived; anything else rolls the whole move back.
  if (moved == 0 || placed != moved)
    return failf("Folder relocation moved {} of {} rows; nothing was changed", placed, moved);
  VYX_TRY_STATUS(tx.commit());
  return Answer{std::move(*old_path)};
}

namespace {

// The separator that follows an excluded folder's path in the paths below it; the prefix test
// needs it so that a sibling "Trip2" is not taken for a child of an excluded "Trip".
constexpr std::string_view kSeparator = "/";

// Doubles each single quote, which is how SQL writes one inside a quoted literal: it's becomes
// it''s. The surrounding quotes are left to the caller.
std::string sql_quoted(std::string_view text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out;
}

}  // namespace

Result<std::vector<AFolder>> load_favorite_folders() {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  // A folder counts as excluded when it or a folder above it in the same album is. instr compares
  // literally, so "%" or "_" in a folder name is no wildcard as it would be with LIKE. The inner
  // IS NOT NULL is needed for the file count: NOT IN is never true against a list that holds a
  // NULL, so a single file without a companion video would turn the counts to 0.
  const std::string sql = fmt::format(
      "SELECT a.id, a.album_id, a.name, a.path, a.created_at, a.modified_at, a.is_favorite, "
      "EXISTS (SELECT 1 FROM afolders xf WHERE COALESCE(xf.is_excluded_from_search, 0) = 1 "
      "AND xf.album_id = a.album_id AND (a.path = xf.path OR instr(a.path, xf.path || '{}') = 1)), "
      "(SELECT COUNT(*) FROM afiles f WHERE f.folder_id = a.id AND f.id NOT IN "
      "(SELECT live_photo_video_id FROM afiles WHERE live_photo_video_id IS NOT NULL)) "
      "FROM afolders a WHERE a.is_favorite = 1 ORDER BY a.name",
      sql_quoted(kSeparator));
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  std::vector<AFolder> folders;
  for (;;) {
    VYX_TRY(bool has_row, st.step());
    if (!has_row) break;
    const sqlite::Row row = st.row();
    // Columns are read by position and must follow the SELECT list. Column 7 is the computed
    // exclusion, not the stored one, so writing such a record back would turn an exclusion
    // inherited from a parent into the folder's own.
    AFolder f;
    VYX_TRY(f.id, row.get<std::optional<std::int64_t>>(0));
    VYX_TRY(f.album_id, row.get<std::int64_t>(1));
    VYX_TRY(f.name, row.get<std::string>(2));
    VYX_TRY(f.path, row.get<std::string>(3));
    VYX_TRY(f.created_at, row.get<std::optional<std::int64_t>>(4));
    VYX_TRY(f.modified_at, row.get<std::optional<std::int64_t>>(5));
    VYX_TRY(f.is_favorite, row.get<std::optional<bool>>(6));
    VYX_TRY(f.is_excluded_from_search, row.get<std::optional<bool>>(7));
    VYX_TRY(f.file_count, row.get<std::optional<std::int64_t>>(8));
    folders.push_back(std::move(f));
  }
  return folders;
}

namespace {

// Keeps two cases apart: no row for the path gives an empty optional, a row whose flag is NULL
// gives false. `sql` must take the path as its single parameter and select the flag first.
Result<std::optional<bool>> folder_flag(std::string_view sql, const std::string& path) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  VYX_TRY_STATUS(st.bind_all(path));
  VYX_TRY(bool has_row, st.step());
  if (!has_row) return std::optional<bool>{};
  VYX_TRY(std::optional<bool> value, st.row().get<std::optional<bool>>(0));
  return std::optional<bool>{value.value_or(false)};
}

}  // namespace


Result<std::optional<bool>> load_folder_favorite_flag(const std::string& path) {
  return folder_flag("SELECT is_favorite FROM afolders WHERE path = ?1", path);
}

// Reads the folder's own flag only; an exclusion set on a folder above it does not show here,
// unlike in load_favorite_folders.
Result<std::optional<bool>> load_folder_search_excluded_flag(const std::string& path) {
  return folder_flag("SELECT COALESCE(is_excluded_from_search, 0) FROM afolders WHERE path = ?1", path);
}

// The transaction opens with a write, so there is no earlier read that another connection's commit
// could make stale. Neither update is limited to an album.
Status rename_folder_rows(const std::string& old_path, const std::string& new_path, const std::string& new_name) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, sqlite::begin(conn.connection_mut()));
  // Matches just an album whose root is the renamed folder. For a folder inside an album it
  // changes no row, which is not an error.
  VYX_TRY(sqlite::Statement albums, conn->prepare("UPDATE albums SET path = ?2 WHERE path = ?1"));
  VYX_TRY_STATUS(albums.bind_all(old_path, new_path));
  VYX_TRY_STATUS(albums.run());
  // The prefix test is exact: a folder "TRIP" beside a renamed "trip" keeps its rows.
  const std::string sql = fmt::format(
      "UPDATE afolders\n            SET path = ?2 || substr(path, length(?1) + 1),\n                name = CASE "
      "WHEN path = ?1 THEN ?3 ELSE name END\n            WHERE path = ?1 OR {}",
      starts_with_sql("path", "?4"));
  VYX_TRY(sqlite::Statement folders, conn->prepare(sql));
  VYX_TRY_STATUS(folders.bind_all(old_path, new_path, new_name, folder_subtree_prefix(old_path)));
  VYX_TRY_STATUS(folders.run());
  return tx.commit();
}

Result<std::optional<std::int64_t>> load_folder_inode(std::int64_t album_id, const std::string& path) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::optional<std::optional<std::int64_t>> inode,
          sqlite::query_optional<std::optional<std::int64_t>>(
              *c, "SELECT inode FROM afolders WHERE " + folder_at_path_sql("?1", "?2"), album_id, path));
  // A missing row and a row with a NULL inode come out the same, as an empty optional.
  if (!inode) return std::optional<std::int64_t>{};
  return *inode;
}

}  // namespace vyx::db
