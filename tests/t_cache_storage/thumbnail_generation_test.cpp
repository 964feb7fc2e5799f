/*
 * Runs get_or_generate_thumbnail against a real library in a temporary home and checks three
 * outcomes: the returned row, the athumbs table and the files under the cache root. Most tests
 * write a source picture, insert its file row and send a request through generate or good. Hooks
 * in env_ count the decodes, change the source halfway or make a cache write fail. The failure
 * cache and album access cache outlive a single test, so they must be reset or cleared for the
 * tests to stay independent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/clock.hpp"
#include "platform/cloud.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "thumb_fixture.hpp"

namespace vyx::cache {
namespace {

namespace fs = std::filesystem;
using image::Image;
using image::Layout;

// Pixel values follow position and channel and wrap at 256: x=10, y=2, c=1 gives 70 + 6 + 50 =
// 126. With rgba8 the alpha channel gets the same pattern, so a caller that needs real
// transparency must overwrite it.
Image gradient(Layout layout, std::uint32_t w, std::uint32_t h) {
  Image p(layout, w, h);
  const unsigned ch = p.channels();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) p.row(y)[x * ch + c] = static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) & 0xFF);
  return p;
}

class Generation : public test::ThumbLibrary {
 protected:
  void SetUp() override {
    // The base set-up comes first because add_album below needs the database it creates.
    ThumbLibrary::SetUp();
    reset_thumbnail_failures();
    // The failure cache keeps a pointer to this fixture's clock, so TearDown has to detach it
    // before clock_ is destroyed.
    set_thumbnail_failure_clock(&clock_);
    // Counts how often a request goes as far as fetching picture bytes. A test that assigns
    // env_.hooks as a whole drops this counter; one that sets a single hook member keeps it.
    env_.hooks = {.before_bytes = [this](std::int64_t) { ++decodes_; }};
    album_ = add_album(photos_);
  }
  void TearDown() override {
    set_thumbnail_failure_clock(nullptr);
    reset_thumbnail_failures();
    ThumbLibrary::TearDown();
  }
  // The file is written before add_file because add_file reads the size from disk. The orientation
  // goes only into the database row; the encoder is not told about it.
  std::int64_t jpeg_file(const std::string& name, std::uint32_t w, std::uint32_t h, std::optional<std::int64_t> orientation = {}) {
    write(photos_ / name, *image::encode_jpeg(gradient(Layout::rgb8, w, h)));
    return add_file(album_, photos_ / name, 1, orientation);
  }
  // The result has three outcomes: an error, success without a row, or a row. A picture that
  // cannot be decoded is the third kind, a row with error_code 1.
  Result<std::optional<AThumb>> generate(std::int64_t id, std::uint32_t size = 512, bool regenerate = false,
                                         bool jpeg_only = false) {
    ThumbnailRequest r;
    r.file_id = id;
    r.size = size;
    r.regenerate = regenerate;
    r.jpeg_only = jpeg_only;
    return get_or_generate_thumbnail(env_, r);
  }
  // Requires a row, not a usable picture: a failure row with error_code 1 passes too, which the
  // failed regeneration test relies on. After a failed check it returns an empty AThumb, so the
  // test carries on.
  AThumb good(std::int64_t id, std::uint32_t size = 512, bool regenerate = false, bool jpeg_only = false) {
    auto r = generate(id, size, regenerate, jpeg_only);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : AThumb{};
  }
  // The row must carry bytes, because thumb_data is dereferenced without a check.
  Image picture_of(const AThumb& row) {
    auto p = image::decode_image(*row.thumb_data);
    EXPECT_TRUE(p) << p.error();
    return p ? *p : Image{};
  }
  fs::path cache_dir() { return root() / "default" / std::to_string(album_); }
  // Counts across all shard folders of the album. With the error_code overload a missing directory
  // gives an end iterator, so an album without cached files counts as 0.
  std::size_t cache_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(cache_dir(), ec))
      if (e.is_regular_file()) ++n;
    return n;
  }

  FakeClock clock_;
  // Atomic because the concurrency test runs the hook's code path from two threads.
  std::atomic<int> decodes_{0};
  ThumbnailEnv env_;
  std::int64_t album_ = 0;
};

// A 300x200 JPEG already fits in 512, so the thumbnail must equal the source byte for byte.
// Orientation 6 is a quarter turn, which rules out reusing the bytes and swaps the sides to
// 200x300.
TEST_F(Generation, SmallJpegIsItsOwnThumbnailUnlessItMustTurn) {
  auto id = jpeg_file("small.jpg", 300, 200);
  auto row = good(id);
  EXPECT_EQ(row.error_code, 0);
  EXPECT_TRUE(row.id.has_value());
  EXPECT_EQ(test::as_text(*row.thumb_data), testkit::read_file(photos_ / "small.jpg"));

  auto turned = jpeg_file("turned.jpg", 300, 200, 6);
  auto t = good(turned);
  Image p = picture_of(t);
  EXPECT_EQ(p.width(), 200u);
  EXPECT_EQ(p.height(), 300u);
}

TEST_F(Generation, GifGivesPngAndTransparentPngKeepsAlpha) {
  // Needs ImageMagick's convert on the PATH; without it the test stops here.
  ASSERT_EQ(std::system(("convert -size 40x30 xc:red " + (photos_ / "a.gif").string()).c_str()), 0);
  auto gif = add_file(album_, photos_ / "a.gif", 1);
  if (image::decode_image_file(photos_ / "a.gif")) {  // once the image module reads GIF
    auto g = good(gif);
    ASSERT_TRUE(g.has_bytes()) << "attached by the store";
    EXPECT_EQ(g.thumb_data->at(0), 0x89);
  }

  Image rgba = gradient(Layout::rgba8, 600, 400);
  // The left 300 columns become transparent and the rest opaque. Scaled from 600 to 512 wide, the
  // border lies at column 256, so the columns 0 and 500 checked below are well clear of blended
  // pixels.
  for (std::uint32_t y = 0; y < 400; ++y)
    for (std::uint32_t x = 0; x < 600; ++x) rgba.row(y)[x * 4 + 3] = x < 300 ? 0 : 255;
  write(photos_ / "t.png", *image::encode_png(rgba));
  auto png = add_file(album_, photos_ / "t.png", 1);
  auto p = good(png);
  Image out = picture_of(p);
  EXPECT_EQ(out.width(), 512u);
  EXPECT_TRUE(image::has_alpha(out.layout()));
  Image o8 = image::to_rgba8(out);
  EXPECT_EQ(o8.row(10)[3], 0) << "a transparent pixel stays transparent";
  EXPECT_EQ(o8.row(10)[500 * 4 + 3], 255);

  // Same file and size as before, now regenerated with jpeg_only. The first byte tells the formats
  // apart: 0xFF starts a JPEG, 0x89 a PNG.
  auto as_jpeg = good(png, 512, true, true);
  EXPECT_EQ(as_jpeg.thumb_data->at(0), 0xFF);
  // The shard folder is named by the key's first two characters, so the GIF's thumbnail may
  // share it: count only the files of this key.
  const fs::path jpeg_path = *build_thumbnail_cache_path("default", album_, *as_jpeg.thumb_key, "jpg");
  std::size_t of_key = 0;
  // The stem leaves out the extension, so a leftover PNG of this key would be counted next to the
  // JPEG.
  for (auto& e : fs::directory_iterator(jpeg_path.parent_path()))
    if (e.path().stem() == jpeg_path.stem()) ++of_key;
  EXPECT_EQ(of_key, 1u) << "the PNG of the same key replaced by the JPEG: one file per key";
}

// A quarter of 6000x4000 is 1500x1000. An eighth, 750x500, would still exceed 512, so the test
// pins the finer choice. The final height is 4000 * 512 / 6000 = 341.3, stored as 341.
TEST_F(Generation, LargeJpegIsDecodedAtAQuarter) {
  std::pair<std::uint32_t, std::uint32_t> seen;
  // Sets one hook only. If it never runs, seen stays {0, 0} and the comparison fails.
  env_.hooks.scaled_jpeg_decode = [&](std::uint32_t w, std::uint32_t h) { seen = {w, h}; };
  auto id = jpeg_file("big.jpg", 6000, 4000);
  auto row = good(id);
  EXPECT_EQ(seen, (std::pair<std::uint32_t, std::uint32_t>{1500, 1000}));
  Image p = picture_of(row);
  EXPECT_EQ(p.width(), 512u);
  EXPECT_EQ(p.height(), 341u);
}

TEST_F(Generation, CorruptJpegFallsThroughToAFailureRow) {
  // Starts like a JPEG, so the JPEG path is tried, but holds no picture.
  write(photos_ / "bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5});
  auto id = add_file(album_, photos_ / "bad.jpg", 1);
  ::testing::internal::CaptureStderr();
  auto row = generate(id);
  std::string err = ::testing::internal::GetCapturedStderr();
  // A decode failure is not an error of the call: the request succeeds with a row that has
  // error_code 1 and no key, and that row is stored.
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(*row);
  EXPECT_EQ((*row)->error_code, 1);
  EXPECT_FALSE((*row)->thumb_key.has_value());
  EXPECT_NE(err.find("libjpeg-turbo scaled decode failed for " + (photos_ / "bad.jpg").string() + ": "), std::string::npos)
      << err;
  EXPECT_EQ(scalar("SELECT error_code FROM athumbs WHERE file_id = ?1", id), 1);
}

TEST_F(Generation, ConcurrentRequestsMakeOneDecodeAndShareTheRow) {
  auto id = jpeg_file("c.jpg", 900, 700);
  // launch::async forces two real threads. At 900x700 the picture is too big to be its own
  // thumbnail, so one request must do the work and the other must end up with the same row id.
  auto a = std::async(std::launch::async, [&] { return generate(id); });
  auto b = std::async(std::launch::async, [&] { return generate(id); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && *ra && rb && *rb);
  EXPECT_EQ(decodes_.load(), 1);
  EXPECT_EQ((*ra)->id, (*rb)->id);
}

TEST_F(Generation, FailuresBackOffForThirtySecondsOrUntilTheFileChanges) {
  write(photos_ / "bad.png", {0x89, 'P', 'N', 'G', 0, 0});
  auto id = add_file(album_, photos_ / "bad.png", 1);
  // A repairing caller regenerates unless the file failed recently.
  auto repair = [&] {
    // The file row is reloaded on each call. Regeneration is requested only when no recent failure
    // is known for this file and size.
    auto file = **db::load_file(id);
    return generate(id, 512, !is_thumbnail_failure_recent(file, 512, std::nullopt));
  };
  ::testing::internal::CaptureStderr();
  repair();
  auto second = repair();
  EXPECT_EQ(decodes_.load(), 1) << "the second request returns the stored failure row";
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->error_code, 1);
  // The window counts from the first failure and ends at exactly 30 seconds: 29 is still recent,
  // 29 + 1 is not. The repair at 29 seconds does not extend it.
  clock_.advance(std::chrono::seconds(29));
  repair();
  EXPECT_EQ(decodes_.load(), 1);
  clock_.advance(std::chrono::seconds(1));
  repair();
  EXPECT_EQ(decodes_.load(), 2) << "30 seconds later";
  // The clock has not moved since the second decode, so only the changed file time can explain the
  // third.
  testkit::set_mtime(photos_ / "bad.png", 1600000000);
  repair();
  EXPECT_EQ(decodes_.load(), 3) << "after a touch";
  ::testing::internal::GetCapturedStderr();
}

TEST_F(Generation, TheFailureCacheEvictsItsOldestEntry) {
  for (int i = 0; i < 1025; ++i) {
    record_thumbnail_failure("thumbnail::" + std::to_string(i), "s", "x", 0);
    // Distinct times make entry 0 clearly the oldest. The whole loop spans about one second, far
    // below the 30 second window, so entries go by count and not by age.
    clock_.advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(thumbnail_failure_count(), 1024u);
  EXPECT_FALSE(lookup_thumbnail_failure("thumbnail::0", "s"));
  EXPECT_TRUE(lookup_thumbnail_failure("thumbnail::1", "s"));
  EXPECT_TRUE(lookup_thumbnail_failure("thumbnail::1024", "s"));
  // This lookup changes the cache: a different source removes the entry, so the original source no
  // longer finds it either. It must stay after the check that entry 1 exists.
  EXPECT_FALSE(lookup_thumbnail_failure("thumbnail::1", "other source")) << "a changed source drops it";
  EXPECT_FALSE(lookup_thumbnail_failure("thumbnail::1", "s"));
}

TEST_F(Generation, AFailedRegenerationNeverReplacesAGoodThumbnail) {
  auto id = jpeg_file("g.jpg", 900, 700);
  auto first = good(id);
  testkit::write_file(photos_ / "g.jpg", "not a picture any more");
  // An explicit time makes the source differ from the first run without depending on the file
  // system's clock.
  testkit::set_mtime(photos_ / "g.jpg", 1600000000);
  auto files_before = cache_files();
  ::testing::internal::CaptureStderr();
  auto second = good(id, 512, true);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.error_code, 1);
  EXPECT_FALSE(second.id.has_value()) << "returned, not stored";
  EXPECT_EQ(scalar("SELECT id FROM athumbs WHERE file_id = ?1", id), *first.id);
  EXPECT_EQ(scalar("SELECT error_code FROM athumbs WHERE file_id = ?1", id), 0);
  EXPECT_EQ(cache_files(), files_before);
}

TEST_F(Generation, ASourceChangedDuringGenerationStoresNothing) {
  auto id = jpeg_file("m.jpg", 900, 700);
  // The hook touches the file while its thumbnail is being made. The outcome is an error and not a
  // failure row, and no failure is recorded, so no back-off starts for this file.
  env_.hooks = {.after_bytes = [&](std::int64_t) { testkit::set_mtime(photos_ / "m.jpg", 1500000000); }};
  auto r = generate(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Source changed during thumbnail generation");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs"), 0);
  EXPECT_EQ(thumbnail_failure_count(), 0u);
}

TEST_F(Generation, OneCacheFilePerKeyAndAFailedWriteLeavesNothing) {
  // A PNG thumbnail over an old JPEG file of the same key.
  write(photos_ / "w.png", *image::encode_png(gradient(Layout::rgb8, 700, 500)));
  // A fixed time lets the test compute the key before the request. The row has no orientation,
  // which enters the key as 1.
  testkit::set_mtime(photos_ / "w.png", 1700000000);
  auto id = add_file(album_, photos_ / "w.png", 1);
  auto key = build_thumbnail_key("default", id, 512, 1700000000, 1, std::nullopt);
  auto jpg = *build_thumbnail_cache_path("default", album_, key, "jpg");
  write(jpg, test::jpeg_bytes());
  auto row = good(id);
  EXPECT_EQ(row.thumb_key, key);
  EXPECT_FALSE(fs::exists(jpg));
  EXPECT_TRUE(fs::exists(*build_thumbnail_cache_path("default", album_, key, "png")));
  EXPECT_EQ(testkit::entry_count(jpg.parent_path()), 1u);

  auto other = jpeg_file("f.jpg", 900, 700);
  // Only the write step fails; the others succeed. The request then returns an error and must
  // leave neither a row nor a file.
  env_.hooks = {.write_fault = [](platform::WriteStep s) -> Status {
    if (s == platform::WriteStep::write) return fail("disk full");
    return ok();
  }};
  auto failed = generate(other);
  ASSERT_FALSE(failed);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs WHERE file_id = ?1", other), 0);
  auto k2 = build_thumbnail_key("default", other, 512, read_file_mtime_secs(photos_ / "f.jpg"), 1, std::nullopt);
  auto folder = build_thumbnail_cache_path("default", album_, k2, "jpg")->parent_path();
  EXPECT_EQ(testkit::entry_count(folder), 0u) << "no temporary left behind";
}

TEST_F(Generation, UnreachableAndOnlineOnlyFilesGetTheirStoredRowWithoutADecode) {
  auto id = jpeg_file("o.jpg", 900, 700);
  // Both later requests ask for size 256 with regeneration and must still get this 512 row back,
  // with no second decode.
  auto stored = good(id);
  EXPECT_EQ(decodes_.load(), 1);

  utils::album_access_cache().store_refresh({album_}, utils::album_access_generation());
  auto away = good(id, 256, true);
  // Clears the unreachable mark, so that the next request is held back by the cloud placeholder
  // alone and later tests are not affected.
  utils::album_access_cache().store_refresh({}, utils::album_access_generation());
  EXPECT_EQ(away.id, stored.id);

  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(photos_ / "o.jpg");
  platform::ScopedCloudPlaceholders scoped(fake);
  auto cloud = good(id, 256, true);
  EXPECT_EQ(cloud.id, stored.id);
  EXPECT_EQ(decodes_.load(), 1);
}

}  // namespace
}  // namespace vyx::cache
