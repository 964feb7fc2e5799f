/*
 * Reads and writes rows of afiles, together with the thumbnail rows and media pairing that depend
 * on them. Most functions borrow a pooled connection for the length of the call, while select_file
 * and mark_metadata_pending run on the caller's. Full records come from the shared file SELECT,
 * whereas renames load a narrower row. Writes that span several statements sit in one transaction,
 * and an early return before commit() rolls it back, so callers see all of a batch or nothing.
 * Statements with a fixed text are often cached; those with a varying number of ids are prepared
 * for each chunk.
 */
#include "t_sqlite/file_rows.hpp"

#include <atomic>

#include "core/diag.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/rename_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::db {

namespace {

// Ids bound per IN list. SQLite limits the parameters of one statement, so 1200 ids are read as
// 500, 500 and 200.
constexpr std::size_t kChunk = 500;

// placeholders(3) gives "?,?,?". The callers' loops stop before an empty chunk, so n is at least 1
// there.
std::string placeholders(std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += k ? ",?" : "?";
  return s;
}

}  // namespace

// Built once, on first use. The parameters ?1 to ?52 follow the column list, and bind_file_row
// passes its values in that same order, so a new column has to be added in both places and the 52
// raised. The conflict clause needs a unique key on (folder_id, name); a file that already has a
// row is skipped and the stored row keeps its values.
const std::string& insert_file_row_sql() {
  static const std::string sql = [] {
    std::string values;
    for (int k = 1; k <= 52; ++k) values += fmt::format("{}?{}", k > 1 ? ", " : "", k);
    return "INSERT INTO afiles (folder_id, name, name_pinyin, size, file_type, format_label, created_at, "
           "modified_at, inode, taken_date, width, height, duration, icc_profile, color_space, bit_depth, "
           "is_favorite, rating, rotate, comments, has_tags, e_make, e_model, e_lens_make, e_lens_model, "
           "e_date_time, e_exposure_bias, e_exposure_time, e_f_number, e_focal_length, e_iso_speed, "
           "e_flash, e_orientation, e_title, e_headline, e_description, e_artist, e_copyright, "
           "e_software, gps_latitude, gps_longitude, gps_altitude, geo_name, geo_admin1, geo_admin2, "
           "geo_cc, last_scan_time, content_identifier, media_subtype, motion_photo_offset, cloud_only, "
           "metadata_pending) VALUES (" + values + ") ON CONFLICT(folder_id, name) DO NOTHING";
  }();
  return sql;
}

// An absent rating is stored as 0 (unrated): the column is NOT NULL, and binding NULL would
// refuse every scanned file whose metadata carries no rating.
Status bind_file_row(sqlite::Statement& st, const AFile& f) {
  // Values are matched by position alone: rating, for instance, is the 18th column and the 18th
  // argument. Two neighbours of the same type that trade places would be stored in each other's
  // columns without an error.
  return st.bind_all(f.folder_id, f.name, f.name_pinyin, f.size, f.file_type, f.format_label, f.created_at,
                     f.modified_at, f.inode, f.taken_date, f.width, f.height, f.duration, f.icc_profile,
                     f.color_space, f.bit_depth, f.is_favorite, f.rating.value_or(0), f.rotate, f.comments,
                     f.has_tags, f.e_make, f.e_model, f.e_lens_make, f.e_lens_model, f.e_date_time,
                     f.e_exposure_bias, f.e_exposure_time, f.e_f_number, f.e_focal_length, f.e_iso_speed, f.e_flash,
                     f.e_orientation, f.e_title, f.e_headline, f.e_description, f.e_artist, f.e_copyright,
                     f.e_software, f.gps_latitude, f.gps_longitude, f.gps_altitude, f.geo_name, f.geo_admin1,
                     f.geo_admin2, f.geo_cc, f.last_scan_time, f.content_identifier, f.media_subtype,
                     f.motion_photo_offset, f.cloud_only, f.metadata_pending);
}

Result<std::int64_t> insert_file_row(const AFile& f) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::CachedStatement st, c->prepare_cached(insert_file_row_sql()));
  VYX_TRY_STATUS(bind_file_row(*st, f));
  return st->run();
}

// Runs on the given connection, so it can read inside a transaction the caller has open there. The
// result is empty when no row has the id.
Result<std::optional<AFile>> select_file(const sqlite::Connection& c, std::int64_t file_id) {
  static const std::string sql = afile_select_sql() + " WHERE a.id = ?1";
  VYX_TRY(sqlite::CachedStatement st, c.prepare_cached(sql));
  VYX_TRY_STATUS(st->bind(1, file_id));
  return sqlite::first_row<AFile>(*st, map_afile_row);
}

