#include "t_sqlite/records.hpp"

#include "t_sqlite/fragments.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/paths.hpp"

namespace vyx::db {

namespace {

// Reads column `i` into `out`; the first failing column ends the whole record.
template <class T>
Status read(const sqlite::Row& row, int i, T& out) {
  VYX_TRY(T v, row.get<T>(i));
  out = std::move(v);
  return ok();
}

// has_thumbnail / has_collections: true when the subquery found a row, absent otherwise.
Status read_found(const sqlite::Row& row, int i, std::optional<bool>& out) {
  VYX_TRY(std::optional<std::int64_t> v, row.get<std::optional<std::int64_t>>(i));
  out = v && *v == 1 ? std::optional<bool>(true) : std::nullopt;
  return ok();
}

}  // namespace

const std::string& afile_select_sql() {
  static const std::string sql =
      "SELECT a.id, a.folder_id, a.name, a.name_pinyin, a.size, a.file_type, a.format_label, a.created_at, "
      "a.modified_at, a.inode, a.taken_date, a.width, a.height, a.duration, a.icc_profile, a.color_space, "
      "a.bit_depth, a.is_favorite, a.rating, a.culling_flag, a.rotate, a.comments, a.has_tags, a.has_faces, "
      "a.e_make, a.e_model, a.e_lens_make, a.e_lens_model, a.e_date_time, a.e_exposure_bias, "
      "a.e_exposure_time, a.e_f_number, a.e_focal_length, a.e_iso_speed, a.e_flash, a.e_orientation, "
      "a.e_title, a.e_headline, a.e_description, a.e_artist, a.e_copyright, a.e_software, "
      "a.gps_latitude, a.gps_longitude, a.gps_altitude, a.geo_name, a.geo_admin1, a.geo_admin2, a.geo_cc, "
      "b.path, c.id AS album_id, c.name AS album_name, "
      "(SELECT 1 FROM athumbs t WHERE t.file_id = a.id LIMIT 1) AS has_thumbnail, "
      "(SELECT 1 FROM acollections_files cf WHERE cf.file_id = a.id LIMIT 1) AS has_collections, "
      "CASE WHEN a.embeds IS NOT NULL THEN 1 ELSE 0 END AS has_embedding, "
      "a.last_scan_time, a.content_identifier, a.media_subtype, a.live_photo_video_id, "
      "lpf.path AS live_photo_video_folder, " +
      album_visible_sql("b", "c") +
      " AS album_visible, "
      "a.motion_photo_offset, a.cloud_only, a.metadata_pending, "
      "COALESCE(lpv.size, 0), lpv.name AS live_photo_video_name "
      "FROM afiles a "
      "LEFT JOIN afolders b ON a.folder_id = b.id "
      "LEFT JOIN albums c ON b.album_id = c.id "
      "LEFT JOIN afiles lpv ON a.live_photo_video_id = lpv.id "
      "LEFT JOIN afolders lpf ON lpv.folder_id = lpf.id";
  return sql;
}

Result<AFile> AFile::from_row(const sqlite::Row& r) {
  AFile f;
  VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));
  f.id = id;
  VYX_TRY_STATUS(read(r, 1, f.folder_id));
  VYX_TRY_STATUS(read(r, 2, f.name));
  VYX_TRY_STATUS(read(r, 3, f.name_pinyin));
  VYX_TRY_STATUS(read(r, 4, f.size));
  VYX_TRY_STATUS(read(r, 64, f.companion_size));
  VYX_TRY_STATUS(read(r, 5, f.file_type));
  VYX_TRY_STATUS(read(r, 6, f.format_label));
  VYX_TRY_STATUS(read(r, 7, f.created_at));
  VYX_TRY_STATUS(read(r, 8, f.modified_at));
  VYX_TRY_STATUS(read(r, 9, f.inode));
  VYX_TRY_STATUS(read(r, 10, f.taken_date));
  VYX_TRY_STATUS(read(r, 11, f.width));
  VYX_TRY_STATUS(read(r, 12, f.height));
  VYX_TRY_STATUS(read(r, 13, f.duration));
  VYX_TRY_STATUS(read(r, 14, f.icc_profile));
  VYX_TRY_STATUS(read(r, 15, f.color_space));
  VYX_TRY_STATUS(read(r, 16, f.bit_depth));
  VYX_TRY_STATUS(read(r, 17, f.is_favorite));
  VYX_TRY_STATUS(read(r, 18, f.rating));
  VYX_TRY_STATUS(read(r, 19, f.culling_flag));
  VYX_TRY_STATUS(read(r, 20, f.rotate));
  VYX_TRY_STATUS(read(r, 21, f.comments));
  VYX_TRY_STATUS(read(r, 22, f.has_tags));
  VYX_TRY_STATUS(read(r, 23, f.has_faces));
  OptStr* texts1[] = {&f.e_make,         &f.e_model,         &f.e_lens_make,  &f.e_lens_model,
                      &f.e_date_time,    &f.e_exposure_bias, &f.e_exposure_time, &f.e_f_number,
                      &f.e_focal_length, &f.e_iso_speed,     &f.e_flash};
  for (int k = 0; k < 11; ++k) VYX_TRY_STATUS(read(r, 24 + k, *texts1[k]));
  VYX_TRY_STATUS(read(r, 35, f.e_orientation));
  OptStr* texts2[] = {&f.e_title, &f.e_headline, &f.e_description, &f.e_artist, &f.e_copyright, &f.e_software};
  for (int k = 0; k < 6; ++k) VYX_TRY_STATUS(read(r, 36 + k, *texts2[k]));
  VYX_TRY_STATUS(read(r, 42, f.gps_latitude));
  VYX_TRY_STATUS(read(r, 43, f.gps_longitude));
  VYX_TRY_STATUS(read(r, 44, f.gps_altitude));
  VYX_TRY_STATUS(read(r, 45, f.geo_name));
  VYX_TRY_STATUS(read(r, 46, f.geo_admin1));
  VYX_TRY_STATUS(read(r, 47, f.geo_admin2));
  VYX_TRY_STATUS(read(r, 48, f.geo_cc));
  std::string folder_path;
  VYX_TRY_STATUS(read(r, 49, folder_path));
  f.file_path = utils::join_path_to_string(folder_path, f.name);
  VYX_TRY_STATUS(read(r, 50, f.album_id));
  VYX_TRY_STATUS(read(r, 51, f.album_name));
  VYX_TRY_STATUS(read_found(r, 52, f.has_thumbnail));
  VYX_TRY_STATUS(read_found(r, 53, f.has_collections));
  VYX_TRY_STATUS(read(r, 54, f.has_embedding));
  VYX_TRY_STATUS(read(r, 55, f.last_scan_time));
  VYX_TRY_STATUS(read(r, 56, f.content_identifier));
  VYX_TRY_STATUS(read(r, 57, f.media_subtype));
  VYX_TRY_STATUS(read(r, 58, f.live_photo_video_id));
  OptStr partner_folder, partner_name;
  VYX_TRY_STATUS(read(r, 59, partner_folder));
  VYX_TRY_STATUS(read(r, 65, partner_name));
  if (partner_folder && partner_name) f.live_photo_video_path = utils::join_path_to_string(*partner_folder, *partner_name);
  f.album_accessible = !f.album_id || utils::is_album_accessible_cached(*f.album_id);
  VYX_TRY_STATUS(read(r, 60, f.album_visible));
  VYX_TRY_STATUS(read(r, 61, f.motion_photo_offset));
  VYX_TRY_STATUS(read(r, 62, f.cloud_only));
  VYX_TRY_STATUS(read(r, 63, f.metadata_pending));
  return f;
}

