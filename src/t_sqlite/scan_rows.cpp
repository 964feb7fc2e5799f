/*
 * Writes the results of an album scan to the albums, afolders, afiles, athumbs and axmp_imports
 * tables. Calls borrow a pooled connection for their own duration; execute_pooled serves the plain
 * one-statement updates, while work that must stand or fall together opens a transaction and
 * commits last. The scan time links the calls: per-file writes that take one stamp it into
 * last_scan_time, and delete_unmet_scan_files removes rows with an older stamp, so it has to run
 * after them. Changes to rating and comments also fire the axmp_local triggers defined in
 * schema.cpp, which write dirty bits to axmp_imports.
 */
#include "t_sqlite/scan_rows.hpp"

#include <algorithm>

#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/paths.hpp"

namespace vyx::db {

namespace {

// ?47 true keeps the capture date, position and place the user may have set.
const std::string& refresh_sql() {
  static const std::string sql =
      "UPDATE afiles SET name = ?1, name_pinyin = ?2, size = ?3, file_type = ?4, format_label = ?5, "
      "created_at = ?6, modified_at = ?7, inode = ?8, "
      "taken_date = CASE WHEN ?47 THEN taken_date ELSE ?9 END, "
      "width = ?10, height = ?11, duration = ?12, icc_profile = ?13, color_space = ?14, bit_depth = ?15, "
      "rating = ?16, e_make = ?17, e_model = ?18, e_lens_make = ?19, e_lens_model = ?20, "
      "e_date_time = CASE WHEN ?47 THEN e_date_time ELSE ?21 END, "
      "e_exposure_bias = ?22, e_exposure_time = ?23, e_f_number = ?24, e_focal_length = ?25, e_iso_speed = ?26, "
      "e_flash = ?27, e_orientation = ?28, "
      "e_title = COALESCE(e_title, NULLIF(?29, '')), e_headline = COALESCE(e_headline, NULLIF(?30, '')), "
      "e_description = ?31, e_artist = COALESCE(e_artist, NULLIF(?32, '')), "
      "e_copyright = COALESCE(e_copyright, NULLIF(?33, '')), e_software = ?34, "
      "gps_latitude = CASE WHEN ?47 THEN gps_latitude ELSE ?35 END, "
      "gps_longitude = CASE WHEN ?47 THEN gps_longitude ELSE ?36 END, "
      "gps_altitude = CASE WHEN ?47 THEN gps_altitude ELSE ?37 END, "
      "geo_name = CASE WHEN ?47 THEN geo_name ELSE ?38 END, geo_admin1 = CASE WHEN ?47 THEN geo_admin1 ELSE ?39 END, "
      "geo_admin2 = CASE WHEN ?47 THEN geo_admin2 ELSE ?40 END, geo_cc = CASE WHEN ?47 THEN geo_cc ELSE ?41 END, "
      "last_scan_time = ?42, content_identifier = ?43, media_subtype = ?44, motion_photo_offset = ?45, "
      "metadata_pending = 0 WHERE id = ?46";
  return sql;
}

// Runs one statement on a pooled connection.
template <class... A>
Result<std::int64_t> execute_pooled(std::string_view sql, const A&... args) {
  // c holds the connection until the return, so the statement has finished before the connection
  // is released.
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute_cached(*c, sql, args...);
}

}  // namespace

Status store_scanned_folders(std::int64_t album_id, const std::vector<ScannedFolder>& folders) {
  if (folders.empty()) return ok();
  VYX_TRY(PooledConnection pc, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(pc));
  // The update is tried first and the insert follows only when no row matched, since afolders as
  // created in schema.cpp has no unique key on album and path for an upsert to use. created_at is
  // left alone for a folder that already has a row.
  VYX_TRY(sqlite::Statement update,
          pc->prepare("UPDATE afolders SET modified_at = ?1, has_subfolders = ?2, inode = ?3 "
                      "WHERE " + folder_at_path_sql("?4", "?5")));
  VYX_TRY(sqlite::Statement insert,
          pc->prepare("INSERT INTO afolders (album_id, name, path, created_at, modified_at, is_favorite, "
                      "is_excluded_from_search, has_subfolders, inode) VALUES (?1, ?2, ?3, ?4, ?5, NULL, 0, ?6, ?7)"));
  for (const ScannedFolder& f : folders) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so each round
    // resets before it binds.
    update.reset();
    VYX_TRY_STATUS(update.bind_all(f.modified_at, f.has_subfolders, f.inode, album_id, f.path));
    VYX_TRY(std::int64_t changed, update.run());
    // SQLite counts a matched row as changed even when its values stay the same, so 0 means the
    // folder has no row yet.
    if (changed > 0) continue;
    insert.reset();
    VYX_TRY_STATUS(insert.bind_all(album_id, utils::file_name_string(f.path), f.path, f.created_at, f.modified_at,
                                   f.has_subfolders, f.inode));
    VYX_TRY_STATUS(insert.run());
  }
  // Reached only when every folder was stored; an earlier error returns without the commit.
  return tx.commit();
}

