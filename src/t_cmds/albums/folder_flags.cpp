// Folder flag reads and writes (see folder_flags.hpp).
#include "t_cmds/albums/folder_flags.hpp"

#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::albums {

namespace {

// The separator that follows an excluded folder's path in the paths below it; the prefix test
// needs it so that a sibling "Trip2" is not taken for a child of an excluded "Trip".
constexpr std::string_view kSeparator = "/";

std::string sql_quoted(std::string_view text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out;
}

}  // namespace

Result<std::vector<db::AFolder>> favorite_folders() {
  VYX_TRY(db::PooledConnection conn, db::open_pooled_connection());
  const std::string sql = fmt::format(
      "SELECT a.id, a.album_id, a.name, a.path, a.created_at, a.modified_at, a.is_favorite, "
      "EXISTS (SELECT 1 FROM afolders xf WHERE COALESCE(xf.is_excluded_from_search, 0) = 1 "
      "AND xf.album_id = a.album_id AND (a.path = xf.path OR instr(a.path, xf.path || '{}') = 1)), "
      "(SELECT COUNT(*) FROM afiles f WHERE f.folder_id = a.id AND f.id NOT IN "
      "(SELECT live_photo_video_id FROM afiles WHERE live_photo_video_id IS NOT NULL)) "
      "FROM afolders a WHERE a.is_favorite = 1 ORDER BY a.name",
      sql_quoted(kSeparator));
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  std::vector<db::AFolder> folders;
  for (;;) {
    VYX_TRY(bool has_row, st.step());
    if (!has_row) break;
    const sqlite::Row row = st.row();
    db::AFolder f;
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

Result<std::optional<bool>> folder_flag(std::string_view sql, const std::string& path) {
  VYX_TRY(db::PooledConnection conn, db::open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  VYX_TRY_STATUS(st.bind_all(path));
  VYX_TRY(bool has_row, st.step());
  if (!has_row) return std::optional<bool>{};
  VYX_TRY(std::optional<bool> value, st.row().get<std::optional<bool>>(0));
  return std::optional<bool>{value.value_or(false)};
}

}  // namespace

Result<bool> folder_favorite(const std::string& path) {
  VYX_TRY(std::optional<bool> flag, folder_flag("SELECT is_favorite FROM afolders WHERE path = ?1", path));
  if (!flag) return fail("Query returned no rows");
  return *flag;
}

Result<bool> folder_search_excluded(const std::string& path) {
  VYX_TRY(std::optional<bool> flag,
          folder_flag("SELECT COALESCE(is_excluded_from_search, 0) FROM afolders WHERE path = ?1", path));
  return flag.value_or(false);
}

Result<std::int64_t> set_folder_search_excluded(std::int64_t album_id, const std::string& path, bool excluded) {
  auto folder = db::insert_folder(album_id, path);
  if (!folder) return failf("Error while ensuring folder in DB: {}", folder.error());
  if (!folder->id) return fail("Folder was saved without an id");
  auto written = db::update_folder_column(*folder->id, "is_excluded_from_search", excluded);
  if (!written) return failf("Error while setting folder search exclusion: {}", written.error());
  return *written;
}

}  // namespace vyx::albums
