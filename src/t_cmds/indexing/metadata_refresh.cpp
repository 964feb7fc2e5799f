#include "t_cmds/indexing/metadata_refresh.hpp"

#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/thumbnail_services.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::indexing {

namespace {

using db::AFile;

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

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a == b;
}

}  // namespace

Result<db::MetadataRefresh> refresh_file_metadata(std::int64_t file_id, const std::string& path, UnixMillis scan) {
  VYX_TRY(std::optional<AFile> loaded, db::load_file(file_id));
  if (!loaded) return fail("File not found");
  const AFile row = std::move(*loaded);
  auto services = thumbnail_services();

  const std::string before = services->make_file_change_stamp(path);
  auto read = file_info_from_path_default(row.folder_id, path, row.file_type.value_or(0));
  const std::string after = services->make_file_change_stamp(path);
  if (!read) return std::unexpected(read.error());
  if (before != after) return fail("Source changed during metadata extraction");
  AFile f = std::move(*read);

  if (!f.media_subtype && (row.media_subtype == "live_photo" || row.media_subtype == "raw_jpeg_pair"))
    f.media_subtype = row.media_subtype;
  const bool xmp = utils::xmp_import_enabled();
  EmbeddedTexts embedded;
  OptText software = f.e_software;
  if (xmp) {
    embedded = EmbeddedTexts{std::exchange(f.e_title, std::nullopt), std::exchange(f.e_headline, std::nullopt),
                             std::exchange(f.e_artist, std::nullopt), std::exchange(f.e_copyright, std::nullopt),
                             f.comments};
    f.e_software = row.e_software;
  }

  {
    VYX_TRY(db::PooledConnection pc, db::open_pooled_connection());
    sqlite::Connection& c = pc.connection_mut();
    VYX_TRY_STATUS(c.exec("BEGIN IMMEDIATE"));
    sqlite::Transaction tx(c);
    VYX_TRY(sqlite::Statement st, c.prepare(refresh_sql()));
    VYX_TRY_STATUS(st.bind_all(f.name, f.name_pinyin, f.size, f.file_type, f.format_label, f.created_at,
                               f.modified_at, f.inode, f.taken_date, f.width, f.height, f.duration, f.icc_profile,
                               f.color_space, f.bit_depth, row.rating.value_or(0), f.e_make, f.e_model,
                               f.e_lens_make, f.e_lens_model, f.e_date_time, f.e_exposure_bias, f.e_exposure_time,
                               f.e_f_number, f.e_focal_length, f.e_iso_speed, f.e_flash, f.e_orientation, f.e_title,
                               f.e_headline, f.e_description, f.e_artist, f.e_copyright, f.e_software,
                               f.gps_latitude, f.gps_longitude, f.gps_altitude, f.geo_name, f.geo_admin1,
                               f.geo_admin2, f.geo_cc, scan.count(), f.content_identifier, f.media_subtype,
                               f.motion_photo_offset, file_id, xmp));
    VYX_TRY_STATUS(st.run());
    if (xmp)
      VYX_TRY_STATUS(sqlite::execute(
          c, "UPDATE axmp_imports SET fingerprint=NULL WHERE file_id=?1 AND fingerprint IS NOT NULL", file_id));
    VYX_TRY_STATUS(tx.commit());
  }
  VYX_TRY_STATUS(db::update_file_column(file_id, "cloud_only", sqlite::Value{std::int64_t{0}}));

  std::optional<std::string> warning;
  if (xmp) {
    auto readers = file_readers();
    if (readers->import_xmp) {
      auto imported = readers->import_xmp(XmpImportRequest{file_id, path, true, software, embedded});
      if (!imported) {
        VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
        VYX_TRY_STATUS(db::mark_metadata_pending(*c, file_id, embedded.title, embedded.headline, embedded.artist,
                                                 embedded.copyright, embedded.comments));
        warning = fmt::format("XMP import failed: {}", imported.error());
        services->record_metadata_failure(file_id, path, *warning);
      }
    } else {
      VYX_TRY(bool filled, import_file_xmp(file_id, path, false, software, embedded));
      (void)filled;
    }
  }

  const bool content_same = row.size == f.size && same(row.modified_at, f.modified_at);
  const bool shape_same = same(row.width, f.width) && same(row.height, f.height) && same(row.e_orientation, f.e_orientation);
  if (!content_same || !shape_same) {
    VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
    VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE athumbs SET thumb_mtime=NULL WHERE file_id=?1", file_id));
  }
  if (!content_same) VYX_TRY_STATUS(db::update_file_column(file_id, "embeds", sqlite::Value{nullptr}));

  VYX_TRY(std::optional<AFile> fresh, db::load_file(file_id));
  if (!fresh) return fail("File not found");
  return db::MetadataRefresh{std::move(*fresh), std::move(warning)};
}

Result<std::optional<std::int64_t>> fix_image_dimensions(const db::Album& album, const std::string& path,
                                                         std::int32_t kind) {
  auto pixels = utils::lookup_small_image_dimensions(path, kind, album.small_image_filter);
  if (!pixels) return std::optional<std::int64_t>();
  if (!album.id) return fail("Album has no id");
  const std::filesystem::path p(path);
  if (!p.has_parent_path()) return fail("Image has no parent folder");
  const std::string name = utils::file_name_string(p);
  if (name.empty()) return fail("Image has no filename");
  VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
  VYX_TRY(std::int64_t n,
          sqlite::execute(*c,
                          "UPDATE afiles SET width=?1, height=?2 WHERE name=?3 AND folder_id IN (SELECT id FROM "
                          "afolders WHERE album_id=?4 AND path=?5) AND (width IS NOT ?1 OR height IS NOT ?2)",
                          pixels->width, pixels->height, name, *album.id, p.parent_path().string()));
  return std::optional<std::int64_t>(n);
}

void install_metadata_refresh() {
  db::IndexingSeams seams;
  auto current = db::indexing_seams();
  seams.folder_info_from_path = current->folder_info_from_path;
  seams.any_scan_running = current->any_scan_running;
  seams.note_file_in_scan = current->note_file_in_scan;
  seams.refresh_file_metadata = refresh_file_metadata;
  db::set_indexing_seams(std::move(seams));
}

}  // namespace vyx::indexing