namespace {
// Relaxed order is enough for this counter, as no other data is published through it.
std::atomic<std::uint64_t> records_loaded{0};
}  // namespace

std::uint64_t file_records_loaded() { return records_loaded.load(std::memory_order_relaxed); }

Result<std::optional<AFile>> load_file(std::int64_t file_id) {
  // Counted before the read, so an id without a row and a failed read count too.
  records_loaded.fetch_add(1, std::memory_order_relaxed);
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return select_file(*c, file_id);
}

// Ids of 0 or less are dropped and ids without a row are left out, so the result can be shorter
// than the input. There is no ORDER BY, so callers must match records by id, not by position. An
// id given twice yields one record within a chunk but two when the copies fall into different
// chunks.
Result<std::vector<AFile>> load_files_by_ids(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> wanted;
  for (auto id : ids)
    if (id > 0) wanted.push_back(id);
  std::vector<AFile> out;
  if (wanted.empty()) return out;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  for (std::size_t start = 0; start < wanted.size(); start += kChunk) {
    std::size_t n = std::min(kChunk, wanted.size() - start);
    // Prepared for each chunk because the last one can be shorter and then needs fewer
    // placeholders.
    VYX_TRY(sqlite::Statement st, c->prepare(afile_select_sql() + " WHERE a.id IN (" + placeholders(n) + ")"));
    for (std::size_t k = 0; k < n; ++k) VYX_TRY_STATUS(st.bind(static_cast<int>(k + 1), wanted[start + k]));
    VYX_TRY(std::vector<AFile> part, collect_files(st));
    for (auto& f : part) out.push_back(std::move(f));
  }
  return out;
}

// Fills only the fields a rename needs; the others keep their defaults, so these records must not
// be written back as whole rows. Ids are filtered and chunked as in load_files_by_ids, again with
// no promised order.
Result<std::vector<AFile>> load_rename_rows(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> wanted;
  for (auto id : ids)
    if (id > 0) wanted.push_back(id);
  std::vector<AFile> out;
  out.reserve(wanted.size());
  if (wanted.empty()) return out;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  for (std::size_t start = 0; start < wanted.size(); start += kChunk) {
    std::size_t n = std::min(kChunk, wanted.size() - start);
    // The LEFT JOIN keeps a file whose folder row is missing; its path is NULL and file_path stays
    // unset.
    VYX_TRY(sqlite::Statement st,
            c->prepare("SELECT a.id, a.folder_id, a.name, a.name_pinyin, b.path, a.media_subtype, "
                       "a.live_photo_video_id FROM afiles a LEFT JOIN afolders b ON a.folder_id = b.id "
                       "WHERE a.id IN (" + placeholders(n) + ")"));
    for (std::size_t k = 0; k < n; ++k) VYX_TRY_STATUS(st.bind(static_cast<int>(k + 1), wanted[start + k]));
    for (;;) {
      VYX_TRY(bool has, st.step());
      if (!has) break;
      const sqlite::Row r = st.row();
      // The record is filled in place. If a column fails to read, the error is returned and the
      // half-filled vector is dropped with it.
      AFile& f = out.emplace_back();
      VYX_TRY(f.id, r.get<OptI64>(0));
      VYX_TRY(f.folder_id, r.get<std::int64_t>(1));
      VYX_TRY(f.name, r.get<std::string>(2));
      VYX_TRY(f.name_pinyin, r.get<OptStr>(3));
      VYX_TRY(OptStr folder, r.get<OptStr>(4));
      if (folder) f.file_path = utils::join_path_to_string(*folder, f.name);
      VYX_TRY(f.media_subtype, r.get<OptStr>(5));
      VYX_TRY(f.live_photo_video_id, r.get<OptI64>(6));
    }
  }
  return out;
}

// Follows live_photo_video_id once: for a RAW row 7 naming JPEG 8, it loads 7, then 8, and returns
// 8. Each case without a companion gives an empty list, not an error.
Result<std::vector<AFile>> load_companion_files(std::int64_t file_id, bool group_raw_pairs) {
  std::vector<AFile> none;
  VYX_TRY(std::optional<AFile> file, load_file(file_id));
  if (!file) return none;
  const bool raw_pair = file->media_subtype == "raw_jpeg_pair";
  // The grouping switch concerns RAW pairs only; a Live Photo still gets its video either way.
  if (!group_raw_pairs && raw_pair) return none;
  if (!file->live_photo_video_id || *file->live_photo_video_id <= 0) return none;
  // One partner: the cached single-row statement, not a list statement prepared per call.
  VYX_TRY(std::optional<AFile> partner, load_file(*file->live_photo_video_id));
  // A RAW file's partner that is itself a Live Photo still belongs to its own video.
  if (!partner || (raw_pair && partner->media_subtype == "live_photo")) return none;
  return std::vector<AFile>{std::move(*partner)};
}

