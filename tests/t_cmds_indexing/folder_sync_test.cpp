// Folder synchronisation: one folder's files reconciled with the disk (renames in place by
// identity, reused inodes and hard links, placeholders, filters, removal only while the folder
// can be reached), the walk of subfolders with moves, and the background run by modification
// time with its events, its staleness and its binding to the library it started in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "index_job_fixture.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/indexing/folder_sync.hpp"
#include "t_cmds/indexing/folder_sync_result_json.hpp"
#include "t_cmds/indexing/folder_walk.hpp"
#include "t_cmds/indexing/mtime_sync.hpp"
#include "t_cmds/indexing/scan_registry.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderSync : public testing_indexing::IndexJobFixture {
 protected:
  void SetUp() override {
    IndexJobFixture::SetUp();
    utils::background_sync().set_targets({});
  }
  void TearDown() override {
    indexing::set_folder_sync_hook({});
    indexing::set_mtime_sync_hook({});
    IndexJobFixture::TearDown();
  }
  void index_all() {
    if (!album_) album_ = add_album(root_);
    ASSERT_TRUE(index(album_).ok);
    finished(++runs_);
  }
  std::int64_t folder_id(const fs::path& dir) { return scalar("SELECT id FROM afolders WHERE path = ?1", dir.string()); }
  std::int64_t row(const std::string& name) { return scalar("SELECT id FROM afiles WHERE name = ?1", name); }
  Result<indexing::FolderSyncOutcome> sync(const fs::path& dir) {
    return indexing::sync_folder(*indexing_, folder_id(dir), album_, dir.string(), 0, false);
  }
  // The counts of an outcome: new, updated, deleted, renamed, failed.
  static std::array<std::uint32_t, 5> counts(const indexing::FolderSyncOutcome& o) {
    return {o.new_file_count, o.updated_file_count, o.deleted_file_count, o.rename_count, o.failed_count};
  }
  // One background run at the current generation; the events it sent, as "name payload".
  std::vector<std::string> run_mtime_sync() {
    std::vector<std::string> sent;
    std::mutex m;
    indexing::sync_dirty_folders_by_mtime(*indexing_, utils::folder_sync_generation(), [&](std::string_view name, std::string text) {
      std::lock_guard g(m);
      sent.push_back(std::string(name) + " " + text);
    });
    return sent;
  }

  std::size_t runs_ = 0;
};

TEST_F(FolderSync, OneFolderMatchesTheDisk) {
  for (const char* name : {"a.jpg", "IMG.JPG", "keep.jpg", "gone.jpg", "clip.mov", "cloud.jpg"}) put(name, name);
  index_all();
  const std::int64_t a = row("a.jpg"), upper = row("IMG.JPG"), cloud = row("cloud.jpg");
  exec("UPDATE afiles SET rating = 4 WHERE id = ?1", a);

  fs::rename(root_ / "a.jpg", root_ / "b.jpg");
  fs::rename(root_ / "IMG.JPG", root_ / "img.jpg");
  // The new file is made first: a file made right after a delete may get the deleted one's inode.
  put("new.jpg", "fresh");
  fs::remove(root_ / "gone.jpg");
  put("keep.jpg", "keep.jpg, now longer");
  // A placeholder renamed: its row gets the new name without the content being read.
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fs::rename(root_ / "cloud.jpg", root_ / "cloud2.jpg");
  fake->mark(root_ / "cloud2.jpg");
  platform::ScopedCloudPlaceholders placeholders(fake);
  // The album no longer shows videos: the video's row stays although its file is gone.
  exec("UPDATE albums SET file_types = 5");
  fs::remove(root_ / "clip.mov");

  auto out = sync(root_);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(counts(*out), (std::array<std::uint32_t, 5>{1, 1, 1, 3, 0}));
  EXPECT_EQ(row("b.jpg"), a);
  EXPECT_EQ(scalar("SELECT rating FROM afiles WHERE id = ?1", a), 4);
  EXPECT_EQ(row("img.jpg"), upper);
  EXPECT_EQ(row("cloud2.jpg"), cloud);
  EXPECT_EQ(scalar("SELECT cloud_only FROM afiles WHERE id = ?1", cloud), 1);
  EXPECT_EQ(row("gone.jpg"), -1);
  EXPECT_NE(row("clip.mov"), -1);
  // Thumbnail jobs: none for the placeholder; invalidate only for the updated row.
  std::map<std::string, bool> jobs;
  for (const auto& job : out->thumbnail_jobs) jobs[fs::path(job.file_path).filename().string()] = job.invalidate;
  EXPECT_EQ(jobs.count("cloud2.jpg"), 0u);
  EXPECT_EQ(jobs["keep.jpg"], true);
  EXPECT_EQ(jobs.at("new.jpg"), false);
  EXPECT_EQ(jobs.at("b.jpg"), false);

  // A second sync finds nothing to do.
  auto again = sync(root_);
  ASSERT_TRUE(again);
  EXPECT_EQ(counts(*again), (std::array<std::uint32_t, 5>{0, 0, 0, 0, 0}));

  // An excluded folder answers the empty outcome without reading the disk.
  exec("UPDATE albums SET excluded_folders = '[\"skip\"]'");
  auto excluded = indexing::sync_folder(*indexing_, folder_id(root_), album_, (root_ / "skip").string(), 0, false);
  ASSERT_TRUE(excluded) << excluded.error();
  EXPECT_EQ(counts(*excluded), (std::array<std::uint32_t, 5>{0, 0, 0, 0, 0}));
}

