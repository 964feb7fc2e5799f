// One folder sync that finds 5,000 new files: their thumbnails are made at most four at a
// time, the blocking pool grows by a few threads only, and an album edit meanwhile answers at
// once. Run with the label "slow" (VYX_SLOW_TESTS=1).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/runtime.hpp"
#include "index_job_fixture.hpp"
#include "t_cmds/indexing/install.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderSyncSlow : public testing_indexing::IndexJobFixture {
 protected:
  void SetUp() override {
    IndexJobFixture::SetUp();
    indexing::install_indexing(indexing_, [](std::string_view, std::string) {});
  }
  cmds::Answer mtime_sync(std::int64_t folder_id) {
    return call("sync_album_folder_mtimes",
                {{"albumId", album_}, {"folderId", folder_id}, {"folderPath", root_.string()}, {"groupRawJpegPairs", false}});
  }
};

TEST_F(FolderSyncSlow, FiveThousandNewFilesDecodeFourAtATime) {
  if (!std::getenv("VYX_SLOW_TESTS")) GTEST_SKIP() << "slow: set VYX_SLOW_TESTS=1";
  put("first.jpg");
  album_ = add_album(root_);
  ASSERT_TRUE(index(album_).ok);
  finished();
  const std::int64_t folder = scalar("SELECT id FROM afolders WHERE path = ?1", root_.string());
  ASSERT_TRUE(mtime_sync(folder).ok);

  // Thumbnail work that takes a little time and counts how many run at once.
  std::atomic<int> active{0}, most{0}, made{0};
  indexing::ThumbnailServices services;
  services.thumbnail_invalidation_blocking = [&](const indexing::SyncThumbnailWork& work, const rt::Permit&) {
    if (!fs::path(work.path).filename().string().starts_with("n")) return false;  // first.jpg, again
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(1ms);
    --active;
    ++made;
    return true;
  };
  indexing_->thumbnails = indexing::ThumbnailServices(services).completed();

  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) put("n" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
  testkit::set_mtime(root_, 2'000'000'000);

  const std::size_t threads_before = rt::shared().blocking_threads();
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most_threads{threads_before};
  // A jthread: a failed assertion leaves the test with the sampler stopped and joined.
  std::jthread sampler([&](std::stop_token stop) {
    while (sampling && !stop.stop_requested()) {
      most_threads = std::max(most_threads.load(), rt::shared().blocking_threads());
      std::this_thread::sleep_for(2ms);
    }
  });

  // 5,000 upserts take a while on a loaded machine.
  auto synced = transport_.invoke("sync_album_folder_mtimes", {{"albumId", album_}, {"folderId", folder},
                                                               {"folderPath", root_.string()}, {"groupRawJpegPairs", false}})
                    .wait(240s);
  ASSERT_TRUE(synced.ok) << synced.json;
  EXPECT_EQ(synced.value()["new_file_count"], kFiles);

  // While the thumbnails are being made, an edit of the album answers at once.
  const auto edit_start = std::chrono::steady_clock::now();
  auto edited = call("edit_album", {{"id", album_}, {"name", "Renamed"}, {"description", ""}, {"fileTypes", 7},
                                    {"smallImageFilter", 0}, {"excludedFolders", json::Value::array()}});
  const auto edit_time = std::chrono::steady_clock::now() - edit_start;
  EXPECT_TRUE(edited.ok) << edited.json;
  EXPECT_LT(edit_time, 1s);
  EXPECT_LT(made.load(), kFiles) << "the edit was not measured while thumbnails were being made";

  const auto until = std::chrono::steady_clock::now() + 120s;
  while (made < kFiles && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  sampling = false;
  sampler.join();
  EXPECT_EQ(made.load(), kFiles);
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 1);
  // Four thumbnail permits and the short embedding step after each (started once the permit is
  // back), with room for a loaded machine; 5,000 unbounded jobs would take hundreds.
  EXPECT_LE(most_threads.load(), threads_before + 16) << "blocking threads before: " << threads_before;
}

}  // namespace
}  // namespace vyx
