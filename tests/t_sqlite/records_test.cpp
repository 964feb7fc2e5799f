#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "db_env.hpp"
#include "fixtures.hpp"
#include "t_sqlite/file_columns.hpp"
#include "t_sqlite/records.hpp"
#include "t_utils/accessibility_cache.hpp"

namespace vyx::db {
namespace {

using test::DbEnv;

std::string golden(const std::string& name, const std::string& actual) {
  std::string path = testkit::source_path("tests/t_sqlite/golden/" + name).string();
  if (std::getenv("VYX_UPDATE_GOLDEN")) testkit::write_file(path, actual);
  return testkit::read_file(path);
}

Result<std::vector<AFile>> files_where(const std::string& where) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare(afile_select_sql() + " WHERE " + where + " ORDER BY a.id"));
  return collect_files(st);
}

TEST(Records, AFileJsonHas66KeysInOrderWithNulls) {
  DbEnv env;
  test::load_fixture_library();
  auto& cache = utils::album_access_cache();
  ASSERT_TRUE(cache.store_refresh({2}, cache.album_access_generation()));
  auto files = files_where("a.id IN (1, 2, 7)");
  cache.store_refresh({}, cache.album_access_generation());
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 3u);
  auto live = json::write((*files)[0]);
  EXPECT_EQ(live.size(), 66u);
  std::string text = live.dump(1) + "\n" + json::dump((*files)[1]) + "\n" + json::dump((*files)[2]) + "\n";
  EXPECT_EQ(text, golden("afile_rows.json", text));
  // The still of the Live Photo carries its partner; the video has none.
  EXPECT_EQ((*files)[0].companion_size, 3000000);
  EXPECT_EQ((*files)[0].live_photo_video_path, "/home/u/Photos/2024/IMG_0001.MOV");
  EXPECT_EQ((*files)[1].companion_size, 0);
  EXPECT_EQ((*files)[1].has_thumbnail, std::nullopt);   // null, never false
  EXPECT_EQ((*files)[1].has_embedding, false);
  EXPECT_FALSE((*files)[2].album_accessible);            // from the accessibility cache
  EXPECT_TRUE((*files)[2].album_visible);                // from the SQL condition
}

// The answer text of a page is written straight from its rows; it is the tree writer's text byte
// for byte for rows that hold every kind of field: nulls, empty strings, strings that need
// escapes or are not ASCII, numbers at their widest, doubles of every form.
TEST(Records, AFileTextMatchesTreeWriter) {
  AFile empty;
  AFile full;
  full.id = std::numeric_limits<std::int64_t>::max();
  full.folder_id = std::numeric_limits<std::int64_t>::min();
  full.name = "IMG \"quoted\" \\ back\tslash\n.jpg";
  full.name_pinyin = "";
  full.size = -1;
  full.companion_size = 9007199254740993;
  full.file_type = 3;
  full.format_label = "中文 — ünïcode 😀";
  full.created_at = 0;
  full.modified_at = -86400;
  full.inode = std::numeric_limits<std::int64_t>::min();
  full.taken_date = 1700000000;
  full.width = std::numeric_limits<std::uint32_t>::max();
  full.height = 0;
  full.bit_depth = std::numeric_limits<std::uint16_t>::max();
  full.is_favorite = false;
  full.rating = std::numeric_limits<std::int32_t>::min();
  full.culling_flag = -1;
  full.rotate = std::numeric_limits<std::int32_t>::max();
  full.comments = std::string("\x01\x1f\x7f\b\f\r", 6) + std::string(5000, 'c');
  full.has_tags = true;
  full.e_make = "";
  full.e_exposure_time = "1/250";
  full.e_orientation = 8;
  full.gps_latitude = -0.0;
  full.gps_longitude = 1e-5;
  full.gps_altitude = std::nan("");
  full.geo_name = "Zürich";
  full.file_path = "/home/u/Photos/2024/\xe2\x80\xa8line.jpg";
  full.album_accessible = false;
  full.album_visible = true;
  full.cloud_only = true;
  full.metadata_pending = true;
  AFile doubles = full;
  doubles.gps_latitude = 51.50735;
  doubles.gps_longitude = -179.99999999999997;
  doubles.gps_altitude = 1e21;
  doubles.comments = std::string(12000, '\x01');  // escapes too long for one record's room
  const std::vector<AFile> rows = {empty, full, doubles};
  static_assert(json::detail::flat_record<AFile>());
  for (const AFile& f : rows) EXPECT_EQ(json::dump(f), json::write(f).dump());
  EXPECT_EQ(json::dump(rows), json::write(rows).dump());
  AFile bad = full;
  bad.live_photo_video_path = "/broken/\xff.mov";
  EXPECT_THROW((void)json::write(bad).dump(), nlohmann::json::type_error);
  EXPECT_THROW((void)json::dump(std::vector<AFile>{full, bad}), nlohmann::json::type_error);
}

