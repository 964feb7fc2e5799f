// The records that mirror library rows and are what the interface receives: AFile (through the
// one shared file SELECT), Album, AFolder, ATag, ACollection, ATimeLine and a few small row
// shapes. AFile, Album and AFolder rows are read through column tables that also write their
// SELECT lists; a column that does not fit its field fails the read. JSON keys come out in declared order, absent values as null:
// snake_case for the row-shaped records, camelCase for ACollection.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

using OptI64 = std::optional<std::int64_t>;
using OptStr = std::optional<std::string>;

struct AFile {
  OptI64 id;
  std::int64_t folder_id = 0;
  std::string name;
  OptStr name_pinyin;
  std::int64_t size = 0;
  std::int64_t companion_size = 0;  // size of the paired file, 0 without one
  OptI64 file_type;                  // 1 image, 2 video, 3 RAW
  OptStr format_label;
  OptI64 created_at, modified_at, inode, taken_date;
  std::optional<std::uint32_t> width, height;
  OptI64 duration;
  OptStr icc_profile, color_space;
  std::optional<std::uint16_t> bit_depth;
  std::optional<bool> is_favorite;
  std::optional<std::int32_t> rating, culling_flag, rotate;
  OptStr comments;
  std::optional<bool> has_tags;
  std::optional<std::int32_t> has_faces;
  OptStr e_make, e_model, e_lens_make, e_lens_model, e_date_time, e_exposure_bias, e_exposure_time,
      e_f_number, e_focal_length, e_iso_speed, e_flash;
  std::optional<std::uint32_t> e_orientation;
  OptStr e_title, e_headline, e_description, e_artist, e_copyright, e_software;
  std::optional<double> gps_latitude, gps_longitude, gps_altitude;
  OptStr geo_name, geo_admin1, geo_admin2, geo_cc;
  OptStr file_path;  // folder path joined with the name
  OptI64 album_id;
  OptStr album_name;
  std::optional<bool> has_thumbnail;    // true or absent, never false
  std::optional<bool> has_collections;  // true or absent, never false
  std::optional<bool> has_embedding;
  OptI64 last_scan_time;
  OptStr content_identifier;
  OptStr media_subtype;  // "live_photo", "raw_jpeg_pair" or absent
  OptI64 live_photo_video_id;
  OptStr live_photo_video_path;
  bool album_accessible = true;
  bool album_visible = false;
  OptI64 motion_photo_offset;
  bool cloud_only = false;
  bool metadata_pending = false;

  // Maps one row of afile_select_sql().
  // The row alone; `album_accessible` is left true (see map_afile_row and collect_files).
  // The row alone; `album_accessible` is left true (map_afile_row and collect_files set it).
  static Result<AFile> from_row(const sqlite::Row& row);
};

// The shared file SELECT: FROM afiles a LEFT JOIN afolders b, albums c, the paired file lpv
// and its folder lpf. Callers append WHERE / GROUP BY / ORDER BY / LIMIT.
const std::string& afile_select_sql();

struct Album {
  OptI64 id;
  std::string name, path;
  OptI64 created_at, modified_at, display_order_id, cover_file_id;
  OptStr description;
  std::optional<std::uint64_t> indexed, total, skipped_count, skipped_size, failed_count, failed_size,
      merged_count, merged_size;
  OptI64 last_scan_time;
  bool is_accessible = true;  // not a column: set from the accessibility check before sending
  std::int64_t file_types = 7;
  std::int64_t small_image_filter = 0;
  std::vector<std::string> excluded_folders;

  static Result<Album> from_row(const sqlite::Row& row);
};

// "SELECT <the album columns>" without the FROM; Album::from_row reads exactly these.
const std::string& album_select_sql();

struct AFolder {
  OptI64 id;
  std::int64_t album_id = 0;
  std::string name, path;
  OptI64 created_at, modified_at;
  std::optional<bool> is_favorite, is_excluded_from_search;
  OptI64 file_count;  // not a column: filled by callers that count files
  std::optional<bool> has_subfolders;

  static Result<AFolder> from_row(const sqlite::Row& row);
  // The record of a folder on disk, not stored: name and creation time from the disk,
  // modified_at 0, flags absent (defined with the folder rows).
  static Result<AFolder> from_path(std::int64_t album_id, const std::string& path);
};

// "SELECT <the folder columns>" without the FROM; AFolder::from_row reads exactly these.
const std::string& folder_select_sql();