Result<std::int64_t> delete_unmet_scan_files(std::int64_t album_id, UnixMillis scan,
                                             const std::set<std::int64_t>& met_ids,
                                             const std::vector<std::pair<std::string, std::string>>& met_unrecorded) {
  VYX_TRY(PooledConnection pc, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(pc));
  // A temp table belongs to its connection and outlives this call, so it may exist already; the
  // DELETE empties it before the new ids go in.
  VYX_TRY_STATUS(pc->exec("CREATE TEMP TABLE IF NOT EXISTS temp_index_met_files (id INTEGER PRIMARY KEY); "
                          "DELETE FROM temp_index_met_files"));
  {
    // The same id can come from both inputs, and OR IGNORE lets the repeat pass instead of failing
    // on the primary key.
    VYX_TRY(sqlite::Statement add, pc->prepare("INSERT OR IGNORE INTO temp_index_met_files (id) VALUES (?1)"));
    for (std::int64_t id : met_ids) {
      add.reset();
      VYX_TRY_STATUS(add.bind(1, id));
      VYX_TRY_STATUS(add.run());
    }
    // Turns met files known only by folder path and name into row ids. A pair without a row
    // selects nothing and is no error.
    VYX_TRY(sqlite::Statement by_name,
            pc->prepare("INSERT OR IGNORE INTO temp_index_met_files (id) SELECT a.id FROM afiles a JOIN afolders f "
                        "ON f.id = a.folder_id WHERE f.album_id = ?1 AND f.path = ?2 AND a.name = ?3"));
    for (const auto& [folder, name] : met_unrecorded) {
      by_name.reset();
      VYX_TRY_STATUS(by_name.bind_all(album_id, folder, name));
      VYX_TRY_STATUS(by_name.run());
    }
  }
  // With scan 2000, an unmet row stamped 1500 goes and one stamped 2000 stays; a NULL stamp fails
  // the comparison and stays too. When nothing was met, NOT IN holds for every row, so all older
  // in-scope rows of the album go.
  const std::string sql =
      "DELETE FROM afiles WHERE id IN (SELECT a.id FROM afiles a JOIN afolders fo ON fo.id = a.folder_id "
      "WHERE fo.album_id = ?2 AND a.last_scan_time < ?1 AND a.id NOT IN (SELECT id FROM temp_index_met_files)" +
      and_in_album_scope_sql() + ")";
  VYX_TRY(std::int64_t deleted, sqlite::execute(*pc, sql, scan.count(), album_id));
  // The result was taken before this second DELETE, which has a row count of its own. Emptying the
  // table here leaves no ids behind on the pooled connection.
  VYX_TRY_STATUS(pc->exec("DELETE FROM temp_index_met_files"));
  VYX_TRY_STATUS(tx.commit());
  return deleted;
}

// Clears the mark and the partner link together, so the partner no longer counts as merged through
// this row. The media_subtype test leaves links of other kinds in place. afiles has no album
// column, so the album is reached through its folders.
Result<std::int64_t> clear_album_raw_jpeg_pairs(std::int64_t album_id) {
  return execute_pooled("UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL "
                        "WHERE media_subtype = 'raw_jpeg_pair' AND folder_id IN "
                        "(SELECT id FROM afolders WHERE album_id = ?1)",
                        album_id);
}

