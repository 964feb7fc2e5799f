/*
 * Reads and writes the pairing marks on afiles rows. A pair lives on one row only: media_subtype
 * names its kind and live_photo_video_id holds the partner's id. Both kinds share these two
 * columns, so setting one replaces the other, and clearing sets both to NULL. Functions given a
 * connection work on it directly, while the folder check and the bulk unpairing take one from the
 * pool.
 */
#include "t_sqlite/pairing_rows.hpp"

#include <fmt/format.h>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

namespace {

// Ends inside its WHERE clause, so it works alone for the whole library or with a further " AND
// ..." appended.
constexpr std::string_view kClearRawPair =
    "UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL WHERE media_subtype = 'raw_jpeg_pair'";

// Drops the count of changed rows, so an id that matches no row still counts as success.
Status run(const sqlite::Connection& c, std::string_view sql, auto... args) {
  VYX_TRY_STATUS(sqlite::execute(c, sql, args...));
  return ok();
}

}  // namespace

Result<std::vector<PairingCandidateRow>> load_live_photo_candidates(const sqlite::Connection& c,
                                                                    std::int64_t folder_id,
                                                                    const std::vector<std::string>& names) {
  // A temporary table lasts as long as its connection, so an earlier call may have left it filled;
  // the DELETE removes those names.
  VYX_TRY_STATUS(c.exec("CREATE TEMP TABLE IF NOT EXISTS live_photo_candidate_names ( name TEXT PRIMARY KEY ); "
                        "DELETE FROM live_photo_candidate_names;"));
  {
    // Exact repeats in `names` would break the primary key, so they are ignored. With no names the
    // table stays empty and the result is empty too.
    VYX_TRY(sqlite::Statement add, c.prepare("INSERT OR IGNORE INTO live_photo_candidate_names (name) VALUES (?1)"));
    for (const std::string& name : names) {
      // SQLite refuses new bindings on a statement that has run and not been reset.
      add.reset();
      VYX_TRY_STATUS(add.bind(1, name));
      VYX_TRY_STATUS(add.run());
    }
  }
  // EXISTS only filters, so it adds no columns or extra rows to the result. The aliases given to
  // album_visible_sql must match those in this subquery.
  const std::string visible = fmt::format(
      "EXISTS (SELECT 1 FROM afolders scope_folder JOIN albums scope_album ON scope_album.id = scope_folder.album_id "
      "WHERE scope_folder.id = a.folder_id AND {})",
      album_visible_sql("scope_folder", "scope_album"));
  // The candidate names drive the join, each one a search of the folder's case-blind name
  // index: without table statistics the planner otherwise walks the folder's rows and scans
  // every candidate for each (2,000 imported photos and their 14,000 candidates: over a second).
  VYX_TRY(sqlite::Statement st,
          c.prepare("SELECT a.id, a.name, a.file_type, a.content_identifier, a.media_subtype, a.live_photo_video_id "
                    "FROM live_photo_candidate_names candidates CROSS JOIN afiles a ON a.name = candidates.name "
                    "COLLATE NOCASE WHERE a.folder_id = ?1 AND " +
                    visible));
  // Only the folder is bound; the names come through the table, so their number is not held to
  // SQLite's parameter limit.
  VYX_TRY_STATUS(st.bind(1, folder_id));
  // The indices follow the SELECT list above. The id and name are required, while NULL in the
  // other four becomes an empty optional.
  return sqlite::collect<PairingCandidateRow>(st, [](const sqlite::Row& r) -> Result<PairingCandidateRow> {
    PairingCandidateRow row;
    VYX_TRY(row.id, r.get<std::int64_t>(0));
    VYX_TRY(row.name, r.get<std::string>(1));
    VYX_TRY(row.file_type, r.get<std::optional<std::int64_t>>(2));
    VYX_TRY(row.content_identifier, r.get<std::optional<std::string>>(3));
    VYX_TRY(row.media_subtype, r.get<std::optional<std::string>>(4));
    VYX_TRY(row.live_photo_video_id, r.get<std::optional<std::int64_t>>(5));
    return row;
  });
}

Result<std::optional<std::string>> select_folder_path(const sqlite::Connection& c, std::int64_t folder_id) {
  return sqlite::query_optional<std::string>(c, "SELECT path FROM afolders WHERE id = ?1", folder_id);
}

Status store_content_identifier(const sqlite::Connection& c, std::int64_t file_id, const std::string& identifier) {
  return run(c, "UPDATE afiles SET content_identifier = ?1 WHERE id = ?2", identifier, file_id);
}

// Marks the still and leaves the video's row untouched: for still 10 and video 11, row 10 stores
// 11.
Status set_live_photo_pair(const sqlite::Connection& c, std::int64_t still_id, std::int64_t video_id) {
  return run(c, "UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = ?1 WHERE id = ?2", video_id,
             still_id);
}

// The id is the only condition, so the row loses whichever kind of pair it carries.
Status clear_live_photo_pair(const sqlite::Connection& c, std::int64_t still_id) {
  return run(c, "UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL WHERE id = ?1", still_id);
}

// The companion's id goes into live_photo_video_id despite that name; media_subtype tells how to
// read it.
Status set_raw_jpeg_pair(const sqlite::Connection& c, std::int64_t raw_id, std::int64_t companion_id) {
  return run(c, "UPDATE afiles SET media_subtype = 'raw_jpeg_pair', live_photo_video_id = ?1 WHERE id = ?2",
             companion_id, raw_id);
}

// The subtype condition leaves the row alone if it has become a Live Photo or is already cleared.
Status clear_raw_jpeg_pair(const sqlite::Connection& c, std::int64_t raw_id) {
  return run(c,
             "UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL WHERE id = ?1 AND media_subtype = "
             "'raw_jpeg_pair'",
             raw_id);
}

// SQLite's LIKE ignores ASCII case by default, so "A.MOV" counts. Album visibility is not
// considered here, unlike in load_live_photo_candidates.
Result<FolderPairingKinds> load_folder_pairing_kinds(std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st,
          c->prepare("SELECT EXISTS (SELECT 1 FROM afiles WHERE folder_id = ?1 AND name LIKE '%.mov'), "
                     "EXISTS (SELECT 1 FROM afiles WHERE folder_id = ?1 AND media_subtype = 'live_photo')"));
  VYX_TRY_STATUS(st.bind(1, folder_id));
  VYX_TRY(std::optional<FolderPairingKinds> kinds,
          sqlite::first_row<FolderPairingKinds>(st, [](const sqlite::Row& r) -> Result<FolderPairingKinds> {
            VYX_TRY(bool mov, r.get<bool>(0));
            VYX_TRY(bool live, r.get<bool>(1));
            return FolderPairingKinds{mov, live};
          }));
  // A SELECT without FROM gives one row, so the fallback serves to unwrap the optional.
  return kinds.value_or(FolderPairingKinds{});
}

// If this thread has a write batch open on the current library, the pool lends that connection and
// the change becomes part of the batch's transaction.
Result<std::int64_t> unpair_raw_jpeg_in_album(std::int64_t album_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, std::string(kClearRawPair) + " AND folder_id IN (SELECT id FROM afolders WHERE album_id = ?1)",
                         album_id);
}

Result<std::int64_t> unpair_all_raw_jpeg() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, kClearRawPair);
}

}  // namespace vyx::db