TEST_F(FolderSync, AReusedInodeAndHardLinksKeepTheirOwnRows) {
  put("old.jpg", "old");
  put("linked.jpg", "shared bytes");
  index_all();
  const std::int64_t old = row("old.jpg");
  exec("UPDATE afiles SET rating = 5 WHERE id = ?1", old);
  // The old file is deleted and a new one takes its inode: simulated by giving the old row the
  // new file's identity and an earlier creation time.
  fs::remove(root_ / "old.jpg");
  put("new.jpg", "new");
  exec("UPDATE afiles SET inode = ?1, created_at = 1000 WHERE id = ?2", *utils::file_identity(root_ / "new.jpg"), old);
  fs::create_hard_link(root_ / "linked.jpg", root_ / "second.jpg");

  std::vector<std::int64_t> ids;
  for (int pass = 0; pass < 3; ++pass) {
    auto out = sync(root_);
    ASSERT_TRUE(out) << out.error();
    if (pass == 0) {
      EXPECT_EQ(counts(*out), (std::array<std::uint32_t, 5>{2, 0, 1, 0, 0}));
    }
    std::vector<std::int64_t> now = {row("new.jpg"), row("linked.jpg"), row("second.jpg")};
    if (pass > 0) {
      EXPECT_EQ(now, ids) << pass;
    }
    ids = now;
  }
  EXPECT_NE(ids[0], old);
  EXPECT_EQ(scalar("SELECT rating FROM afiles WHERE id = ?1", ids[0]), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE id = ?1", old), 0);
  EXPECT_NE(ids[1], ids[2]);
}

TEST_F(FolderSync, ARootGoneDuringTheSyncRemovesNoRow) {
  put("a.jpg");
  put("b.jpg");
  index_all();
  fs::remove(root_ / "a.jpg");
  const fs::path away = root_.string() + ".away";
  indexing::set_folder_sync_hook([&](const std::string&) { fs::rename(root_, away); });
  auto out = sync(root_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Folder became inaccessible during sync: " + root_.string());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 2);
}

TEST_F(FolderSync, TheWalkMovesARenamedSubfolderAndRemovesOnlyWhenAsked) {
  put("trip/day1/a.jpg");
  put("trip/b.jpg");
  put("old/c.jpg");
  fs::create_directories(root_ / ".hidden");
  fs::create_directory_symlink(root_ / "trip", root_ / "link");
  index_all();
  const std::int64_t a = row("a.jpg");
  fs::rename(root_ / "trip", root_ / "journey");
  fs::remove_all(root_ / "old");
  std::vector<indexing::FolderPathMigration> moves;
  auto walked = indexing::walk_album_folders(album_, root_.string(), false, moves);
  ASSERT_TRUE(walked) << walked.error();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].old_path, (root_ / "trip").string());
  EXPECT_EQ(moves[0].new_path, (root_ / "journey").string());
  EXPECT_EQ(walked->subfolder_paths, std::vector<std::string>{(root_ / "journey").string()});
  EXPECT_TRUE(walked->new_folders.empty());
  EXPECT_EQ(scalar("SELECT folder_id FROM afiles WHERE id = ?1", a), folder_id(root_ / "journey/day1"));
  EXPECT_NE(folder_id(root_ / "old"), -1);  // kept without the removal flag

  auto removing = indexing::walk_album_folders(album_, root_.string(), true, moves);
  ASSERT_TRUE(removing) << removing.error();
  EXPECT_EQ(removing->deleted_folder_count, 1u);
  EXPECT_EQ(folder_id(root_ / "old"), -1);
  EXPECT_EQ(row("c.jpg"), -1);

  // A folder that appears while its old path still exists is a new folder, not a move.
  fs::create_directories(root_ / "copy");
  exec("UPDATE afolders SET inode = ?1 WHERE path = ?2", *utils::file_identity(root_ / "copy"),
       (root_ / "journey").string());
  auto copied = indexing::walk_album_folders(album_, root_.string(), false, moves);
  ASSERT_TRUE(copied);
  EXPECT_EQ(moves.size(), 1u);
  ASSERT_EQ(copied->new_folders.size(), 1u);
  EXPECT_NE(folder_id(root_ / "journey"), -1);
}