// Partners are matched by id against a set, so one that two files point to counts once: two stills
// sharing a video of size 500 give count 1 and size 500. Both the partner and the file pointing to
// it must lie in the album and its scope.
Result<MergedTotals> count_album_merged_files(std::int64_t album_id) {
  VYX_TRY(PooledConnection pc, open_pooled_connection());
  // SUM over no rows is NULL, which COALESCE turns into 0 so that the integer read below works.
  const std::string sql =
      "SELECT COUNT(*), COALESCE(SUM(a.size), 0) FROM afiles a JOIN afolders fo ON fo.id = a.folder_id "
      "WHERE fo.album_id = ?1 AND " + in_album_scope_sql("a") +
      " AND a.id IN (SELECT p.live_photo_video_id FROM afiles p JOIN afolders pf ON pf.id = p.folder_id "
      "WHERE pf.album_id = ?1 AND p.live_photo_video_id IS NOT NULL AND " + in_album_scope_sql("p") + ")";
  VYX_TRY(sqlite::Statement st, pc->prepare(sql));
  VYX_TRY_STATUS(st.bind(1, album_id));
  VYX_TRY(bool has, st.step());
  if (!has) return MergedTotals{};
  VYX_TRY(std::int64_t count, st.row().get<std::int64_t>(0));
  VYX_TRY(std::int64_t size, st.row().get<std::int64_t>(1));
  // Clamped before the cast, because a negative value would turn into a huge unsigned one: -1
  // would become 18446744073709551615.
  return MergedTotals{static_cast<std::uint64_t>(std::max<std::int64_t>(0, count)),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, size))};
}

// Replaces all six counters at once, so the caller passes totals and not increments. An unknown
// album id changes no row.
Result<std::int64_t> store_album_scan_counts(std::int64_t album_id, const AlbumScanCounts& n) {
  return execute_pooled("UPDATE albums SET skipped_count = ?1, skipped_size = ?2, failed_count = ?3, "
                        "failed_size = ?4, merged_count = ?5, merged_size = ?6 WHERE id = ?7",
                        n.skipped, n.skipped_size, n.failed, n.failed_size, n.merged, n.merged_size, album_id);
}

Status store_refreshed_metadata(std::int64_t file_id, const AFile& f, std::int64_t rating, UnixMillis scan,
                                bool keep_user_fields) {
  VYX_TRY(PooledConnection pc, open_pooled_connection());
  sqlite::Connection& c = pc.connection_mut();
  // The write lock is taken up front; the row update, the tracking rows its triggers write and the
  // fingerprint reset then commit together.
  VYX_TRY(sqlite::Transaction tx, sqlite::begin_immediate(c));
  VYX_TRY(sqlite::CachedStatement st, c.prepare_cached(refresh_sql()));
  // Values are bound by position and must follow the numbers in refresh_sql: rating is ?16 and
  // comes from the parameter, not from f, the scan time is ?42, file_id ?46 and keep_user_fields
  // ?47. A value added in the middle shifts every number after it.
  VYX_TRY_STATUS(st->bind_all(f.name, f.name_pinyin, f.size, f.file_type, f.format_label, f.created_at,
                             f.modified_at, f.inode, f.taken_date, f.width, f.height, f.duration, f.icc_profile,
                             f.color_space, f.bit_depth, rating, f.e_make, f.e_model, f.e_lens_make,
                             f.e_lens_model, f.e_date_time, f.e_exposure_bias, f.e_exposure_time, f.e_f_number,
                             f.e_focal_length, f.e_iso_speed, f.e_flash, f.e_orientation, f.e_title, f.e_headline,
                             f.e_description, f.e_artist, f.e_copyright, f.e_software, f.gps_latitude,
                             f.gps_longitude, f.gps_altitude, f.geo_name, f.geo_admin1, f.geo_admin2, f.geo_cc,
                             scan.count(), f.content_identifier, f.media_subtype, f.motion_photo_offset, file_id,
                             keep_user_fields));
  // A rating that differs from the stored one fires axmp_local_rating and sets the rating bit in
  // axmp_imports; passing the stored rating back leaves the bits alone.
  VYX_TRY_STATUS(st->run());
  if (keep_user_fields)
    VYX_TRY_STATUS(sqlite::execute(
        c, "UPDATE axmp_imports SET fingerprint=NULL WHERE file_id=?1 AND fingerprint IS NOT NULL", file_id));
  return tx.commit();
}

// Only the time is cleared; the stored image and its key stay. A file without a thumbnail row
// changes nothing.
Result<std::int64_t> mark_thumbnail_outdated(std::int64_t file_id) {
  return execute_pooled("UPDATE athumbs SET thumb_mtime=NULL WHERE file_id=?1", file_id);
}

