// The commands that import chosen files and one file: the library check, units of companions
// under one name, progress after each unit, failures listed per file, and the pairing after.
#include <gtest/gtest.h>

#include "import_fixture.hpp"
#include "t_config/config_store.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using testing_imports::ImportFixture;
using testing_imports::kLiveX;

class ImportCommands : public ImportFixture {
 protected:
  cmds::Answer import(const std::vector<fs::path>& paths, bool group_raw = false, std::string library = "") {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    if (library.empty()) library = *config::load_current_library_id();
    return call("import_files", {{"libraryId", library}, {"filePaths", texts}, {"folderId", folder_id_},
                                 {"folderPath", root_.string()}, {"groupRawJpegPairs", group_raw},
                                 {"onProgress", "__CHANNEL__:7"}});
  }
  std::string progress() {
    std::string out;
    for (const auto& m : transport_.recorded().channel_messages()) out += (out.empty() ? "" : " ") + m.text;
    return out;
  }
};

TEST_F(ImportCommands, NothingToDoAndAnotherLibrary) {
  const fs::path one = src("IMG_1.JPG");
  auto empty = import({});
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, "[]");
  EXPECT_EQ(progress(), "");
  auto foreign = import({one}, false, "another-library");
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.json, "\"Library changed\"");
  auto single = call("import_file", {{"filePath", one.string()}, {"folderId", folder_id_}, {"folderPath", root_.string()},
                                     {"libraryId", "another-library"}});
  EXPECT_EQ(single.json, "\"Library changed\"");
  EXPECT_EQ(testkit::entry_count(root_), 0u);
  EXPECT_EQ(rows(), "<null>");
  EXPECT_EQ(progress(), "");
}

TEST_F(ImportCommands, UnitsFreeNamesFailuresAndPairs) {
  testkit::write_file(root_ / "IMG_1.JPG", "already here");
  const fs::path one = src("IMG_1.JPG"), text = src("notes.txt");
  const fs::path still = src("live/IMG_2.HEIC", kLiveX), movie = src("live/IMG_2.MOV", kLiveX);
  auto answer = import({one, text, still, movie, one, one});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, json::Value::array({json::Value::array({text.string(), "Unsupported file type: " + text.string()})}).dump());
  EXPECT_EQ(progress(), "1 2 4 5 6");
  EXPECT_EQ(rows(), "IMG_1(1).JPG IMG_1(2).JPG IMG_1(3).JPG IMG_2.HEIC:live_photo:IMG_2.MOV IMG_2.MOV");
  EXPECT_TRUE(fs::exists(one) && fs::exists(still) && fs::exists(movie));
}

// When the pairing after the copies fails, the pairs go again with their sidecars and rows and
// their sources are reported with the pairing's message; the lone files stay imported.
TEST_F(ImportCommands, AFailedPairingTakesThePairsBackAndKeepsTheLoneFiles) {
  const fs::path one = src("IMG_1.JPG");
  const fs::path still = src("live/IMG_2.HEIC", kLiveX), movie = src("live/IMG_2.MOV", kLiveX);
  src("live/IMG_2.xmp", "<two/>");
  const auto source_before = source_tree();
  exec("CREATE TRIGGER import_pairing_fail BEFORE UPDATE OF live_photo_video_id ON afiles "
       "BEGIN SELECT RAISE(ABORT, 'pairing refused'); END");
  auto answer = import({one, still, movie});
  exec("DROP TRIGGER import_pairing_fail");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, json::Value::array({json::Value::array({still.string(), "pairing refused"}),
                                             json::Value::array({movie.string(), "pairing refused"})})
                             .dump());
  EXPECT_EQ(progress(), "1 3");
  EXPECT_EQ(rows(), "IMG_1.JPG");
  EXPECT_EQ(album_tree(), (std::map<std::string, std::string>{{"IMG_1.JPG", "bytes of IMG_1.JPG"}}));
  EXPECT_EQ(source_tree(), source_before);
}

TEST_F(ImportCommands, RawJpegUnitsFollowTheGroupingFlag) {
  for (bool group : {true, false}) {
    const std::string dir = group ? "grouped" : "single";
    const fs::path raw = src(dir + "/DSC_1.NEF"), jpeg = src(dir + "/DSC_1.JPG");
    auto answer = import({raw, jpeg}, group);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "[]");
  }
  // The grouped pair went in as one unit (count 2 at once), the others one by one; the folder's
  // RAW+JPEG pairing then pairs whatever stands side by side under the setting.
  EXPECT_EQ(progress(), "2 1 2");
  EXPECT_EQ(rows(), "DSC_1(1).JPG DSC_1(1).NEF:raw_jpeg_pair:DSC_1(1).JPG DSC_1.JPG DSC_1.NEF:raw_jpeg_pair:DSC_1.JPG");
}

TEST_F(ImportCommands, QuickPairingAboveThirtyTwoPaths) {
  std::size_t seen = 0;
  for (std::size_t count : {32u, 33u}) {
    const std::string dir = "n" + std::to_string(count);
    std::vector<fs::path> paths = {src(dir + "/IMG_9.JPG"), src(dir + "/IMG_9.MOV", kLiveX)};  // the still has no id
    for (std::size_t i = paths.size(); i < count; ++i) paths.push_back(src(dir + "/fill_" + std::to_string(i) + ".png"));
    fs::create_directories(root_ / dir);
    auto folder = db::insert_folder(album_, (root_ / dir).string());
    ASSERT_TRUE(folder);
    folder_id_ = *folder->id;
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    auto answer = call("import_files", {{"libraryId", *config::load_current_library_id()}, {"filePaths", texts},
                                        {"folderId", folder_id_}, {"folderPath", (root_ / dir).string()},
                                        {"groupRawJpegPairs", false}, {"onProgress", "__CHANNEL__:7"}});
    ASSERT_TRUE(answer.ok) << answer.json;
    // One message per unit: the still and its video are one unit only above 32 paths, where a
    // name match suffices; at 32 the still's missing identifier keeps them apart.
    const auto messages = transport_.recorded().channel_messages();
    ASSERT_GT(messages.size(), seen);
    EXPECT_EQ(messages[seen].text, count == 32 ? "1" : "2") << count;
    EXPECT_EQ(messages.back().text, std::to_string(count));
    seen = messages.size();
    exec("DELETE FROM afiles");
  }
}

TEST_F(ImportCommands, OneFileWithoutALibraryId) {
  const fs::path one = src("IMG_1.JPG");
  src("IMG_1.JPG.xmp", "<x/>");
  auto answer = call("import_file", {{"filePath", one.string()}, {"folderId", folder_id_}, {"folderPath", root_.string()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.value()["name"], "IMG_1.JPG");
  EXPECT_EQ(testkit::read_file(root_ / "IMG_1.JPG.xmp"), "<x/>");
  auto again = call("import_file", {{"filePath", (source_ / "gone.JPG").string()}, {"folderId", folder_id_},
                                    {"folderPath", root_.string()}});
  EXPECT_EQ(again.json, "\"No such file or directory (os error 2)\"");
}

}  // namespace
}  // namespace vyx