TEST_F(FolderSync, TheBackgroundRunFollowsModificationTimes) {
  put("a/one.jpg");
  put("b/two.jpg");
  index_all();
  // The first run pairs every folder whose pairing is older than the current scanner.
  auto first = run_mtime_sync();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].starts_with("library-folder-sync-finished {\"dirty_folder_count\":3,")) << first[0];
  EXPECT_EQ(first[1], "library-total-refreshed null");
  EXPECT_TRUE(run_mtime_sync().empty());

  // A stored time of NULL counts as changed; a renamed folder moves and is reported once.
  exec("UPDATE afolders SET modified_at = NULL WHERE path = ?1", (root_ / "b").string());
  const std::int64_t one = row("one.jpg");
  fs::rename(root_ / "a", root_ / "a2");
  // A new subfolder is reconciled in the same run.
  put("c/new.jpg");
  // Times are stored in seconds: the root's change is made visible within the test's second.
  testkit::set_mtime(root_, 2'000'000'000);
  const auto sent = run_mtime_sync();
  ASSERT_EQ(sent.size(), 3u) << testing::PrintToString(sent);
  EXPECT_EQ(sent[0], fmt::format("album-folder-paths-migrated [{{\"albumId\":{},\"oldPath\":\"{}\",\"newPath\":\"{}\"}}]",
                                 album_, (root_ / "a").string(), (root_ / "a2").string()));
  EXPECT_TRUE(sent[1].starts_with("library-folder-sync-finished {\"dirty_folder_count\":3,\"new_folder_count\":1,"
                                  "\"new_file_count\":1,"))
      << sent[1];
  EXPECT_EQ(sent[1].find("refresh_error"), std::string::npos);
  EXPECT_EQ(row("one.jpg"), one);
  EXPECT_NE(row("new.jpg"), -1);

  // A newer run, or a scan of the album, makes the run stop and send nothing.
  put("b/three.jpg");
  exec("UPDATE afolders SET modified_at = NULL");
  indexing::set_mtime_sync_hook([](const std::string&) { utils::start_folder_mtime_sync(); });
  EXPECT_TRUE(run_mtime_sync().empty());
  indexing::set_mtime_sync_hook({});
  {
    auto scan = utils::register_album_scan_guarded(utils::album_registries(), album_);
    ASSERT_TRUE(scan);
    EXPECT_TRUE(run_mtime_sync().empty());
  }
  EXPECT_EQ(row("three.jpg"), -1);
  EXPECT_FALSE(run_mtime_sync().empty());
  EXPECT_NE(row("three.jpg"), -1);
}

TEST_F(FolderSync, ASwitchDuringTheRunWritesIntoNeitherLibrary) {
  put("a/one.jpg");
  put("b/two.jpg");
  index_all();
  run_mtime_sync();
  const std::string library_a = *config::load_current_library_id();
  const std::string library_b = switch_to_new_library("B");
  const std::string db_b = *db::current_db_path();
  ASSERT_EQ(add_album(root_ / "a"), 1);
  ASSERT_TRUE(call("switch_library", {{"id", library_a}}).ok);
  auto count_b = [&] {
    return read_value(db_b, "SELECT (SELECT COUNT(*) FROM afiles) || '/' || (SELECT COUNT(*) FROM afolders)");
  };
  const std::string before = count_b();

  put("a/new1.jpg");
  put("b/new2.jpg");
  exec("UPDATE afolders SET modified_at = NULL");
  bool switched = false;
  indexing::set_mtime_sync_hook([&](const std::string&) {
    if (std::exchange(switched, true)) {
      // The second folder: the switch lands between two folders, before the new library's
      // sync raises the generation.
      auto done = lifecycle::switch_library_blocking(library_b);
      EXPECT_TRUE(done) << done.error();
    }
  });
  EXPECT_TRUE(run_mtime_sync().empty());
  EXPECT_EQ(count_b(), before);
}

TEST(FolderSyncResult, JsonLeavesOutAnAbsentRefreshError) {
  indexing::FolderMtimeSyncResult r;
  r.new_file_count = 2;
  EXPECT_EQ(json::write(r).dump(),
            "{\"dirty_folder_count\":0,\"new_folder_count\":0,\"new_file_count\":2,\"updated_file_count\":0,"
            "\"deleted_file_count\":0,\"rename_count\":0,\"deleted_folder_count\":0,\"folder_path_migrations\":[]}");
  r.refresh_error = "Failed to synchronize 1 file(s)";
  EXPECT_NE(json::write(r).dump().find(",\"refresh_error\":\"Failed to synchronize 1 file(s)\"}"), std::string::npos);
  EXPECT_EQ(indexing::album_scan_busy_error(true).error(), "Album scan or removal is already in progress.");
  EXPECT_EQ(indexing::album_scan_busy_error(false)->dirty_folder_count, 0u);
}

}  // namespace
}  // namespace vyx