struct ATag {
  std::int64_t id = 0;
  std::string name;
  OptI64 count;
  OptI64 parent_id;
  std::string path;  // names from the root joined with "|"
  OptStr source;
};

struct ACollection {
  std::int64_t id = 0;
  std::string name;
  std::int64_t sort_order = 0, count = 0, created_at = 0, updated_at = 0;
};

struct ATimeLine {
  std::optional<std::int32_t> year, month, date;
  std::int64_t position = 0;
};

struct ASelectionCount {
  std::int64_t id = 0;
  std::int64_t count = 0;
};

// The two JSON forms of a selection count.
struct ATagSelectionCount {
  std::int64_t tag_id = 0;
  std::int64_t count = 0;
};
struct ACollectionSelectionCount {
  std::int64_t collection_id = 0;
  std::int64_t count = 0;
};

// A capture date ("YYYY-MM-DD", local time) with its file count; written as a two-element array.
struct ATakenDate {
  std::string date;
  std::int64_t count = 0;
};

// Row iterators of the small shapes (and AFile); each maps the current row.
Result<ATag> next_tag_row(const sqlite::Row& row);
Result<ATimeLine> next_time_line_row(const sqlite::Row& row);
Result<ASelectionCount> next_selection_count_row(const sqlite::Row& row);
Result<ATakenDate> next_taken_date_row(const sqlite::Row& row);
Result<std::int64_t> next_id_row(const sqlite::Row& row);
// One file row with its album's accessibility from the process cache (for single rows; lists
// go through collect_files, which looks at the cache once).
Result<AFile> map_afile_row(const sqlite::Row& row);
// Sets `album_accessible` of every file from the accessibility cache, read once.
void apply_album_accessibility(std::vector<AFile>& files);

// Runs a prepared statement and maps every row to an AFile; the first bad row fails the list.
Result<std::vector<AFile>> collect_files(sqlite::Statement& st);

}  // namespace vyx::db

namespace vyx::json {

template <>
struct Record<db::AFile> {
  using T = db::AFile;
  static constexpr std::string_view name = "AFile";
  static constexpr auto fields = std::make_tuple(
      optional("id", &T::id), required("folder_id", &T::folder_id), required("name", &T::name),
      optional("name_pinyin", &T::name_pinyin), required("size", &T::size),
      defaulted("companion_size", &T::companion_size), optional("file_type", &T::file_type),
      optional("format_label", &T::format_label), optional("created_at", &T::created_at),
      optional("modified_at", &T::modified_at), optional("inode", &T::inode),
      optional("taken_date", &T::taken_date), optional("width", &T::width), optional("height", &T::height),
      optional("duration", &T::duration), optional("icc_profile", &T::icc_profile),
      optional("color_space", &T::color_space), optional("bit_depth", &T::bit_depth),
      optional("is_favorite", &T::is_favorite), optional("rating", &T::rating),
      optional("culling_flag", &T::culling_flag), optional("rotate", &T::rotate),
      optional("comments", &T::comments), optional("has_tags", &T::has_tags),
      optional("has_faces", &T::has_faces), optional("e_make", &T::e_make), optional("e_model", &T::e_model),
      optional("e_lens_make", &T::e_lens_make), optional("e_lens_model", &T::e_lens_model),
      optional("e_date_time", &T::e_date_time), optional("e_exposure_bias", &T::e_exposure_bias),
      optional("e_exposure_time", &T::e_exposure_time), optional("e_f_number", &T::e_f_number),
      optional("e_focal_length", &T::e_focal_length), optional("e_iso_speed", &T::e_iso_speed),
      optional("e_flash", &T::e_flash), optional("e_orientation", &T::e_orientation),
      optional("e_title", &T::e_title), optional("e_headline", &T::e_headline),
      optional("e_description", &T::e_description), optional("e_artist", &T::e_artist),
      optional("e_copyright", &T::e_copyright), optional("e_software", &T::e_software),
      optional("gps_latitude", &T::gps_latitude), optional("gps_longitude", &T::gps_longitude),
      optional("gps_altitude", &T::gps_altitude), optional("geo_name", &T::geo_name),
      optional("geo_admin1", &T::geo_admin1), optional("geo_admin2", &T::geo_admin2),
      optional("geo_cc", &T::geo_cc), optional("file_path", &T::file_path), optional("album_id", &T::album_id),
      optional("album_name", &T::album_name), optional("has_thumbnail", &T::has_thumbnail),
      optional("has_collections", &T::has_collections), optional("has_embedding", &T::has_embedding),
      optional("last_scan_time", &T::last_scan_time), optional("content_identifier", &T::content_identifier),
      optional("media_subtype", &T::media_subtype), optional("live_photo_video_id", &T::live_photo_video_id),
      optional("live_photo_video_path", &T::live_photo_video_path),
      defaulted("album_accessible", &T::album_accessible), defaulted("album_visible", &T::album_visible),
      optional("motion_photo_offset", &T::motion_photo_offset), defaulted("cloud_only", &T::cloud_only),
      defaulted("metadata_pending", &T::metadata_pending));
};
extern template struct Codec<db::AFile>;

template <>
struct Record<db::Album> {
  using T = db::Album;
  static constexpr std::string_view name = "Album";
  static constexpr auto fields = std::make_tuple(
      optional("id", &T::id), required("name", &T::name), required("path", &T::path),
      optional("created_at", &T::created_at), optional("modified_at", &T::modified_at),
      optional("display_order_id", &T::display_order_id), optional("cover_file_id", &T::cover_file_id),
      optional("description", &T::description), optional("indexed", &T::indexed), optional("total", &T::total),
      optional("skipped_count", &T::skipped_count), optional("skipped_size", &T::skipped_size),
      optional("failed_count", &T::failed_count), optional("failed_size", &T::failed_size),
      optional("merged_count", &T::merged_count), optional("merged_size", &T::merged_size),
      optional("last_scan_time", &T::last_scan_time), defaulted("is_accessible", &T::is_accessible),
      defaulted("file_types", &T::file_types), defaulted("small_image_filter", &T::small_image_filter),
      defaulted("excluded_folders", &T::excluded_folders));
};
extern template struct Codec<db::Album>;

template <>
struct Record<db::AFolder> {
  using T = db::AFolder;
  static constexpr std::string_view name = "AFolder";
  static constexpr auto fields = std::make_tuple(
      optional("id", &T::id), required("album_id", &T::album_id), required("name", &T::name),
      required("path", &T::path), optional("created_at", &T::created_at), optional("modified_at", &T::modified_at),
      optional("is_favorite", &T::is_favorite), optional("is_excluded_from_search", &T::is_excluded_from_search),
      optional("file_count", &T::file_count), optional("has_subfolders", &T::has_subfolders));
};
extern template struct Codec<db::AFolder>;

template <>
struct Record<db::ATag> {
  using T = db::ATag;
  static constexpr std::string_view name = "ATag";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), optional("count", &T::count),
      optional("parent_id", &T::parent_id), required("path", &T::path), optional("source", &T::source));
};
extern template struct Codec<db::ATag>;

