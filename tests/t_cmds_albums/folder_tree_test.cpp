// The folder pane's tree: sort orders, what is left out of it, one level versus the whole tree,
// the stored has-subfolders flags and when they are trusted, and the batched cache reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "library_fixture.hpp"
#include "t_cmds/albums/folder_tree.hpp"
#include "t_sqlite/folder_state.hpp"
#include "t_sqlite/records.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using albums::FileNode;

// Builds small folder trees on disk, fetches them and compares names, flags and order with what
// the disk and the stored folder rows should give. A one-level fetch may take a subfolder flag
// from the database, while a recursive one looks at the disk, so several tests run both on the
// same folders. Sorting, the choice of the containing album and the batched reads are also called
// directly, without the command in between.
std::vector<std::string> names_of(const json::Value& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n["name"].get<std::string>());
  return out;
}

std::vector<std::string> names_of(const std::vector<FileNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

// The pointer refers into the node passed in and is valid only as long as that node lives. A name
// that is not there gives nullptr.
const json::Value* child(const json::Value& node, const std::string& name) {
  for (const auto& c : node["children"])
    if (c["name"] == name) return &c;
  return nullptr;
}

class FolderTree : public testing_albums::LibraryFixture {
 protected:
  // A refused fetch is recorded as a failure and gives a null value, so the calling test goes on
  // with no children to compare.
  json::Value fetch(const fs::path& path, bool recursive, std::int64_t sort = 0) {
    auto a = call("fetch_folder", {{"path", path.string()}, {"isRecursive", recursive}, {"sort", sort}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? a.value() : json::Value();
  }
  void mkdirs(std::initializer_list<const char*> rels) {
    for (const char* rel : rels) fs::create_directories(root_ / rel);
  }
};

TEST_F(FolderTree, LevelsSortByPinyinNameOrByTime) {
  mkdirs({"banana", "Apple", "cherry", "北京", "中国", "img10", "img9"});
  // Times chosen to disagree with the name order.
  const std::vector<std::pair<const char*, std::int64_t>> times = {
      {"banana", 500}, {"Apple", 700}, {"cherry", 100}, {"北京", 300}, {"中国", 600}, {"img10", 200}, {"img9", 400}};
  for (const auto& [name, t] : times) testkit::set_mtime(root_ / name, t);

  // Chinese names are placed by their pinyin: 北京 (beijing) falls between "banana" and "cherry",
  // and 中国 (zhongguo) comes last. Digits compare as numbers, so img9 stands before img10.
  const std::vector<std::string> by_name = {"Apple", "banana", "北京", "cherry", "img9", "img10", "中国"};
  const std::vector<std::string> by_time = {"cherry", "img10", "北京", "img9", "banana", "中国", "Apple"};
  auto reversed = [](std::vector<std::string> v) { return std::vector<std::string>(v.rbegin(), v.rend()); };
  // Bit by bit: 0 and 1 are by name, 2 and 3 by time, the odd one of each pair reversed. Values
  // outside 0 to 3, such as 4, 9 and -1, fall back to ascending names.
  const std::vector<std::pair<std::int64_t, std::vector<std::string>>> cases = {
      {0, by_name}, {1, reversed(by_name)}, {2, by_time}, {3, reversed(by_time)},
      {4, by_name}, {9, by_name},           {-1, by_name},
  };
  for (const auto& [sort, expected] : cases) {
    for (bool recursive : {false, true}) {
      EXPECT_EQ(names_of(fetch(root_, recursive, sort)["children"]), expected) << "sort " << sort;
    }
  }
}

TEST(FolderTreeSort, CaseTwinsKeepTheirOrderAndMissingTimesFallBack) {
  auto node = [](const char* name, std::optional<std::int64_t> created, std::optional<std::int64_t> modified) {
    return FileNode::make(std::string("/p/") + name, true, created, modified);
  };
  std::vector<FileNode> named = {node("B", {}, {}), node("a", {}, {}), node("A", {}, {}), node("b", {}, {})};
  albums::sort_file_nodes(named, 0);
  // Names that differ only in case count as equal and keep their input order, so "a" stays before
  // "A" and "B" before "b".
  EXPECT_EQ(names_of(named), (std::vector<std::string>{"a", "A", "B", "b"}));

  // Modification time first, then creation time, then 0; equal keys keep their order.
  std::vector<FileNode> timed = {node("created5", 5, {}), node("none", {}, {}), node("mod3", 100, 3),
                                 node("before1970", {}, -1), node("zero", {}, 0)};
  albums::sort_file_nodes(timed, 2);
  // The keys are -1 for before1970, 0 for none and zero, 3 for mod3, whose creation time of 100 is
  // ignored, and 5 for created5, which has no modification time.
  EXPECT_EQ(names_of(timed), (std::vector<std::string>{"before1970", "none", "zero", "mod3", "created5"}));
  albums::sort_file_nodes(timed, 3);
  // Descending order is not the ascending list turned round: none and zero share the key 0 and
  // keep their order in both.
  EXPECT_EQ(names_of(timed), (std::vector<std::string>{"created5", "mod3", "none", "zero", "before1970"}));
}

TEST_F(FolderTree, HiddenLinkedFilesAndExcludedFirstLevelFoldersAreLeftOut) {
  mkdirs({"album/RAW/x", "album/trip/RAW", "album/trip/day", "album/.cache/x", "album/empty", "album/quiet/.x",
          "outside/RAW"});
  const fs::path album = root_ / "album";
  fs::create_directory_symlink(album / "trip", album / "link");
  // "quiet" holds only a hidden folder, a link and a file, none of which is shown, so it must
  // count as having no subfolders.
  fs::create_directory_symlink(album / "trip", album / "quiet" / "link");
  testkit::write_file(album / "file.jpg", "x");
  testkit::write_file(album / "quiet" / "sub.jpg", "x");
  add_album(album, {"RAW"});

  const json::Value whole = fetch(album, true);
  EXPECT_EQ(whole["name"], "album");
  EXPECT_EQ(whole["path"], album.string());
  EXPECT_EQ(whole["has_subfolders"], true);
  EXPECT_EQ(names_of(whole["children"]), (std::vector<std::string>{"empty", "quiet", "trip"}));
  // Below the first level, a folder named like an excluded one is an ordinary folder.
  EXPECT_EQ(names_of((*child(whole, "trip"))["children"]), (std::vector<std::string>{"day", "RAW"}));
  // In a recursive tree a folder without subfolders has an empty array. In a one-level fetch the
  // children are null, meaning not loaded, and only has_subfolders tells whether there are some.
  EXPECT_EQ((*child(whole, "quiet"))["children"], json::Value::array());
  EXPECT_EQ((*child(whole, "quiet"))["has_subfolders"], false);

  const json::Value level = fetch(album, false);
  EXPECT_EQ(names_of(level["children"]), (std::vector<std::string>{"empty", "quiet", "trip"}));
  for (const auto& [name, has] : std::vector<std::pair<std::string, bool>>{
           {"empty", false}, {"quiet", false}, {"trip", true}}) {
    const json::Value& n = *child(level, name);
    EXPECT_TRUE(n["children"].is_null()) << name;
    EXPECT_EQ(n["has_subfolders"], has) << name;
    EXPECT_TRUE(n["id"].is_null());
    EXPECT_EQ(n["is_dir"], true);
    EXPECT_EQ(n["is_expanded"], false);
    EXPECT_TRUE(n["modified_at"].is_number_integer());
  }
  // Fetching a folder inside the album does not make its children first-level ones: the exclusion
  // is measured from the album's root, so trip/RAW is still shown.
  EXPECT_EQ(names_of(fetch(album / "trip", false)["children"]), (std::vector<std::string>{"day", "RAW"}));
  // Outside every album nothing is excluded.
  EXPECT_EQ(names_of(fetch(root_ / "outside", false)["children"]), (std::vector<std::string>{"RAW"}));
}

TEST_F(FolderTree, AFolderWhoseNameIsNotUtf8IsLeftOutOfTheTreeAndListedLossily) {
  // A lone 0xFF byte is never valid UTF-8. The only subfolder of "ok" has such a name, so "ok"
  // must also report that it has no subfolders.
  mkdirs({"ok", "bad\xff", "ok/sub\xff"});
  for (bool recursive : {false, true}) {
    auto a = call("fetch_folder", {{"path", root_.string()}, {"isRecursive", recursive}, {"sort", 0}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(names_of(a.value()["children"]), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(a.value()["children"][0]["has_subfolders"], false);
  }
  auto listed = call("list_album_subfolders", {{"path", root_.string()}});
  ASSERT_TRUE(listed.ok) << listed.json;
  // The plain listing keeps the folder and puts U+FFFD in place of the bad byte.
  EXPECT_EQ(listed.value(), json::Value({"bad\uFFFD", "ok"}));
}

TEST_F(FolderTree, KeysComeInTheirOrder) {
  mkdirs({"a"});
  auto a = call("fetch_folder", {{"path", root_.string()}, {"isRecursive", false}, {"sort", 0}});
  ASSERT_TRUE(a.ok) << a.json;
  // The raw answer text is searched, because comparing parsed objects would not show the order of
  // the keys. The searched pieces leave out the times, which the test cannot know.
  const std::string prefix = R"({"id":null,"name":"a","path":")" + (root_ / "a").string() + R"(","created_at":)";
  EXPECT_NE(a.json.find(prefix), std::string::npos) << a.json;
  EXPECT_NE(a.json.find(R"("is_dir":true,"is_expanded":false,"has_subfolders":false,"children":null})"),
            std::string::npos)
      << a.json;
}

TEST_F(FolderTree, StoredSubfolderFlagsAreTrustedOnlyAtTheSameModificationTime) {
  mkdirs({"album/a/sub", "album/b", "album/c/sub", "album/d"});
  const fs::path album = root_ / "album";
  // The times are set after the subfolders exist, since creating "sub" would change the time of
  // its parent again.
  for (const char* name : {"a", "b", "c", "d"}) testkit::set_mtime(album / name, 1000);
  const std::int64_t id = add_album(album);
  const std::string seed =
      "INSERT INTO afolders (album_id, name, path, modified_at, has_subfolders) VALUES (?1, ?2, ?3, ?4, ?5)";
  exec(seed, id, "a", (album / "a").string(), 1000, 0);     // wrong in truth, but trusted
  exec(seed, id, "b", (album / "b").string(), 1000, 1);     // trusted
  exec(seed, id, "c", (album / "c").string(), 900, 0);      // changed since: listed
  exec(seed, id, "d", (album / "d").string(), 1000, nullptr);  // unknown: listed
  const json::Value level = fetch(album, false);
  // "a" shows false against the disk, which proves that the stored flag was used. "c" has 900
  // stored but 1000 on disk, and "d" has no flag, so both are looked up on disk and give true and
  // false.
  for (const auto& [name, has] : std::vector<std::pair<std::string, bool>>{
           {"a", false}, {"b", true}, {"c", true}, {"d", false}}) {
    ASSERT_NE(child(level, name), nullptr) << name;
    EXPECT_EQ((*child(level, name))["has_subfolders"], has) << name;
  }
  // A recursive build looks at the disk itself.
  EXPECT_EQ((*child(fetch(album, true), "a"))["has_subfolders"], true);
}

TEST_F(FolderTree, UnreadableCacheIsReportedAndTheDiskIsListed) {
  mkdirs({"album/a/sub", "album/b"});
  exec("DROP TABLE afolders");
  ::testing::internal::CaptureStderr();
  const json::Value level = fetch(root_ / "album", false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to read folder subfolder-state cache: no such table: afolders"), std::string::npos) << err;
  // The failed read costs only the shortcut: the message goes to standard error and the flags come
  // from the disk.
  EXPECT_EQ((*child(level, "a"))["has_subfolders"], true);
  EXPECT_EQ((*child(level, "b"))["has_subfolders"], false);
}

TEST_F(FolderTree, MissingPathsAndFilesAreRefused) {
  testkit::write_file(root_ / "f.jpg", "x");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {root_ / "nowhere", "Path does not exist: " + (root_ / "nowhere").string()},
      {root_ / "f.jpg", "Path is not a directory: " + (root_ / "f.jpg").string()},
  };
  for (const auto& [path, message] : cases) {
    auto a = call("fetch_folder", {{"path", path.string()}, {"isRecursive", true}, {"sort", 0}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), message);
  }
}

TEST(ContainingAlbum, MostComponentsWinsAndTheLaterOfEqualRoots) {
  std::vector<db::Album> list(5);
  // "/p/trip" and "/p/trip/" have the same components, so the later one, index 2, wins. "/p/tri"
  // lies only under "/p", and "/pq" under none, because whole components are compared and not
  // leading text.
  const char* roots[] = {"/p", "/p/trip", "/p/trip/", "/p/tr", "/q/"};
  for (std::size_t i = 0; i < list.size(); ++i) list[i].path = roots[i];
  // The expected pointers refer to elements of the list, so it must not grow once they are taken.
  const std::vector<std::pair<std::string, const db::Album*>> cases = {
      {"/p/trip/day", &list[2]}, {"/p/trip", &list[2]}, {"/p/tri", &list[0]}, {"/p/tr", &list[3]},
      {"/p", &list[0]},          {"/q", &list[4]},      {"/pq", nullptr},      {"/", nullptr},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(albums::containing_album(list, path), expected) << path;
}

// For SQLITE_TRACE_STMT SQLite passes the context pointer second and the prepared statement third.
// Only statements that begin with this exact text are counted, so a change to the start of that
// query has to be repeated here.
int count_state_queries(unsigned, void* counter, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql && std::string_view(sql).starts_with("SELECT path, modified_at, has_subfolders")) ++*static_cast<int*>(counter);
  return 0;
}

TEST_F(FolderTree, SubfolderStatesAreReadInBatchesOfFiveHundred) {
  const std::int64_t id = add_album(root_);
  std::vector<std::string> paths;
  // 1200 paths make batches of 500, 500 and 200, hence three queries. Indexes 499 and 500 lie on
  // either side of the first border, and 1199 is the very last path.
  for (int i = 0; i < 1200; ++i) paths.push_back((root_ / ("f" + std::to_string(i))).string());
  const std::string seed = "INSERT INTO afolders (album_id, name, path, modified_at, has_subfolders) VALUES (?1, 'f', ?2, ?3, ?4)";
  exec(seed, id, paths[0], 10, 1);
  exec(seed, id, paths[499], nullptr, 0);
  exec(seed, id, paths[500], 12, 0);
  exec(seed, id, paths[1199], 13, 1);
  exec(seed, id, paths[700], 14, nullptr);

  auto c = connect();
  int queries = 0;
  sqlite3_trace_v2(c.get(), SQLITE_TRACE_STMT, count_state_queries, &queries);
  auto states = db::load_subfolder_states(c, paths);
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(queries, 3);
  // Five rows are seeded but four come back: the one for index 700 has no subfolder flag and is
  // left out. A missing time, as at index 499, does not drop the row.
  ASSERT_EQ(states->size(), 4u);
  EXPECT_EQ(states->at(paths[0]).modified_at, 10);
  EXPECT_TRUE(states->at(paths[0]).has_subfolders);
  EXPECT_EQ(states->at(paths[499]).modified_at, std::nullopt);
  EXPECT_FALSE(states->at(paths[500]).has_subfolders);
  EXPECT_TRUE(states->at(paths[1199]).has_subfolders);
  EXPECT_FALSE(states->contains(paths[700]));
}

}  // namespace
}  // namespace vyx
