/*
 * Refreshes one photo and its thumbnail against a real database and disk, with the metadata work
 * replaced by counting fakes. The fixture stores a row that agrees with the file, and each test
 * then disturbs one thing, such as the size, the sidecar, the album's availability or the metadata
 * result. The outcome, the database columns and the counters together show which work ran and
 * which was skipped.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/blake3.hpp"
#include "platform/cloud.hpp"
#include "t_cache_storage/file_refresh.hpp"
#include "t_cache_storage/metadata_seams.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_image/encode.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_info.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "thumb_fixture.hpp"

namespace vyx::cache {
namespace {

namespace fs = std::filesystem;

class FileRefresh : public test::ThumbLibrary {
 protected:
  void SetUp() override {
    ThumbLibrary::SetUp();
    // Remembered failures are shared by the tests in this process, so one left by an earlier test
    // could answer in place of a real run.
    reset_thumbnail_failures();
    album_ = add_album(photos_);
    image::Image p(image::Layout::rgb8, 900, 600);
    // The cast wraps the value at 256, so byte 85 is 255 and byte 86 is 2, which gives a repeating
    // pattern instead of a flat picture.
    for (std::size_t i = 0; i < p.bytes().size(); ++i) p.bytes()[i] = static_cast<std::uint8_t>(i * 3);
    path_ = photos_ / "r.jpg";
    write(path_, *image::encode_jpeg(p));
    // Must equal the modified_at stored below, in seconds, or the file would look edited in every
    // test. The last_scan_time column holds the same moment in milliseconds.
    testkit::set_mtime(path_, 1700000000);
    id_ = add_file(album_, path_, 1);
    // A row as a scan leaves it: size and time from the disk, scanned, metadata read.
    exec("UPDATE afiles SET size = ?1, modified_at = 1700000000, last_scan_time = 1700000000000 WHERE id = ?2",
         static_cast<std::int64_t>(fs::file_size(path_)), id_);
    exec("INSERT OR REPLACE INTO axmp_imports (file_id, fingerprint) VALUES (?1, ?2)", id_,
         "embedded-v11:abc:" + blake3_hex(std::string_view()));
    // Stands in for reading metadata. The run is counted before the error is checked, so failed
    // runs count too, and a failure returns before the row is written, leaving its pending mark as
    // it was.
    meta_.refresh_file_metadata = [this](std::int64_t id, const std::string&, UnixMillis scan) -> Result<db::MetadataRefresh> {
      ++metadata_runs_;
      if (metadata_error_) return fail("cannot read metadata");
      exec("UPDATE afiles SET size = ?1, metadata_pending = 0, last_scan_time = ?2 WHERE id = ?3",
           static_cast<std::int64_t>(fs::file_size(path_)), scan.count(), id);
      return db::MetadataRefresh{**db::load_file(id), std::nullopt};
    };
    // Reads sidecar_ through this when called, so it does not matter that the path is only
    // assigned at the end of SetUp.
    meta_.resolve_xmp_sidecar = [this](const std::string&) -> std::optional<std::string> {
      if (!fs::exists(sidecar_)) return std::nullopt;
      return sidecar_.string();
    };
    meta_.refresh_xmp_import = [this](std::int64_t, const std::string&) {
      ++imports_;
      return ok();
    };
    meta_ = std::move(meta_).completed();
    // The environment gets its own constant copy, so later changes to meta_ would not reach it.
    // The counters and metadata_error_ still work because the lambdas hold a pointer to the
    // fixture.
    env_.metadata = std::make_shared<const MetadataSeams>(meta_);
    sidecar_ = photos_ / "r.xmp";
  }
  void TearDown() override {
    ThumbLibrary::TearDown();
  }
  // For refreshes that should succeed: an error is recorded as a test failure and an empty outcome
  // returned. Tests that expect an error call the function directly.
  RefreshOutcome refresh(bool force = false) {
    auto r = refresh_file_and_thumbnail(env_, id_, 512, std::nullopt, force);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : RefreshOutcome{};
  }
  MetadataSeams meta_;
  ThumbnailEnv env_;
  std::int64_t album_ = 0, id_ = 0;
  fs::path path_, sidecar_;
  std::atomic<int> metadata_runs_{0}, imports_{0};
  bool metadata_error_ = false;
};

TEST_F(FileRefresh, AnUnchangedFileWithACurrentThumbnailChangesNothing) {
  // The fixture starts without a thumbnail, so this run has to make one. Only the second refresh
  // is the unchanged case.
  auto first = refresh();
  EXPECT_FALSE(first.thumbnail_error) << *first.thumbnail_error;
  EXPECT_EQ(first.file.has_thumbnail, true) << "the missing thumbnail was made";
  auto row_id = scalar("SELECT id FROM athumbs WHERE file_id = ?1", id_);
  auto second = refresh();
  EXPECT_EQ(second.size_delta, 0);
  EXPECT_FALSE(second.skipped);
  EXPECT_EQ(scalar("SELECT id FROM athumbs WHERE file_id = ?1", id_), row_id);
  EXPECT_EQ(metadata_runs_.load(), 0);
  EXPECT_EQ(imports_.load(), 0);
}

TEST_F(FileRefresh, OfflineAlbumsAreSkipped) {
  utils::album_access_cache().store_refresh({album_}, utils::album_access_generation());
  auto out = refresh();
  // Cleared straight after the refresh, because the access cache is shared and the album would
  // otherwise stay offline for later tests.
  utils::album_access_cache().store_refresh({}, utils::album_access_generation());
  EXPECT_TRUE(out.skipped);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs"), 0);
}

TEST_F(FileRefresh, AnOnlineOnlyFileWhoseSizeChangedIsMarkedWithoutThumbnailWork) {
  // The new text is 20 bytes long and its time is 500 seconds later. Both values must reach the
  // row even though the content is not processed.
  testkit::write_file(path_, "now a different size");
  testkit::set_mtime(path_, 1700000500);
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(path_);
  // The fake applies only while this object lives, so it has to be in place before the refresh and
  // last until it is done.
  platform::ScopedCloudPlaceholders scoped(fake);
  auto out = refresh();
  EXPECT_TRUE(out.skipped);
  EXPECT_EQ(scalar("SELECT cloud_only FROM afiles WHERE id = ?1", id_), 1);
  EXPECT_EQ(scalar("SELECT metadata_pending FROM afiles WHERE id = ?1", id_), 1);
  EXPECT_EQ(scalar("SELECT size FROM afiles WHERE id = ?1", id_), 20);
  EXPECT_EQ(scalar("SELECT modified_at FROM afiles WHERE id = ?1", id_), 1700000500);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs"), 0);
  EXPECT_EQ(metadata_runs_.load(), 0);
}

TEST_F(FileRefresh, AnEditedSidecarReimportsAndStoresTheScanTimeInMilliseconds) {
  // The photo itself still matches its row, so the newer sidecar alone has to trigger the import.
  testkit::write_file(sidecar_, "<x:xmpmeta/>");  // written now: after the last scan
  auto out = refresh();
  EXPECT_EQ(imports_.load(), 1);
  // The bound tells the units apart: a time in seconds is around 1.7 billion and would fall far
  // below it.
  EXPECT_GT(scalar("SELECT last_scan_time FROM afiles WHERE id = ?1", id_), 1'000'000'000'000);
  EXPECT_FALSE(out.warning);
}

TEST_F(FileRefresh, AMetadataErrorIsRepeatedFromTheFailureCache) {
  exec("UPDATE afiles SET size = 1 WHERE id = ?1", id_);  // the disk no longer matches
  metadata_error_ = true;
  auto first = refresh_file_and_thumbnail(env_, id_, 512, std::nullopt, false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "cannot read metadata");
  EXPECT_EQ(scalar("SELECT metadata_pending FROM afiles WHERE id = ?1", id_), 1);
  auto second = refresh_file_and_thumbnail(env_, id_, 512, std::nullopt, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "cannot read metadata");
  // The fake counts failed runs as well, so a second real attempt would have made this 2.
  EXPECT_EQ(metadata_runs_.load(), 1) << "answered from the cache within 30 s";
}

}  // namespace
}  // namespace vyx::cache