template <>
struct Record<db::ACollection> {
  using T = db::ACollection;
  static constexpr std::string_view name = "ACollection";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), required("sortOrder", &T::sort_order),
      required("count", &T::count), required("createdAt", &T::created_at), required("updatedAt", &T::updated_at));
};
extern template struct Codec<db::ACollection>;

template <>
struct Record<db::ATagSelectionCount> {
  using T = db::ATagSelectionCount;
  static constexpr std::string_view name = "ATagSelectionCount";
  static constexpr auto fields = std::make_tuple(required("tag_id", &T::tag_id), required("count", &T::count));
};
extern template struct Codec<db::ATagSelectionCount>;

template <>
struct Record<db::ACollectionSelectionCount> {
  using T = db::ACollectionSelectionCount;
  static constexpr std::string_view name = "ACollectionSelectionCount";
  static constexpr auto fields =
      std::make_tuple(required("collection_id", &T::collection_id), required("count", &T::count));
};
extern template struct Codec<db::ACollectionSelectionCount>;

template <>
struct Convert<db::ATakenDate> {
  static Status read(const Node& n, db::ATakenDate& out) {
    if (n.kind != Node::Kind::Array || n.items.size() != 2) return invalid_type(n, "a sequence");
    VYX_TRY_STATUS(detail::read_any(n.items[0], out.date));
    return detail::read_any(n.items[1], out.count);
  }
  static Ordered write(const db::ATakenDate& v) { return Ordered::array({v.date, v.count}); }
};

template <>
struct Record<db::ATimeLine> {
  using T = db::ATimeLine;
  static constexpr std::string_view name = "ATimeLine";
  static constexpr auto fields = std::make_tuple(optional("year", &T::year), optional("month", &T::month),
                                                 optional("date", &T::date), required("position", &T::position));
};
extern template struct Codec<db::ATimeLine>;

}  // namespace vyx::json