// IS NOT compares NULL as a value, so a row without a width yet is updated, where <> would skip
// it. A row already holding 4000 by 3000 is not written again when the same size comes in.
Result<std::int64_t> store_image_dimensions(std::int64_t album_id, const std::string& folder_path,
                                            const std::string& name, std::uint32_t width, std::uint32_t height) {
  return execute_pooled(
      "UPDATE afiles SET width=?1, height=?2 WHERE name=?3 AND folder_id IN (SELECT id FROM "
      "afolders WHERE album_id=?4 AND path=?5) AND (width IS NOT ?1 OR height IS NOT ?2)",
      width, height, name, album_id, folder_path);
}

Status store_file_refresh(std::int64_t id, const FileRefreshMarks& m, std::int64_t scan_ms) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // online_only wins over import_failed. The CASE can raise metadata_pending but not lower it:
  // with disk_differs false, a stored 1 stays 1. size and modified_at are written either way, so
  // the caller must fill them for an online-only file.
  if (m.online_only) {
    VYX_TRY_STATUS(sqlite::execute(*c,
                                   "UPDATE afiles SET cloud_only=1,metadata_pending=CASE WHEN ?2 THEN 1 ELSE metadata_pending END,\n"
                                   "                size=?3,modified_at=?4 WHERE id=?1",
                                   id, m.disk_differs, m.size, m.modified_at));
  } else if (m.import_failed) {
    VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE afiles SET metadata_pending = 1 WHERE id = ?1", id));
  }
  // Stamped last, so an error in the marks above returns with the old scan time still in the row.
  VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE afiles SET last_scan_time = ?1 WHERE id = ?2", scan_ms, id));
  return ok();
}

// metadata_pending is left as it is, so an owed read stays owed. The new stamp keeps
// delete_unmet_scan_files of the same scan from removing the row.
Result<std::int64_t> mark_placeholder_seen(std::int64_t file_id, UnixMillis scan) {
  return execute_pooled("UPDATE afiles SET last_scan_time = ?1, cloud_only = 1 WHERE id = ?2", scan.count(), file_id);
}

// Setting metadata_pending to 1 records an owed read, which store_refreshed_metadata later settles
// by writing 0. Both times may be absent because their columns allow NULL, while size is required.
Result<std::int64_t> store_placeholder_facts(std::int64_t file_id, std::int64_t size,
                                             std::optional<std::int64_t> created_at,
                                             std::optional<std::int64_t> modified_at, UnixMillis scan) {
  return execute_pooled(
      "UPDATE afiles SET size = ?1, created_at = ?2, modified_at = ?3, "
      "last_scan_time = ?4, cloud_only = 1, metadata_pending = 1 WHERE id = ?5",
      size, created_at, modified_at, scan.count(), file_id);
}

// The date text and its number are written together so that they cannot drift apart, and both
// replace what is stored.
Result<std::int64_t> store_video_date(std::int64_t file_id, const std::string& e_date_time, std::int64_t taken_date) {
  return execute_pooled("UPDATE afiles SET e_date_time = ?1, taken_date = ?2 WHERE id = ?3", e_date_time, taken_date,
                        file_id);
}

Result<std::int64_t> store_motion_photo_mark(std::int64_t file_id, const std::optional<std::string>& media_subtype,
                                             std::int64_t offset, UnixMillis scan) {
  return execute_pooled(
      "UPDATE afiles SET media_subtype = ?1, motion_photo_offset = ?2, last_scan_time = ?3 WHERE id = ?4",
      media_subtype, offset, scan.count(), file_id);
}

// Only a stored NULL is filled: with title 'A' and no comments stored, new values 'B' and 'C'
// leave 'A' and set comments to 'C'. A row with a gap counts as changed even when the new texts
// fill none of it. Filling comments fires axmp_local_comments, which sets the comments dirty bit.
Result<std::int64_t> fill_empty_embedded_texts(std::int64_t file_id, const std::optional<std::string>& title,
                                               const std::optional<std::string>& headline,
                                               const std::optional<std::string>& artist,
                                               const std::optional<std::string>& copyright,
                                               const std::optional<std::string>& comments) {
  return execute_pooled(
      "UPDATE afiles SET e_title=COALESCE(e_title, NULLIF(?2, '')), "
      "e_headline=COALESCE(e_headline, NULLIF(?3, '')), e_artist=COALESCE(e_artist, NULLIF(?4, '')), "
      "e_copyright=COALESCE(e_copyright, NULLIF(?5, '')), comments=COALESCE(comments, NULLIF(?6, '')) "
      "WHERE id=?1 AND (e_title IS NULL OR e_headline IS NULL OR e_artist IS NULL OR "
      "e_copyright IS NULL OR comments IS NULL)",
      file_id, title, headline, artist, copyright, comments);
}

