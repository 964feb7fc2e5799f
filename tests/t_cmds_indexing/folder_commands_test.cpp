// The folder view's commands: get_folder_files (listing, recording, filters, companions, the
// stale id) and the single-folder syncs in their two modes with their fixed answers.
#include <gtest/gtest.h>

#include "index_job_fixture.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/indexing/folder_files.hpp"
#include "t_cmds/indexing/install.hpp"
#include "t_config/config_store.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderCommands : public testing_indexing::IndexJobFixture {
 protected:
  void SetUp() override {
    IndexJobFixture::SetUp();
    indexing::install_indexing(indexing_, [](std::string_view, std::string) {});
  }
  json::Value folder_files(std::int64_t file_type, std::int64_t folder_id, const fs::path& dir) {
    auto a = call("get_folder_files", {{"fileType", file_type}, {"sortType", 3}, {"sortOrder", 0},
                                       {"folderId", folder_id}, {"folderPath", dir.string()}, {"fromDbOnly", nullptr}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.value();
  }
  static std::vector<std::string> names(const json::Value& answer) {
    std::vector<std::string> out;
    for (const auto& f : answer[0]) out.push_back(f["name"].get<std::string>());
    return out;
  }
  cmds::Answer mtime_sync(const fs::path& dir, std::int64_t folder_id) {
    return call("sync_album_folder_mtimes",
                {{"albumId", album_}, {"folderId", folder_id}, {"folderPath", dir.string()}, {"groupRawJpegPairs", false}});
  }
  cmds::Answer refresh(const fs::path& dir, const std::string& library) {
    return call("refresh_album_folders",
                {{"albumId", album_}, {"folderPath", dir.string()}, {"libraryId", library}, {"groupRawJpegPairs", false}});
  }
  // The album over the files put so far, indexed; answers the current library's id.
  std::string index_root() {
    album_ = add_album(root_);
    EXPECT_TRUE(index(album_).ok);
    finished();
    return *config::load_current_library_id();
  }
  // Every picture reads as 100 x 100 but the files whose names end so.
  void unreadable(std::string suffix) {
    indexing::FileReaders readers;
    readers.read_image_dimensions = [suffix = std::move(suffix)](const std::string& path) -> Result<indexing::Dimensions> {
      if (path.ends_with(suffix)) return fail("Premature end of JPEG file");
      return indexing::Dimensions{100, 100};
    };
    indexing_->readers = readers;
  }
  std::int64_t folder_id(const fs::path& dir) { return scalar("SELECT id FROM afolders WHERE path = ?1", dir.string()); }
};

TEST_F(FolderCommands, FolderFilesListAndRecordWhatIsNew) {
  for (const char* name : {"b.jpg", "a.mov", ".hidden.jpg", "notes.txt", "sub/x.jpg"}) put(name);
  const std::int64_t root = root_folder();
  ::testing::internal::CaptureStderr();
  const json::Value first = folder_files(0, root + 100, root_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names(first), (std::vector<std::string>{"a.mov", "b.jpg"}));
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(first[2], 0);
  EXPECT_NE(err.find(fmt::format("get_folder_files: using folder id {} from DB for path {} instead of stale id {}", root,
                                 root_.string(), root + 100)),
            std::string::npos)
      << err;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 2);
  EXPECT_EQ(folder_files(0, root, root_)[1], 0);

  // Videos only: the new image is recorded all the same.
  put("c.jpg");
  const json::Value videos = folder_files(2, root, root_);
  EXPECT_EQ(names(videos), std::vector<std::string>{"a.mov"});
  EXPECT_EQ(videos[1], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = 'c.jpg'"), 1);

  // A Live Photo shows only its still.
  exec("UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = (SELECT id FROM afiles WHERE name = "
       "'a.mov') WHERE name = 'b.jpg'");
  EXPECT_EQ(names(folder_files(0, root, root_)), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  // An unknown folder answers the empty list.
  const json::Value none = folder_files(0, 0, root_ / "nowhere");
  EXPECT_TRUE(none[0].empty());
  EXPECT_EQ(none[1], 0);
}

TEST(FolderFilesSort, ByEveryKeyMissingValuesFirst) {
  auto file = [](std::int64_t id, std::string name, std::optional<std::int64_t> size, std::optional<std::int64_t> taken) {
    db::AFile f;
    f.id = id;
    f.name = std::move(name);
    f.size = size.value_or(0);
    f.taken_date = taken;
    return f;
  };
  const std::vector<db::AFile> files = {file(3, "b.jpg", 30, 200), file(1, "C.jpg", 10, std::nullopt),
                                        file(2, "a.jpg", 20, 100)};
  const std::tuple<std::int64_t, std::int64_t, std::vector<std::int64_t>> cases[] = {
      {3, 0, {2, 3, 1}}, {3, 1, {1, 3, 2}}, {4, 0, {1, 2, 3}}, {9, 1, {3, 2, 1}}, {0, 0, {1, 2, 3}}, {8, 0, {1, 2, 3}},
  };
  for (const auto& [sort, order, want] : cases) {
    auto sorted = files;
    indexing::sort_folder_files(sorted, sort, order);
    std::vector<std::int64_t> ids;
    for (const auto& f : sorted) ids.push_back(*f.id);
    EXPECT_EQ(ids, want) << sort << "/" << order;
  }
}

TEST_F(FolderCommands, SingleFolderSyncsAnswerAsTheyShould) {
  put("a.jpg");
  put("gone/x.jpg");
  album_ = add_album(root_);
  ASSERT_TRUE(index(album_).ok);
  finished();
  const std::int64_t root = folder_id(root_);
  const std::string library = *config::load_current_library_id();
  // The first sync marks the pairing version; a current folder then answers 0.
  auto settle = mtime_sync(root_, root);
  ASSERT_TRUE(settle.ok) << settle.json;
  auto current = mtime_sync(root_, root);
  ASSERT_TRUE(current.ok) << current.json;
  EXPECT_EQ(current.value()["dirty_folder_count"], 0);
  EXPECT_FALSE(current.value().contains("refresh_error"));

  // A stale id is replaced by the stored one, with a line on standard error.
  put("b.jpg");
  testkit::set_mtime(root_, 2'000'000'000);
  ::testing::internal::CaptureStderr();
  auto stale_id = mtime_sync(root_, root + 50);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stale_id.ok) << stale_id.json;
  EXPECT_EQ(stale_id.value()["new_file_count"], 1);
  EXPECT_NE(err.find("instead of stale id " + std::to_string(root + 50)), std::string::npos) << err;

  // A foreign library changes nothing.
  EXPECT_EQ(refresh(root_, "another").json, "\"Library changed\"");

  // A refresh removes a vanished subfolder with its files.
  fs::remove_all(root_ / "gone");
  auto refreshed = refresh(root_, library);
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  EXPECT_EQ(refreshed.value()["deleted_folder_count"], 1);
  EXPECT_EQ(refreshed.value()["dirty_folder_count"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = 'x.jpg'"), 0);

  // One file that cannot be recorded: the refresh answers with its error.
  unreadable("bad.jpg");
  put("bad.jpg");
  testkit::set_mtime(root_, 2'000'000'100);
  ::testing::internal::CaptureStderr();
  auto failed = refresh(root_, library);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed.ok) << failed.json;
  EXPECT_EQ(failed.value()["refresh_error"], "Failed to synchronize 1 file(s)");
  EXPECT_EQ(failed.value()["dirty_folder_count"], 1);

  // A folder gone from disk: the mtime mode answers the empty result, the refresh the error.
  fs::create_directories(root_ / "later");
  auto made = mtime_sync(root_, root);
  ASSERT_TRUE(made.ok) << made.json;
  const std::int64_t later = folder_id(root_ / "later");
  ASSERT_NE(later, -1);
  fs::remove(root_ / "later");
  auto empty = mtime_sync(root_ / "later", later);
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.value()["dirty_folder_count"], 0);
  EXPECT_FALSE(refresh(root_ / "later", library).ok);
}

TEST_F(FolderCommands, ADownloadedPlaceholderGetsAFullSync) {
  put("local.jpg");
  put("cloud.jpg", "content that was only in the cloud");
  {
    auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
    fake->mark(root_ / "cloud.jpg");
    platform::ScopedCloudPlaceholders placeholders(fake);
    album_ = add_album(root_);
    ASSERT_TRUE(index(album_).ok);
    finished();
    EXPECT_EQ(scalar("SELECT cloud_only FROM afiles WHERE name = 'cloud.jpg'"), 1);
    EXPECT_EQ(scalar("SELECT metadata_pending FROM afiles WHERE name = 'cloud.jpg'"), 1);
    ASSERT_TRUE(mtime_sync(root_, folder_id(root_)).ok);
    auto still_cloud = mtime_sync(root_, folder_id(root_));
    ASSERT_TRUE(still_cloud.ok) << still_cloud.json;
    EXPECT_EQ(still_cloud.value()["dirty_folder_count"], 0);
  }
  // Downloaded: the folder's time is unchanged, yet its pending row is read in full.
  const std::int64_t id = scalar("SELECT id FROM afiles WHERE name = 'cloud.jpg'");
  auto downloaded = mtime_sync(root_, folder_id(root_));
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  EXPECT_EQ(downloaded.value()["updated_file_count"], 1);
  EXPECT_EQ(downloaded.value()["new_file_count"], 0);
  EXPECT_EQ(downloaded.value()["dirty_folder_count"], 1);
  EXPECT_EQ(scalar("SELECT id FROM afiles WHERE name = 'cloud.jpg'"), id);
  EXPECT_EQ(scalar("SELECT cloud_only FROM afiles WHERE id = ?1", id), 0);
  EXPECT_EQ(scalar("SELECT metadata_pending FROM afiles WHERE id = ?1", id), 0);
  EXPECT_EQ(scalar("SELECT size FROM afiles WHERE id = ?1", id), 34);
}

TEST_F(FolderCommands, ARefreshStoresWhichFoldersHaveSubfolders) {
  put("a/b/c/x.jpg");
  put("a/y.jpg");
  const std::string library = index_root();
  auto flags = [&] {
    std::vector<std::int64_t> out;
    for (const fs::path& p : {root_, root_ / "a", root_ / "a/b", root_ / "a/b/c"})
      out.push_back(scalar("SELECT COALESCE(has_subfolders, -1) FROM afolders WHERE path = ?1", p.string()));
    return out;
  };
  auto refreshed = refresh(root_, library);
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  EXPECT_EQ(flags(), (std::vector<std::int64_t>{1, 1, 1, 0}));

  // The deepest folder goes: its parent, two levels below the refreshed one, has none left.
  fs::remove_all(root_ / "a/b/c");
  refreshed = refresh(root_, library);
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  EXPECT_EQ(refreshed.value()["deleted_folder_count"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = 'x.jpg'"), 0);
  EXPECT_EQ(flags(), (std::vector<std::int64_t>{1, 1, 0, -1}));

  // A new folder deep down is found and marks its parent.
  fs::create_directories(root_ / "a/b/d");
  refreshed = refresh(root_, library);
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  EXPECT_EQ(refreshed.value()["new_folder_count"], 1);
  EXPECT_EQ(flags(), (std::vector<std::int64_t>{1, 1, 1, -1}));
  EXPECT_EQ(scalar("SELECT has_subfolders FROM afolders WHERE path = ?1", (root_ / "a/b/d").string()), 0);
}

// A refresh of the album root brings the files of every folder below it up to date, and a file
// that cannot be read is reported only after the others, in whichever folder they lie.
TEST_F(FolderCommands, ARefreshSyncsTheWholeSubtreeAroundAnUnreadableFile) {
  put("a.jpg");
  put("rome/p1.jpg");
  const std::string library = index_root();
  ASSERT_TRUE(refresh(root_, library).ok);

  unreadable("truncated.jpg");
  // Files come back into folders below the root, as a restore from the trash brings them, and a
  // broken file lies in the root.
  put("truncated.jpg");
  put("rome/p2.jpg");
  put("rome/day2/p3.jpg");
  fs::remove(root_ / "a.jpg");
  testkit::set_mtime(root_, 2'000'000'000);
  testkit::set_mtime(root_ / "rome", 2'000'000'000);
  ::testing::internal::CaptureStderr();
  auto refreshed = refresh(root_, library);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  EXPECT_EQ(refreshed.value()["refresh_error"], "Failed to synchronize 1 file(s)");
  EXPECT_EQ(refreshed.value()["new_file_count"], 2);
  EXPECT_EQ(refreshed.value()["deleted_file_count"], 1);
  EXPECT_EQ(refreshed.value()["dirty_folder_count"], 1);
  EXPECT_NE(err.find("truncated.jpg"), std::string::npos) << err;
  for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"})
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = ?1", std::string(name)), 1) << name;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name IN ('a.jpg', 'truncated.jpg')"), 0);
  // The folders done keep their disk time; the root, with its file left out, does not.
  EXPECT_EQ(scalar("SELECT modified_at FROM afolders WHERE path = ?1", (root_ / "rome").string()), 2'000'000'000);
  EXPECT_NE(scalar("SELECT COALESCE(modified_at, 0) FROM afolders WHERE path = ?1", root_.string()), 2'000'000'000);

  // Once the file reads, the next refresh records it and answers no error.
  indexing_->readers = {};
  auto mended = refresh(root_, library);
  ASSERT_TRUE(mended.ok) << mended.json;
  EXPECT_FALSE(mended.value().contains("refresh_error")) << mended.json;
  EXPECT_EQ(mended.value()["new_file_count"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = 'truncated.jpg'"), 1);
}

}  // namespace
}  // namespace vyx