// The select list and the row mapper come from one column table: the statement has exactly the
// columns the mapper reads, and each result column is the one the record expects there.
TEST(Records, FileSelectListAndMapperAgree) {
  DbEnv env;
  test::load_fixture_library();
  auto c = open_pooled_connection();
  ASSERT_TRUE(c) << c.error();
  auto st = (*c)->prepare(afile_select_sql());
  ASSERT_TRUE(st) << st.error();
  const int columns = sqlite3_column_count(st->get());
  ASSERT_EQ(static_cast<std::size_t>(columns), afile_column_count());
  const std::vector<std::pair<int, std::string>> names = {
      {0, "id"},         {2, "name"},           {4, "size"},          {49, "path"},
      {50, "album_id"},  {52, "has_thumbnail"}, {58, "live_photo_video_id"},
      {59, "live_photo_video_folder"},          {60, "album_visible"}, {65, "live_photo_video_name"}};
  for (const auto& [i, name] : names) EXPECT_EQ(sqlite3_column_name(st->get(), i), name) << "column " << i;
}

// The same for the album and folder rows: each statement has the columns its mapper reads, and
// the columns the mapper treats specially sit where it reads them.
TEST(Records, AlbumAndFolderSelectListsAndMappersAgree) {
  DbEnv env;
  test::load_fixture_library();
  auto c = open_pooled_connection();
  ASSERT_TRUE(c) << c.error();
  struct Case {
    std::string sql;
    std::size_t count;
    std::vector<std::pair<int, std::string>> names;
  };
  const Case cases[] = {
      {album_select_sql() + " FROM albums", album_column_count(),
       {{0, "id"}, {2, "path"}, {8, "indexed"}, {15, "merged_size"}, {18, "small_image_filter"},
        {19, "excluded_folders"}}},
      {folder_select_sql() + " FROM afolders", folder_column_count(),
       {{0, "id"}, {1, "album_id"}, {3, "path"}, {7, "is_excluded_from_search"}, {8, "has_subfolders"}}},
  };
  for (const auto& k : cases) {
    auto st = (*c)->prepare(k.sql);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(static_cast<std::size_t>(sqlite3_column_count(st->get())), k.count) << k.sql;
    for (const auto& [i, name] : k.names) EXPECT_EQ(sqlite3_column_name(st->get(), i), name) << k.sql;
  }
  // A statement with one column fewer than the mapper reads fails the read, never shifts it.
  auto shorter = (*c)->prepare("SELECT id, album_id, name, path, created_at, modified_at, is_favorite, 0 FROM afolders");
  ASSERT_TRUE(shorter);
  EXPECT_FALSE(sqlite::collect<AFolder>(*shorter, AFolder::from_row));
}

