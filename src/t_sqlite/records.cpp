/*
 * Turns SQLite rows into records through static column tables, each entry pairing an SQL
 * expression or column name with the function that reads it. For files, albums and folders the
 * same table also writes the SELECT list, so the text and the reading order cannot drift apart. A
 * file row is first read into a FileRow, from which AFile::from_row joins the full paths. Album
 * accessibility is no column: map_afile_row and collect_files set it afterwards from the process
 * cache. The small shapes have tables too, but their queries bring their own SELECT lists and must
 * keep the same order.
 */
#include "t_sqlite/records.hpp"

#include <set>

#include "t_sqlite/column_table.hpp"
#include "t_sqlite/file_columns.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/paths.hpp"

namespace vyx::db {

namespace {

// Reads column `i` into `out`; the first failing column ends the whole record.
template <class T>
Status read(const sqlite::Row& row, int i, T& out) {
  return read_column(row, i, out);
}

// has_thumbnail / has_collections: true when the subquery found a row, absent otherwise.
Status read_found(const sqlite::Row& row, int i, std::optional<bool>& out) {
  // An empty scalar subquery yields NULL in SQL, so the value is read as an optional integer; NULL
  // and anything but 1 both end as absent.
  VYX_TRY(std::optional<std::int64_t> v, row.get<std::optional<std::int64_t>>(i));
  out = v && *v == 1 ? std::optional<bool>(true) : std::nullopt;
  return ok();
}

// A file row while it is read: the record, and the columns that only help to build it.
struct FileRow {
  AFile file;
  // Not optional, unlike the partner's parts below: from_row builds the path of every file from
  // it.
  std::string folder_path;
  // Both are absent for a file without a partner, since the LEFT JOINs to lpv and lpf then give
  // NULL.
  OptStr partner_folder, partner_name;
};

// The member pointer is a template argument, so each instantiation is a plain function that can
// stand in a table entry without carrying any state.
template <auto Member>
Status into_file(const sqlite::Row& r, int i, FileRow& row) {
  return read(r, i, row.file.*Member);
}
// For the columns that land in FileRow itself and never reach the record directly: the folder path
// and the partner's folder and name.
template <auto Member>
Status into_row(const sqlite::Row& r, int i, FileRow& row) {
  return read(r, i, row.*Member);
}
template <auto Member>
Status found_into_file(const sqlite::Row& r, int i, FileRow& row) {
  return read_found(r, i, row.file.*Member);
}
// Adapts id_into, which fills a record, to a table whose target is the FileRow wrapped around that
// record.
Status id_into_file(const sqlite::Row& r, int i, FileRow& row) { return id_into(r, i, row.file); }

using FileColumn = Column<FileRow>;

// An entry's position is both its place in the SELECT list and the index it is read from: a.id is
// column 0, a.folder_id column 1. The prefixes a, b, c, lpv and lpf must match the aliases in
// afile_select_sql. Where a left join may find nothing, the field is optional or the SQL supplies
// a value, as COALESCE(lpv.size, 0) does for companion_size.
const ColumnTable<FileRow>& file_columns() {
  static const ColumnTable<FileRow> columns = {
      {"a.id", id_into_file},
      {"a.folder_id", into_file<&AFile::folder_id>},
      {"a.name", into_file<&AFile::name>},
      {"a.name_pinyin", into_file<&AFile::name_pinyin>},
      {"a.size", into_file<&AFile::size>},
      {"a.file_type", into_file<&AFile::file_type>},
      {"a.format_label", into_file<&AFile::format_label>},
      {"a.created_at", into_file<&AFile::created_at>},
      {"a.modified_at", into_file<&AFile::modified_at>},
      {"a.inode", into_file<&AFile::inode>},
      {"a.taken_date", into_file<&AFile::taken_date>},
      {"a.width", into_file<&AFile::width>},
      {"a.height", into_file<&AFile::height>},
      {"a.duration", into_file<&AFile::duration>},
      {"a.icc_profile", into_file<&AFile::icc_profile>},
      {"a.color_space", into_file<&AFile::color_space>},
      {"a.bit_depth", into_file<&AFile::bit_depth>},
      {"a.is_favorite", into_file<&AFile::is_favorite>},
      {"a.rating", into_file<&AFile::rating>},
      {"a.culling_flag", into_file<&AFile::culling_flag>},
      {"a.rotate", into_file<&AFile::rotate>},
      {"a.comments", into_file<&AFile::comments>},
      {"a.has_tags", into_file<&AFile::has_tags>},
      {"a.has_faces", into_file<&AFile::has_faces>},
      {"a.e_make", into_file<&AFile::e_make>},
      {"a.e_model", into_file<&AFile::e_model>},
      {"a.e_lens_make", into_file<&AFile::e_lens_make>},
      {"a.e_lens_model", into_file<&AFile::e_lens_model>},
      {"a.e_date_time", into_file<&AFile::e_date_time>},
      {"a.e_exposure_bias", into_file<&AFile::e_exposure_bias>},
      {"a.e_exposure_time", into_file<&AFile::e_exposure_time>},
      {"a.e_f_number", into_file<&AFile::e_f_number>},
      {"a.e_focal_length", into_file<&AFile::e_focal_length>},
      {"a.e_iso_speed", into_file<&AFile::e_iso_speed>},
      {"a.e_flash", into_file<&AFile::e_flash>},
      {"a.e_orientation", into_file<&AFile::e_orientation>},
      {"a.e_title", into_file<&AFile::e_title>},
      {"a.e_headline", into_file<&AFile::e_headline>},
      {"a.e_description", into_file<&AFile::e_description>},
      {"a.e_artist", into_file<&AFile::e_artist>},
      {"a.e_copyright", into_file<&AFile::e_copyright>},
      {"a.e_software", into_file<&AFile::e_software>},
      {"a.gps_latitude", into_file<&AFile::gps_latitude>},
      {"a.gps_longitude", into_file<&AFile::gps_longitude>},
      {"a.gps_altitude", into_file<&AFile::gps_altitude>},
      {"a.geo_name", into_file<&AFile::geo_name>},
      {"a.geo_admin1", into_file<&AFile::geo_admin1>},
      {"a.geo_admin2", into_file<&AFile::geo_admin2>},
      {"a.geo_cc", into_file<&AFile::geo_cc>},
      {"b.path", into_row<&FileRow::folder_path>},
      {"c.id AS album_id", into_file<&AFile::album_id>},
      {"c.name AS album_name", into_file<&AFile::album_name>},
      {"(SELECT 1 FROM athumbs t WHERE t.file_id = a.id LIMIT 1) AS has_thumbnail",
       found_into_file<&AFile::has_thumbnail>},
      {"(SELECT 1 FROM acollections_files cf WHERE cf.file_id = a.id LIMIT 1) AS has_collections",
       found_into_file<&AFile::has_collections>},
      {"CASE WHEN a.embeds IS NOT NULL THEN 1 ELSE 0 END AS has_embedding", into_file<&AFile::has_embedding>},
      {"a.last_scan_time", into_file<&AFile::last_scan_time>},
      {"a.content_identifier", into_file<&AFile::content_identifier>},
      {"a.media_subtype", into_file<&AFile::media_subtype>},
      {"a.live_photo_video_id", into_file<&AFile::live_photo_video_id>},
      {"lpf.path AS live_photo_video_folder", into_row<&FileRow::partner_folder>},
      {album_visible_sql("b", "c") + " AS album_visible", into_file<&AFile::album_visible>},
      {"a.motion_photo_offset", into_file<&AFile::motion_photo_offset>},
      {"a.cloud_only", into_file<&AFile::cloud_only>},
      {"a.metadata_pending", into_file<&AFile::metadata_pending>},
      {"COALESCE(lpv.size, 0)", into_file<&AFile::companion_size>},
      {"lpv.name AS live_photo_video_name", into_row<&FileRow::partner_name>},
  };
  return columns;
}

// small_image_filter: NULL in older rows, read as 0.
Status read_small_image_filter(const sqlite::Row& r, int i, Album& a) {
  // Read as an optional first, so that a NULL can reach value_or instead of the plain integer
  // field.
  OptI64 filter;
  VYX_TRY_STATUS(read(r, i, filter));
  a.small_image_filter = filter.value_or(0);
  return ok();
}

// excluded_folders: a JSON array of folder names. Text that is not a JSON array of strings
// gives an empty list, never an error.
Status read_excluded_folders(const sqlite::Row& r, int i, Album& a) {
  std::string excluded;
  VYX_TRY_STATUS(read(r, i, excluded));
  auto parsed = json::parse_value_or_discarded(excluded);
  // Returning early leaves excluded_folders as it was, which is empty in a newly built Album.
  if (!parsed.is_array()) return ok();
  // Names are gathered aside and moved in only once the whole array has passed, so ["a", 1] gives
  // no names at all rather than just "a".
  std::vector<std::string> names;
  for (const auto& v : parsed) {
    if (!v.is_string()) return ok();
    names.push_back(v.get<std::string>());
  }
  a.excluded_folders = std::move(names);
  return ok();
}

// The names carry no table prefix, so a query that joins another table with a column of the same
// name would make them ambiguous.
const ColumnTable<Album>& album_columns() {
  static const ColumnTable<Album> columns = {
      {"id", id_into<Album>},
      {"name", into<Album, &Album::name>},
      {"path", into<Album, &Album::path>},
      {"created_at", into<Album, &Album::created_at>},
      {"modified_at", into<Album, &Album::modified_at>},
      {"display_order_id", into<Album, &Album::display_order_id>},
      {"cover_file_id", into<Album, &Album::cover_file_id>},
      {"description", into<Album, &Album::description>},
      {"indexed", into<Album, &Album::indexed>},
      {"total", into<Album, &Album::total>},
      {"skipped_count", into<Album, &Album::skipped_count>},
      {"skipped_size", into<Album, &Album::skipped_size>},
      {"failed_count", into<Album, &Album::failed_count>},
      {"failed_size", into<Album, &Album::failed_size>},
      {"merged_count", into<Album, &Album::merged_count>},
      {"merged_size", into<Album, &Album::merged_size>},
      {"last_scan_time", into<Album, &Album::last_scan_time>},
      {"file_types", into<Album, &Album::file_types>},
      {"small_image_filter", read_small_image_filter},
      {"excluded_folders", read_excluded_folders},
  };
  return columns;
}

// COALESCE turns a NULL is_excluded_from_search into 0, so the flag of a stored folder comes out
// false rather than absent.
const ColumnTable<AFolder>& folder_columns() {
  static const ColumnTable<AFolder> columns = {
      {"id", id_into<AFolder>},
      {"album_id", into<AFolder, &AFolder::album_id>},
      {"name", into<AFolder, &AFolder::name>},
      {"path", into<AFolder, &AFolder::path>},
      {"created_at", into<AFolder, &AFolder::created_at>},
      {"modified_at", into<AFolder, &AFolder::modified_at>},
      {"is_favorite", into<AFolder, &AFolder::is_favorite>},
      {"COALESCE(is_excluded_from_search, 0) AS is_excluded_from_search",
       into<AFolder, &AFolder::is_excluded_from_search>},
      {"has_subfolders", into<AFolder, &AFolder::has_subfolders>},
  };
  return columns;
}

}  // namespace

// The counts follow the tables. The folder table has 9 entries, so its columns take indexes 0 to
// 8, and a column that a query adds after them is at index 9.
std::size_t afile_column_count() { return file_columns().size(); }
std::size_t album_column_count() { return album_columns().size(); }
std::size_t folder_column_count() { return folder_columns().size(); }

const std::string& album_select_sql() {
  // Built from the column table on the first call; later calls return a reference to the same
  // string, which lives until the program ends.
  static const std::string sql = select_list(album_columns());
  return sql;
}

const std::string& folder_select_sql() {
  static const std::string sql = select_list(folder_columns());
  return sql;
}

const std::string& afile_select_sql() {
  static const std::string sql = [] {
    std::string s = select_list(file_columns());
    // LEFT JOINs keep a file whose folder, album or partner row is missing. lpv is afiles a second
    // time, and lpf is the partner's own folder, which may differ from b. The text ends without a
    // space, so an appended clause must begin with one, or "WHERE" would run into "lpf.id".
    s += " FROM afiles a "
         "LEFT JOIN afolders b ON a.folder_id = b.id "
         "LEFT JOIN albums c ON b.album_id = c.id "
         "LEFT JOIN afiles lpv ON a.live_photo_video_id = lpv.id "
         "LEFT JOIN afolders lpf ON lpv.folder_id = lpf.id";
    return s;
  }();
  return sql;
}

// Reads all columns into a FileRow, then builds what no single column holds: the file's path and,
// with a partner, the partner's path.
Result<AFile> AFile::from_row(const sqlite::Row& r) {
  FileRow row;
  VYX_TRY_STATUS(read_columns(file_columns(), r, row));
  AFile& f = row.file;
  f.file_path = utils::join_path_to_string(row.folder_path, f.name);
  // Both parts are needed: a partner whose folder row is missing leaves the path absent instead of
  // giving a bare name.
  if (row.partner_folder && row.partner_name)
    f.live_photo_video_path = utils::join_path_to_string(*row.partner_folder, *row.partner_name);
  // row.file is a member of a local, not a local itself, so without std::move the whole record
  // would be copied.
  return std::move(row.file);
}

Result<AFile> map_afile_row(const sqlite::Row& row) {
  VYX_TRY(AFile f, AFile::from_row(row));
  // A file without an album id counts as accessible, and the cache is then not asked;
  // apply_album_accessibility follows the same rule.
  f.album_accessible = !f.album_id || utils::is_album_accessible_cached(*f.album_id);
  return f;
}

void apply_album_accessibility(std::vector<AFile>& files) {
  // One look at the process cache for the whole list, not one lock per row.
  const std::set<std::int64_t> unreachable = utils::album_access_cache().inaccessible_albums();
  // Each flag is assigned either way, so an earlier value does not survive. With 7 in the set, a
  // file of album 7 gets false, while one of album 8 or of no album gets true.
  for (AFile& f : files) f.album_accessible = !f.album_id || !unreachable.contains(*f.album_id);
}

// The record starts from its defaults, so is_accessible, which has no column, is still true on
// return and says nothing yet about the disk.
Result<Album> Album::from_row(const sqlite::Row& r) {
  Album a;
  VYX_TRY_STATUS(read_columns(album_columns(), r, a));
  return a;
}

// file_count has no column and is absent on return, which callers can tell apart from a count of
// 0.
Result<AFolder> AFolder::from_row(const sqlite::Row& r) {
  AFolder f;
  VYX_TRY_STATUS(read_columns(folder_columns(), r, f));
  return f;
}

namespace {

// The small shapes' columns in select order; the queries name them with their own table prefixes.
const ColumnTable<ATag>& tag_columns() {
  // This table is not passed to select_list, so only the order ties a query to it: id at index 0,
  // name at 1, count at 2, then parent_id, path and source.
  static const ColumnTable<ATag> columns = {
      {"id", into<ATag, &ATag::id>},
      {"name", into<ATag, &ATag::name>},
      {"count", into<ATag, &ATag::count>},
      {"parent_id", into<ATag, &ATag::parent_id>},
      {"path", into<ATag, &ATag::path>},
      {"source", into<ATag, &ATag::source>},
  };
  return columns;
}

// The fields for year, month and date are optional and can take NULL; position is a plain integer
// and has no absent state.
const ColumnTable<ATimeLine>& time_line_columns() {
  static const ColumnTable<ATimeLine> columns = {
      {"year", into<ATimeLine, &ATimeLine::year>},
      {"month", into<ATimeLine, &ATimeLine::month>},
      {"date", into<ATimeLine, &ATimeLine::date>},
      {"position", into<ATimeLine, &ATimeLine::position>},
  };
  return columns;
}

// One shape serves tags and collections alike; the id gets a telling key only in
// ATagSelectionCount and ACollectionSelectionCount, which have the JSON codecs.
const ColumnTable<ASelectionCount>& selection_count_columns() {
  static const ColumnTable<ASelectionCount> columns = {
      {"id", into<ASelectionCount, &ASelectionCount::id>},
      {"count", into<ASelectionCount, &ASelectionCount::count>},
  };
  return columns;
}

const ColumnTable<ATakenDate>& taken_date_columns() {
  static const ColumnTable<ATakenDate> columns = {
      {"date", into<ATakenDate, &ATakenDate::date>},
      {"count", into<ATakenDate, &ATakenDate::count>},
  };
  return columns;
}

// Fills a default-built record through its table. When a column fails, its error is returned and
// the partly filled record is dropped.
template <class Rec>
Result<Rec> read_record(const ColumnTable<Rec>& columns, const sqlite::Row& r) {
  Rec rec;
  VYX_TRY_STATUS(read_columns(columns, r, rec));
  return rec;
}

}  // namespace

// These mappers take one row and return a Result, the same form in which collect_files hands
// AFile::from_row to sqlite::collect.
Result<ATag> next_tag_row(const sqlite::Row& r) { return read_record(tag_columns(), r); }
Result<ATimeLine> next_time_line_row(const sqlite::Row& r) { return read_record(time_line_columns(), r); }
Result<ASelectionCount> next_selection_count_row(const sqlite::Row& r) {
  return read_record(selection_count_columns(), r);
}
Result<ATakenDate> next_taken_date_row(const sqlite::Row& r) { return read_record(taken_date_columns(), r); }

// Looks at index 0 only, so the id must be the first column of the query; further columns are
// ignored.
Result<std::int64_t> next_id_row(const sqlite::Row& r) { return r.get<std::int64_t>(0); }

Result<std::vector<AFile>> collect_files(sqlite::Statement& st) {
  // Maps with from_row rather than map_afile_row, which would ask the cache again for each row.
  VYX_TRY(std::vector<AFile> files, sqlite::collect<AFile>(st, AFile::from_row));
  // Must come before the return: from_row leaves album_accessible true, so without this step files
  // of unreachable albums would look reachable.
  apply_album_accessibility(files);
  return files;
}

}  // namespace vyx::db

// The JSON codecs of the records of records.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::AFile>;
// These lines pair with the extern template declarations in records.hpp, which keep other units
// from instantiating the codecs themselves. A codec declared extern there without a line here
// would fail to link where it is used. ATakenDate needs none, as it is converted by a Convert
// specialization defined in the header.
template struct vyx::json::Codec<vyx::db::Album>;
template struct vyx::json::Codec<vyx::db::AFolder>;
template struct vyx::json::Codec<vyx::db::ATag>;
template struct vyx::json::Codec<vyx::db::ACollection>;
template struct vyx::json::Codec<vyx::db::ATagSelectionCount>;
template struct vyx::json::Codec<vyx::db::ACollectionSelectionCount>;
template struct vyx::json::Codec<vyx::db::ATimeLine>;
