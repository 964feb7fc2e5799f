#include "t_sqlite/fragments.hpp"

#include <fmt/format.h>

namespace vyx::db {

std::string album_file_filter_sql(std::string_view f, std::string_view al) {
  // Without a size limit (0, or none) every file passes the size test, which the first term of
  // the OR says at once instead of after four comparisons per file.
  return fmt::format(
      "(({al}.file_types & CASE {f}.file_type WHEN 1 THEN 1 WHEN 2 THEN 2 WHEN 3 THEN 4 ELSE 0 END) != 0 "
      "AND (COALESCE({al}.small_image_filter, 0) <= 0 "
      "OR {f}.file_type = 2 OR IFNULL({f}.width, 0) <= 0 OR IFNULL({f}.height, 0) <= 0 "
      "OR {f}.width >= COALESCE({al}.small_image_filter, 0) "
      "OR {f}.height >= COALESCE({al}.small_image_filter, 0)))",
      fmt::arg("f", f), fmt::arg("al", al));
}

// Each excluded entry is a path relative to the album folder; a folder matches when it is the
// album path + "/" + entry, or lies below it. Exact comparison: case matters.
std::string excluded_folder_match_sql(std::string_view fo, std::string_view al) {
  return fmt::format(
      "EXISTS (SELECT 1 FROM json_each({al}.excluded_folders) excluded "
      "WHERE {fo}.path = rtrim({al}.path, '/') || '/' || excluded.value "
      "OR substr({fo}.path, 1, length(rtrim({al}.path, '/') || '/' || excluded.value || '/')) "
      "= rtrim({al}.path, '/') || '/' || excluded.value || '/')",
      fmt::arg("fo", fo), fmt::arg("al", al));
}

std::string excluded_folder_ids_sql() {
  return fmt::format(
      "SELECT excluded_folder.id FROM afolders excluded_folder JOIN albums excluded_album "
      "ON excluded_album.id = excluded_folder.album_id "
      "WHERE excluded_album.excluded_folders != '[]' AND {}",
      excluded_folder_match_sql("excluded_folder", "excluded_album"));
}

namespace {

// File `f` does not lie in a folder that its album excludes. Not correlated: SQLite lists the
// excluded folders once per statement.
std::string not_in_excluded_folder_sql(std::string_view f) {
  return fmt::format("{}.folder_id NOT IN ({})", f, excluded_folder_ids_sql());
}

}  // namespace

std::string in_album_scope_sql(std::string_view f) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM afolders scope_folder JOIN albums scope_album "
      "ON scope_album.id = scope_folder.album_id WHERE scope_folder.id = {f}.folder_id AND {filter}) "
      "AND {excluded})",
      fmt::arg("f", f), fmt::arg("filter", album_file_filter_sql(f, "scope_album")),
      fmt::arg("excluded", not_in_excluded_folder_sql(f)));
}

std::string in_joined_album_scope_sql() {
  // The folder and album rows are unique by id, so the joined album is the one row the EXISTS
  // form would find; a file without one has NULLs there and fails the first test.
  return fmt::format("(c.id IS NOT NULL AND {} AND {})", album_file_filter_sql("a", "c"),
                     not_in_excluded_folder_sql("a"));
}

std::string and_in_album_scope_sql() { return " AND " + in_album_scope_sql("a"); }

void push_album_scope_condition(std::vector<std::string>& conditions) {
  conditions.push_back(in_album_scope_sql("a"));
}

std::string album_visible_sql(std::string_view fo, std::string_view al) {
  return fmt::format("({}.id IS NOT NULL AND {} AND NOT ({}))", al, album_file_filter_sql("a", al),
                     excluded_folder_match_sql(fo, al));
}

std::string hide_companion_videos_sql() {
  // Correlated on a.id through idx_afiles_live_photo_video_id: the same files as
  // "a.id NOT IN (SELECT primary_file.live_photo_video_id … IS NOT NULL AND …)", but a page of
  // 200 files probes the index 200 times instead of first scanning the whole file table.
  return fmt::format(
      "NOT EXISTS (SELECT 1 FROM afiles primary_file "
      "WHERE primary_file.live_photo_video_id = a.id AND {})",
      in_album_scope_sql("primary_file"));
}

std::string search_inclusion_sql() {
  return "(CASE "
         "WHEN NOT EXISTS (SELECT 1 FROM afolders WHERE is_excluded_from_search = 1) "
         "THEN 1 "
         "ELSE NOT EXISTS ("
         "SELECT 1 FROM afolders xf "
         "WHERE xf.is_excluded_from_search = 1 "
         "AND xf.album_id = b.album_id "
         "AND (b.path = xf.path OR substr(b.path, 1, length(xf.path) + 1) = xf.path || '/')"
         ") "
         "END)";
}

std::string folder_subtree_prefix(std::string_view folder_path) {
  std::string p(folder_path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  p += '/';
  return p;
}

std::string starts_with_sql(std::string_view column, std::string_view param) {
  return fmt::format("substr({0}, 1, length({1})) = {1}", column, param);
}

std::string folder_at_path_sql(std::string_view album_param, std::string_view path_param) {
  return fmt::format("+album_id = {} AND path = {}", album_param, path_param);
}

}  // namespace vyx::db