// Lists of files and albums take their albums' accessibility from the process cache.
TEST(Records, ListsTakeAlbumAccessibilityFromTheCache) {
  DbEnv env;
  test::load_fixture_library();
  auto& cache = utils::album_access_cache();
  ASSERT_TRUE(cache.store_refresh({2}, cache.album_access_generation()));
  auto c = open_pooled_connection();
  ASSERT_TRUE(c);
  auto st = (*c)->prepare(album_select_sql() + " FROM albums ORDER BY id");
  ASSERT_TRUE(st);
  auto albums = sqlite::collect<Album>(*st, Album::from_row);
  ASSERT_TRUE(albums) << albums.error();
  ASSERT_GE(albums->size(), 2u);
  utils::apply_cached_album_accessibility_to_all(*albums);
  auto single = (*albums)[1];
  single.is_accessible = true;
  utils::apply_cached_album_accessibility(single);
  auto files = files_where("a.id IN (1, 7)");
  cache.store_refresh({}, cache.album_access_generation());
  EXPECT_TRUE((*albums)[0].is_accessible);
  EXPECT_FALSE((*albums)[1].is_accessible);
  EXPECT_FALSE(single.is_accessible);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE((*files)[0].album_accessible);
  EXPECT_FALSE((*files)[1].album_accessible);
}

TEST(Records, AFileVisibilityFollowsTheAlbumFilters) {
  DbEnv env;
  test::load_fixture_library();
  auto files = files_where("a.id IN (5, 6, 9)");
  ASSERT_TRUE(files) << files.error();
  EXPECT_FALSE((*files)[0].album_visible);  // in the excluded folder Private
  EXPECT_TRUE((*files)[1].album_visible);   // Private2 merely starts alike
  EXPECT_TRUE((*files)[2].album_visible);
}

TEST(Records, ListFailsAsAWholeAtAnUnreadableRow) {
  DbEnv env;
  test::load_fixture_library();
  {
    auto c = open_pooled_connection();
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE afiles SET rating = 5000000000 WHERE id = 3"));
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE afiles SET bit_depth = 70000 WHERE id = 9"));
  }
  auto files = files_where("a.id IN (1, 2, 3, 4)");
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().find("out of range"), std::string::npos) << files.error();
  EXPECT_FALSE(files_where("a.id = 9"));
}

TEST(Records, AlbumAndFolderRowsAndTheirJson) {
  DbEnv env;
  test::load_fixture_library();
  auto c = open_pooled_connection();
  ASSERT_TRUE(c);
  ASSERT_TRUE(sqlite::execute(**c, "UPDATE albums SET excluded_folders = 'not json' WHERE id = 2"));
  auto st = (*c)->prepare(album_select_sql() + " FROM albums ORDER BY id");
  ASSERT_TRUE(st);
  auto albums = sqlite::collect<Album>(*st, Album::from_row);
  ASSERT_TRUE(albums) << albums.error();
  EXPECT_EQ((*albums)[0].excluded_folders, std::vector<std::string>{"Private"});
  EXPECT_TRUE((*albums)[1].excluded_folders.empty());
  auto fst = (*c)->prepare(folder_select_sql() + " FROM afolders WHERE id IN (1, 3) ORDER BY id");
  auto folders = sqlite::collect<AFolder>(*fst, AFolder::from_row);
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ((*folders)[1].is_excluded_from_search, false);  // NULL coalesced to 0
  std::string text = json::dump((*albums)[0]) + "\n" + json::dump((*folders)[1]) + "\n" +
                     json::dump(ATag{3, "Paris", 1, 2, "Travel|Europe|Paris", std::nullopt}) + "\n" +
                     json::dump(ACollection{1, "Holiday", 0, 1, 2, 3}) + "\n" +
                     json::dump(ATimeLine{2024, 5, std::nullopt, 7}) + "\n" +
                     json::dump(ATagSelectionCount{3, 2}) + json::dump(ACollectionSelectionCount{1, 4}) +
                     json::dump(std::vector<ATakenDate>{{"2024-05-01", 3}}) + "\n";
  EXPECT_EQ(text, golden("records.json", text));
}

}  // namespace
}  // namespace vyx::db