// The inner joins make a file without a folder or album row invisible. EXISTS yields one row in
// every case, so an unknown id reads as false.
Result<bool> is_file_visible(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::query_value<bool>(
      *c,
      "SELECT EXISTS (SELECT 1 FROM afiles a JOIN afolders b ON b.id=a.folder_id JOIN albums c ON c.id=b.album_id "
      "WHERE a.id=?1 AND " + album_visible_sql("b", "c") + ")",
      file_id);
}

// A column name can't be bound as a parameter, so it goes into the SQL text as is and must come
// from the program's code, never from user input. The value and the id are bound.
Result<std::int64_t> update_file_column(std::int64_t file_id, std::string_view column, const sqlite::Value& value) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute_cached(*c, fmt::format("UPDATE afiles SET {} = ?1 WHERE id = ?2", column), value, file_id);
}

// Sets the new names directly, one row after another. Because folder and name are unique together,
// an entry can't take a name that another row of the folder still holds at that moment, even if a
// later entry would free it; exchanges need rename_file_rows_guarded.
Result<std::int64_t> rename_file_row(const std::vector<RenameEntry>& entries) {
  if (entries.empty()) return 0;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY(sqlite::Statement st, c->prepare("UPDATE afiles SET name = ?1, name_pinyin = ?2 WHERE id = ?3"));
  std::int64_t total = 0;
  for (const auto& e : entries) {
    // SQLite refuses new bindings on a statement that has run and not been reset.
    st.reset();
    VYX_TRY_STATUS(st.bind_all(e.name, e.name_pinyin, e.id));
    VYX_TRY(std::int64_t n, st.run());
    total += n;
  }
  VYX_TRY_STATUS(tx.commit());
  return total;
}

// To exchange a.jpg and b.jpg, the first pass gives both rows their temporary names, which frees
// both old ones; the second pass then gives each its new name. Temporary names must therefore
// differ from each other and from the names in the folder.
Result<bool> rename_file_rows_guarded(const std::vector<GuardedRename>& entries) {
  if (entries.empty()) return true;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY(sqlite::Statement first, c->prepare("UPDATE afiles SET name = ?1 WHERE id = ?2 AND name = ?3"));
  for (const auto& e : entries) {
    first.reset();
    VYX_TRY_STATUS(first.bind_all(e.temp_name, e.id, e.old_name));
    VYX_TRY(std::int64_t n, first.run());
    // No row changed means that the id is gone or its name is no longer the expected one.
    if (n != 1) return false;  // the transaction rolls back
  }
  // This pass starts only after all rows have left their old names. The sort key is written here
  // alone, since the temporary names don't outlast the transaction.
  VYX_TRY(sqlite::Statement second,
          c->prepare("UPDATE afiles SET name = ?1, name_pinyin = ?2 WHERE id = ?3 AND name = ?4"));
  for (const auto& e : entries) {
    second.reset();
    VYX_TRY_STATUS(second.bind_all(e.new_name, e.name_pinyin, e.id, e.temp_name));
    VYX_TRY(std::int64_t n, second.run());
    // Returning here also undoes the first pass, so no temporary name stays behind.
    if (n != 1) return false;
  }
  VYX_TRY_STATUS(tx.commit());
  return true;
}

// The result counts the file row alone, so it is 0 for an unknown id however many thumbnail rows
// went.
Result<std::int64_t> delete_file_row(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY_STATUS(sqlite::execute(*c, "DELETE FROM athumbs WHERE file_id = ?1", file_id));
  VYX_TRY(std::int64_t n, sqlite::execute(*c, "DELETE FROM afiles WHERE id = ?1", file_id));
  VYX_TRY_STATUS(tx.commit());
  return n;
}

