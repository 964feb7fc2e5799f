/*
 * Tests the filter that hides small images and the cache of image dimensions behind it. A lookup
 * checks the file, takes the dimensions from the cache or from a reader, and returns them just
 * when the image falls below the threshold; nullopt therefore means "not hidden" as well as "not
 * known". CountingReaders stands in for real decoding, so its counters show whether an answer came
 * from the cache. The last test covers the rule for which synced files still need work.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/cloud.hpp"
#include "t_utils/small_images.hpp"
#include "testkit.hpp"

namespace vyx::utils {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file;

// Both sides must be strictly below the threshold: 159x159 is hidden at 160, while 160x100 is not.
// A zero side counts as unknown and is not hidden. Kind 2 is exempt, and a threshold of 0 or 200
// hides nothing, even though 100 is below 200.
TEST(SmallImages, ThresholdTest) {
  struct Case {
    std::int32_t kind;
    std::int64_t w, h, threshold;
    bool hidden;
  } cases[] = {
      {1, 100, 100, 160, true},  {1, 100, 100, 320, true},  {1, 100, 100, 0, false},
      {1, 100, 100, 200, false}, {1, 100, 800, 640, false}, {3, 100, 100, 640, true},
      {2, 10, 10, 640, false},   {1, 0, 100, 640, false},   {1, 159, 159, 160, true},
      {1, 160, 100, 160, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_below_small_image_threshold(c.kind, c.w, c.h, c.threshold), c.hidden)
        << c.kind << " " << c.w << "x" << c.h << " @" << c.threshold;
}

// Readers that count their calls and answer from a table.
struct CountingReaders {
  int image_reads = 0, raw_reads = 0;
  std::optional<PixelSize> answer{PixelSize{100, 100}};
  // The lambdas hold a pointer to this object, so it must outlive them and stay where it is. In
  // return, a change to answer takes effect in readers that were handed out earlier.
  DimensionReaders readers() {
    return {[this](const fs::path&) { ++image_reads; return answer; },
            [this](const fs::path&) { ++raw_reads; return answer; }};
  }
};

TEST(DimensionCache, HidesSmallImagesAndReadsEachVersionOnce) {
  TempDir dir;
  write_file(dir / "icon.jpg", "x");
  DimensionCache cache;
  CountingReaders r;
  auto readers = r.readers();
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "icon.jpg", 1, 160, readers), (PixelSize{100, 100}));
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "icon.jpg", 1, 320, readers), (PixelSize{100, 100}));
  // The dimensions are cached by now; nullopt here means the threshold does not hide the image.
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "icon.jpg", 1, 0, readers), std::nullopt);
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "icon.jpg", 1, 200, readers), std::nullopt);
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "icon.jpg", 2, 640, readers), std::nullopt);
  // Five lookups and one read: the threshold and kind are applied after the cache, not stored in
  // it.
  EXPECT_EQ(r.image_reads, 1);
  // Rewriting the file (new modification time) makes the next lookup read again.
  testkit::set_mtime(dir / "icon.jpg", 1'600'000'000);
  // The new answer is too large to hide, so the result below proves that the old 100x100 was
  // dropped.
  r.answer = PixelSize{1000, 1000};
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "icon.jpg", 1, 640, readers), std::nullopt);
  EXPECT_EQ(r.image_reads, 2);
  // RAW files go through the RAW reader.
  write_file(dir / "tiny.dng", "x");
  r.answer = PixelSize{50, 60};
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "tiny.dng", 3, 640, readers), (PixelSize{50, 60}));
  // Kind 3 picks the RAW reader.
  EXPECT_EQ(r.raw_reads, 1);
}

// A failed read is stored like a result, so a broken file is not decoded again on each lookup. A
// new size or modification time makes the entry stale and allows another try.
TEST(DimensionCache, FailedReadIsCachedUntilTheFileChanges) {
  TempDir dir;
  write_file(dir / "broken.jpg", "x");
  DimensionCache cache;
  CountingReaders r;
  r.answer = std::nullopt;
  auto readers = r.readers();
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "broken.jpg", 1, 640, readers), std::nullopt);
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "broken.jpg", 1, 640, readers), std::nullopt);
  EXPECT_EQ(r.image_reads, 1);
  // The size goes from 1 to 2 bytes, so the change is seen even if both writes fall within the
  // same timestamp.
  write_file(dir / "broken.jpg", "xy");  // new size
  r.answer = PixelSize{10, 10};
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "broken.jpg", 1, 640, readers), (PixelSize{10, 10}));
  EXPECT_EQ(r.image_reads, 2);
}

TEST(DimensionCache, SkipsMissingAndOnlineOnlyFiles) {
  TempDir dir;
  write_file(dir / "cloud.jpg", "x");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(dir / "cloud.jpg");
  platform::ScopedCloudPlaceholders scope(fake);
  DimensionCache cache;
  CountingReaders r;
  auto readers = r.readers();
  // The placeholder is refused before a reader is called, as reading it could start a download.
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "cloud.jpg", 1, 640, readers), std::nullopt);
  EXPECT_EQ(cache.lookup_small_image_dimensions(dir / "missing.jpg", 1, 640, readers), std::nullopt);
  EXPECT_EQ(r.image_reads, 0);
  // Neither path leaves an entry, so both are looked at afresh next time.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(DimensionCache, EvictsOldestInsertedFirstWithinItsBudget) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir / ("f" + std::to_string(i) + ".jpg"));
    write_file(files.back(), "x");
  }
  // An entry is charged its path length plus a fixed overhead. The four names differ in one digit,
  // so their costs are equal and the budget of three entries is exact.
  const std::uint64_t per = files[0].native().size() + DimensionCache::kEntryOverhead;
  DimensionCache cache(per * 3);  // room for three
  CountingReaders r;
  auto readers = r.readers();
  for (int i = 0; i < 3; ++i) cache.lookup_small_image_dimensions(files[i], 1, 640, readers);
  EXPECT_EQ(cache.estimated_bytes(), per * 3);
  // A hit does not move f0 in the queue: f0 is still the oldest and goes first.
  cache.lookup_small_image_dimensions(files[0], 1, 640, readers);
  EXPECT_EQ(r.image_reads, 3);
  // The fourth entry does not fit, so f0 goes and f1, f2 and f3 stay.
  cache.lookup_small_image_dimensions(files[3], 1, 640, readers);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.estimated_bytes(), per * 3);
  cache.lookup_small_image_dimensions(files[1], 1, 640, readers);  // still cached
  EXPECT_EQ(r.image_reads, 4);
  // Storing f0 again pushes out the next oldest entry, so f1 has to be checked before this line.
  cache.lookup_small_image_dimensions(files[0], 1, 640, readers);  // evicted: read again
  EXPECT_EQ(r.image_reads, 5);
}

TEST(SmallImages, NeedsThumbnailOrEmbedding) {
  // At 4000x3000 the facts are well above the thresholds used here, so size plays no part until a
  // test shrinks them.
  auto facts = [](bool thumb, bool emb) {
    SyncedFileFacts f;
    f.width = 4000;
    f.height = 3000;
    f.has_thumbnail = thumb;
    f.has_embedding = emb;
    return f;
  };
  EXPECT_TRUE(needs_thumbnail_or_embedding(facts(false, false), 1, 0));
  EXPECT_FALSE(needs_thumbnail_or_embedding(facts(true, true), 1, 0));
  // One absent item is enough: the thumbnail is there, the embedding is not.
  EXPECT_TRUE(needs_thumbnail_or_embedding(facts(true, false), 3, 0));
  EXPECT_FALSE(needs_thumbnail_or_embedding(facts(true, false), 2, 0));  // videos have no embedding
  auto cloud = facts(false, false);
  // Online-only files are left out even though both items are absent, and so are files in a hidden
  // album below.
  cloud.cloud_only = true;
  EXPECT_FALSE(needs_thumbnail_or_embedding(cloud, 1, 0));
  auto hidden = facts(false, false);
  hidden.album_visible = false;
  EXPECT_FALSE(needs_thumbnail_or_embedding(hidden, 1, 0));
  auto small = facts(false, false);
  small.width = 100;
  small.height = 100;
  // An image the filter hides needs no thumbnail or embedding.
  EXPECT_FALSE(needs_thumbnail_or_embedding(small, 1, 160));
  small.height = std::nullopt;  // absent counts as 0: not small
  EXPECT_TRUE(needs_thumbnail_or_embedding(small, 1, 160));
}

}  // namespace
}  // namespace vyx::utils