Result<Album> Album::from_row(const sqlite::Row& r) {
  Album a;
  VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));  // never NULL in a row
  a.id = id;
  VYX_TRY_STATUS(read(r, 1, a.name));
  VYX_TRY_STATUS(read(r, 2, a.path));
  VYX_TRY_STATUS(read(r, 3, a.created_at));
  VYX_TRY_STATUS(read(r, 4, a.modified_at));
  VYX_TRY_STATUS(read(r, 5, a.display_order_id));
  VYX_TRY_STATUS(read(r, 6, a.cover_file_id));
  VYX_TRY_STATUS(read(r, 7, a.description));
  std::optional<std::uint64_t>* counts[] = {&a.indexed,     &a.total,        &a.skipped_count, &a.skipped_size,
                                            &a.failed_count, &a.failed_size, &a.merged_count,  &a.merged_size};
  for (int k = 0; k < 8; ++k) VYX_TRY_STATUS(read(r, 8 + k, *counts[k]));
  VYX_TRY_STATUS(read(r, 16, a.last_scan_time));
  VYX_TRY_STATUS(read(r, 17, a.file_types));
  OptI64 filter;
  VYX_TRY_STATUS(read(r, 18, filter));
  a.small_image_filter = filter.value_or(0);
  std::string excluded;
  VYX_TRY_STATUS(read(r, 19, excluded));
  // Text that is not a JSON array of strings gives an empty list, never an error.
  auto parsed = json::Value::parse(excluded, nullptr, false);
  if (parsed.is_array()) {
    std::vector<std::string> names;
    bool all_strings = true;
    for (const auto& v : parsed) {
      if (!v.is_string()) {
        all_strings = false;
        break;
      }
      names.push_back(v.get<std::string>());
    }
    if (all_strings) a.excluded_folders = std::move(names);
  }
  return a;
}