Result<std::int64_t> delete_file_rows(const std::vector<std::int64_t>& ids, const TxCheckpoint& checkpoint) {
  if (ids.empty()) return 0;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // Runs before the transaction starts, so a failure here has nothing to undo.
  if (checkpoint) VYX_TRY_STATUS(checkpoint("db-begin"));
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  // A RAW whose JPEG partner goes stays as a single file.
  // Cached: a transfer batch runs these once a file.
  VYX_TRY(sqlite::CachedStatement unpair, c->prepare_cached("UPDATE afiles SET media_subtype=NULL, live_photo_video_id=NULL "
                                                            "WHERE live_photo_video_id=?1 AND media_subtype='raw_jpeg_pair'"));
  VYX_TRY(sqlite::CachedStatement thumbs, c->prepare_cached("DELETE FROM athumbs WHERE file_id = ?1"));
  VYX_TRY(sqlite::CachedStatement files, c->prepare_cached("DELETE FROM afiles WHERE id = ?1"));
  std::int64_t total = 0;
  for (auto id : ids) {
    // For each id the pairing goes first, then the thumbnails, then the file row, so nothing still
    // refers to the row when it is deleted.
    for (auto* st : {&*unpair, &*thumbs, &*files}) {
      st->reset();
      VYX_TRY_STATUS(st->bind(1, id));
      VYX_TRY(std::int64_t n, st->run());
      // Only deleted file rows are counted: removing a JPEG with one thumbnail row and a RAW
      // partner adds 1, not 3.
      if (st == &*files) total += n;
    }
  }
  if (checkpoint) VYX_TRY_STATUS(checkpoint("db-commit"));
  VYX_TRY_STATUS(tx.commit());
  return total;
}

// Unlike the batch renames, this gives all moved rows one folder, and `displaced` may be empty.
Status move_file_group_rows(const std::vector<std::int64_t>& displaced, std::int64_t folder_id,
                            const std::vector<MovedRow>& moved, const TxCheckpoint& checkpoint) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  if (checkpoint) VYX_TRY_STATUS(checkpoint("db-begin"));
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  // Displaced rows go before the moves because a moved file may take over the name of one of them,
  // and the unique key on folder and name would refuse the update while the old row exists.
  for (auto id : displaced)
    for (std::string_view sql : {"DELETE FROM athumbs WHERE file_id = ?1", "DELETE FROM afiles WHERE id = ?1"})
      VYX_TRY_STATUS(sqlite::execute_cached(*c, sql, id));
  // Cached: a transfer batch runs it once a group.
  VYX_TRY(sqlite::CachedStatement update,
          c->prepare_cached("UPDATE afiles SET folder_id = ?1, name = ?2, name_pinyin = ?3 WHERE id = ?4"));
  for (const auto& row : moved) {
    update->reset();
    // The sort key is made from the lowercased name, so letter case doesn't affect it, while the
    // name itself is stored as given.
    VYX_TRY_STATUS(update->bind_all(folder_id, row.name, utils::pinyin_sort_key(utils::unicode_lower(row.name)), row.id));
    VYX_TRY_STATUS(update->run());
  }
  if (checkpoint) VYX_TRY_STATUS(checkpoint("db-commit"));
  return tx.commit();
}

// The order is that of the name column, not of the pinyin sort key.
Result<std::vector<AFile>> load_folder_files(std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  static const std::string sql = afile_select_sql() + " WHERE a.folder_id = ?1 ORDER BY a.name ASC";
  VYX_TRY(sqlite::CachedStatement st, c->prepare_cached(sql));
  VYX_TRY_STATUS(st->bind(1, folder_id));
  return collect_files(*st);
}

Status mark_metadata_pending(const sqlite::Connection& c, std::int64_t file_id, const std::optional<std::string>& title,
                             const std::optional<std::string>& headline, const std::optional<std::string>& artist,
                             const std::optional<std::string>& copyright, const std::optional<std::string>& comments) {
  // COALESCE keeps a stored value and NULLIF turns an empty text into NULL: a NULL title with
  // "Sunset" becomes "Sunset", "Old" with "Sunset" stays "Old", and NULL with "" stays NULL. A
  // stored empty string is not NULL, so it is kept as well. The numbered parameters let the id be
  // bound first although ?1 comes last in the text.
  VYX_TRY_STATUS(sqlite::execute(
      c,
      "UPDATE afiles SET metadata_pending=1, e_title=COALESCE(e_title, NULLIF(?2, '')), "
      "e_headline=COALESCE(e_headline, NULLIF(?3, '')), e_artist=COALESCE(e_artist, NULLIF(?4, '')), "
      "e_copyright=COALESCE(e_copyright, NULLIF(?5, '')), comments=COALESCE(comments, NULLIF(?6, '')) WHERE id=?1",
      file_id, title, headline, artist, copyright, comments));
  return ok();
}

// Only the row that carries the pair is changed, and the folder is matched on that row. The test
// on media_subtype leaves Live Photos alone, as they use the same link column.
Result<std::int64_t> unpair_raw_jpeg_in_folder(std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, "UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL "
                             "WHERE folder_id = ?1 AND media_subtype = 'raw_jpeg_pair'", folder_id);
}

// The counterpart for Live Photos: the still loses its link, while the video keeps its own row and
// RAW pairs stay intact.
Result<std::int64_t> unpair_live_photos_in_folder(std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, "UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL "
                             "WHERE folder_id = ?1 AND media_subtype = 'live_photo'", folder_id);
}

}  // namespace vyx::db