Result<std::optional<std::int64_t>> insert_scanned_file_row(const AFile& file) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::CachedStatement st, c->prepare_cached(insert_file_row_sql()));
  VYX_TRY_STATUS(bind_file_row(*st, file));
  VYX_TRY(std::int64_t added, st->run());
  // Tested before the rowid is read: after a skipped insert, last_insert_rowid still gives the id
  // of an earlier insert on this connection.
  if (added == 0) return std::optional<std::int64_t>{};
  return c->last_insert_rowid();  // the statement's own row: a trigger's inserts do not change it
}

// Only the last component is used, so the directory part of path is not compared with folder_id. A
// path ending in a separator yields an empty name.
Result<std::optional<AFile>> find_file_id_in_folder(std::int64_t folder_id, const std::string& path) {
  return find_file_in_folder(folder_id, std::filesystem::path(path).filename().string());
}

// name has no NOCASE collation, so case matters: 'A.jpg' does not find 'a.jpg'.
Result<std::optional<AFile>> find_file_in_folder(std::int64_t folder_id, const std::string& name) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  static const std::string sql = afile_select_sql() + " WHERE a.folder_id = ?1 AND a.name = ?2";
  VYX_TRY(sqlite::CachedStatement st, c->prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_all(folder_id, name));
  return sqlite::first_row<AFile>(*st, map_afile_row);
}

Result<bool> store_prompt_comment(std::int64_t file_id, const std::string& prompt,
                                  const std::function<void()>& between) {
  VYX_TRY(PooledConnection pc, open_pooled_connection());
  sqlite::Connection& c = pc.connection_mut();
  VYX_TRY(sqlite::Transaction tx, sqlite::begin_immediate(c));
  // Read before comments is updated, because the trigger on that column changes this value. No
  // tracking row means no dirty bits.
  VYX_TRY(std::optional<std::int64_t> dirty_row,
          sqlite::query_optional<std::int64_t>(c, "SELECT dirty FROM axmp_imports WHERE file_id = ?1", file_id));
  const std::int64_t dirty = dirty_row.value_or(0);
  VYX_TRY(sqlite::Statement st, c.prepare("SELECT COALESCE(rating, 0), COALESCE(culling_flag, 0), comments, "
                                          "COALESCE(is_favorite, 0) FROM afiles WHERE id = ?1"));
  VYX_TRY_STATUS(st.bind(1, file_id));
  VYX_TRY(bool has_row, st.step());
  std::optional<std::string> comments;
  if (has_row) {
    // Index 2 is comments, counted from 0. A stored empty text arrives as a value and not as an
    // absent one, so it keeps the prompt out.
    VYX_TRY(std::optional<std::string> current, st.row().get<std::optional<std::string>>(2));
    comments = std::move(current);
  }
  // Ends the read statement before the callback and the writes run.
  st = sqlite::Statement();
  if (between) between();
  bool changed = false;
  if (has_row && !comments && (dirty & 4) == 0 && !prompt.empty()) {
    VYX_TRY(std::int64_t n, sqlite::execute(c, "UPDATE afiles SET comments = ?1 WHERE id = ?2", prompt, file_id));
    changed = n > 0;
  }
  // Setting comments has fired axmp_local_comments, which adds the comments bit. Writing back the
  // value read earlier takes it off again: dirty 1 becomes 5 in the trigger and 1 here, so the
  // prompt does not pass for a user's edit. The NULL fingerprint makes COALESCE keep the stored
  // one.
  VYX_TRY_STATUS(sqlite::execute(c,
                                 "INSERT INTO axmp_imports(file_id, fingerprint, dirty) VALUES(?1, ?2, ?3) "
                                 "ON CONFLICT(file_id) DO UPDATE SET fingerprint = COALESCE(excluded.fingerprint, "
                                 "fingerprint), dirty = excluded.dirty",
                                 file_id, nullptr, dirty));
  VYX_TRY_STATUS(tx.commit());
  return changed;
}

}  // namespace vyx::db