Result<AFolder> AFolder::from_row(const sqlite::Row& r) {
  AFolder f;
  VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));
  f.id = id;
  VYX_TRY_STATUS(read(r, 1, f.album_id));
  VYX_TRY_STATUS(read(r, 2, f.name));
  VYX_TRY_STATUS(read(r, 3, f.path));
  VYX_TRY_STATUS(read(r, 4, f.created_at));
  VYX_TRY_STATUS(read(r, 5, f.modified_at));
  VYX_TRY_STATUS(read(r, 6, f.is_favorite));
  VYX_TRY_STATUS(read(r, 7, f.is_excluded_from_search));
  VYX_TRY_STATUS(read(r, 8, f.has_subfolders));
  return f;
}

Result<ATag> next_tag_row(const sqlite::Row& r) {
  ATag t;
  VYX_TRY_STATUS(read(r, 0, t.id));
  VYX_TRY_STATUS(read(r, 1, t.name));
  VYX_TRY_STATUS(read(r, 2, t.count));
  VYX_TRY_STATUS(read(r, 3, t.parent_id));
  VYX_TRY_STATUS(read(r, 4, t.path));
  VYX_TRY_STATUS(read(r, 5, t.source));
  return t;
}

Result<ATimeLine> next_time_line_row(const sqlite::Row& r) {
  ATimeLine t;
  VYX_TRY_STATUS(read(r, 0, t.year));
  VYX_TRY_STATUS(read(r, 1, t.month));
  VYX_TRY_STATUS(read(r, 2, t.date));
  VYX_TRY_STATUS(read(r, 3, t.position));
  return t;
}

Result<ASelectionCount> next_selection_count_row(const sqlite::Row& r) {
  ASelectionCount c;
  VYX_TRY_STATUS(read(r, 0, c.id));
  VYX_TRY_STATUS(read(r, 1, c.count));
  return c;
}

Result<ATakenDate> next_taken_date_row(const sqlite::Row& r) {
  ATakenDate d;
  VYX_TRY_STATUS(read(r, 0, d.date));
  VYX_TRY_STATUS(read(r, 1, d.count));
  return d;
}

Result<std::int64_t> next_id_row(const sqlite::Row& r) { return r.get<std::int64_t>(0); }

Result<std::vector<AFile>> collect_files(sqlite::Statement& st) {
  return sqlite::collect<AFile>(st, map_afile_row);
}

}  // namespace vyx::db
