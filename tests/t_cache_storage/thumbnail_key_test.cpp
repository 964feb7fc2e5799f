/*
 * Pins the thumbnail key byte for byte, along with the cache paths and file times that go with it.
 * Keys are compared with fixed strings and with the b3sum tool, run over bytes that le and the
 * tests assemble by hand, so the expected value does not come from the code under test. The key
 * names the cache file, so a changed field order, width or variant text would leave existing
 * thumbnails unfound. The later tests need a library, because a RAW file's companion is looked up
 * in its database.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/blake3.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "thumb_fixture.hpp"

namespace vyx::cache {
namespace {

using image::RawPreviewMode;
using test::ThumbLibrary;

// The reference hasher over bytes written out literally from the key's field table.
std::string b3sum(const std::string& bytes) {
  testkit::TempDir dir;
  testkit::write_file(dir / "in", bytes);
  // Needs b3sum on the PATH. If the tool is missing, the shell still starts but prints nothing to
  // stdout, so the result is empty and the key comparison fails.
  std::string cmd = "b3sum --no-names " + (dir / "in").string();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  // Large enough for the 64 hex digits and the line end, which is stripped below.
  char buf[128] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string le(std::uint64_t v, int n) {
  std::string s;
  // Least significant byte first: le(512, 4) is 00 02 00 00. From the ninth byte on it writes
  // zeros, because shifting a 64-bit value by 64 or more is undefined.
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0));
  return s;
}

// The argument order differs from the struct's: the members are mode, pair, bright.
RawDisplayOptions opts(RawPreviewMode mode, bool bright, bool pair = false) { return {mode, pair, bright}; }

TEST(ThumbnailKey, Anchors) {
  EXPECT_EQ(build_thumbnail_key("default", 42, 512, 1700000000, 1, std::nullopt),
            "e6d69db28c15daaeda999ab6b809d1639cd9c72bb88d000bd4beda10e2a2049e");
  // Without RAW options orientation 0 is hashed as it is, so this key differs from the one for
  // orientation 1.
  EXPECT_EQ(build_thumbnail_key("default", 42, 512, 1700000000, 0, std::nullopt),
            "dfe44ac1d2aa3c03ad445e250cbd38e8fe518423ee0e772929390fcc9c91f864");
  // A RAW shown rendered without auto brightness: orientation 0 hashes as 1.
  for (int orientation : {0, 1})
    EXPECT_EQ(build_thumbnail_key("default", 42, 512, 1700000000, orientation, opts(RawPreviewMode::rendered, false)),
              "raed6c93dd831d71fd88f5abe31859100c501da146a42443d500563bf9826ef74");
}

TEST(ThumbnailKey, AgreesWithTheReferenceHasherOverTheLiteralFieldBytes) {
  const std::string uuid = "3f2c1a9e-7b4d-4e21-9c0a-5d6e7f8a9b0c";
  struct Case {
    std::string library;
    std::int64_t file_id;
    std::uint32_t size;
    std::optional<std::int64_t> mtime;
    std::int32_t orientation;
    std::optional<RawDisplayOptions> raw;
    std::string letter, variant;
  };
  const Case cases[] = {
      {uuid, 7, 256, 1650000000, 6, std::nullopt, "", ""},
      {"default", 1, 2048, std::nullopt, 1, std::nullopt, "", ""},  // unreadable or pre-1970 time: 0
      {"default", -3, 64, 0, 8, std::nullopt, "", ""},
      {uuid, 9, 512, 1700000001, 0, opts(RawPreviewMode::rendered, true), "a", "rendered-bright-v4"},
      {uuid, 9, 512, 1700000001, 0, opts(RawPreviewMode::rendered, false), "r", "rendered-original-v4"},
      {uuid, 9, 512, 1700000001, 3, opts(RawPreviewMode::embedded, true), "b", "embedded-bright-v5"},
      {uuid, 9, 512, 1700000001, 3, opts(RawPreviewMode::embedded, false), "e", "embedded-original-v5"},
      // preferPair for a file no database knows: no companion, nothing more hashed.
      {uuid, 9, 512, 1700000001, 3, opts(RawPreviewMode::embedded, false, true), "e", "embedded-original-v5"},
  };
  for (const auto& c : cases) {
    // Orientation 0 turns into 1 only when RAW options are given.
    std::int32_t hashed = c.orientation == 0 && c.raw ? 1 : c.orientation;
    // Fields are joined without separators or lengths: tag, library, id in 8 bytes, size in 4,
    // orientation in 4, time in 8, then the variant text. For "default" without a variant that is
    // 12 + 7 + 8 + 4 + 4 + 8 = 43 bytes. A missing time counts as 0, and the id -3 is written in
    // two's complement.
    std::string bytes = "vyx-thumb-v1" + c.library + le(static_cast<std::uint64_t>(c.file_id), 8) + le(c.size, 4) +
                        le(static_cast<std::uint32_t>(hashed), 4) + le(static_cast<std::uint64_t>(c.mtime.value_or(0)), 8) +
                        c.variant;
    // The variant letter stands in front of the digest and is not part of the hashed bytes.
    EXPECT_EQ(build_thumbnail_key(c.library, c.file_id, c.size, c.mtime, c.orientation, c.raw), c.letter + b3sum(bytes))
        << c.library << " " << c.file_id << " " << c.variant;
  }
}

TEST(ThumbnailKey, EveryInputChangesTheKeyAndVariantsHaveTheirLetters) {
  auto base = build_thumbnail_key("lib", 5, 512, 100, 1, std::nullopt);
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, build_thumbnail_key("lib", 5, 512, 100, 1, std::nullopt));
  // Each key here changes one input by a small step, so a field left out of the hash would show up
  // as an equal key.
  for (const auto& other : {build_thumbnail_key("lib2", 5, 512, 100, 1, std::nullopt),
                            build_thumbnail_key("lib", 6, 512, 100, 1, std::nullopt),
                            build_thumbnail_key("lib", 5, 513, 100, 1, std::nullopt),
                            build_thumbnail_key("lib", 5, 512, 101, 1, std::nullopt),
                            build_thumbnail_key("lib", 5, 512, 100, 2, std::nullopt)})
    EXPECT_NE(other, base);
  std::set<std::string> variants;
  for (auto mode : {RawPreviewMode::embedded, RawPreviewMode::rendered})
    for (bool bright : {false, true}) {
      auto k = build_thumbnail_key("lib", 5, 512, 100, 1, opts(mode, bright));
      // One letter plus 64 digits. The set below then proves that the four mode and brightness
      // combinations give four different keys.
      EXPECT_EQ(k.size(), 65u);
      variants.insert(k);
    }
  EXPECT_EQ(variants.size(), 4u);
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need a library get a
// suite name of their own.
class ThumbnailKeyLibrary : public ThumbLibrary {};

TEST_F(ThumbnailKeyLibrary, PairCompanionEntersTheKeyOnlyWithPreferPair) {
  auto album = add_album(photos_);
  write(photos_ / "a.NEF", {1, 2, 3});
  write(photos_ / "a.JPG", test::jpeg_bytes());
  auto raw = add_file(album, photos_ / "a.NEF", 3);
  auto jpg = add_file(album, photos_ / "a.JPG", 1);
  const auto pair_on = opts(RawPreviewMode::embedded, false, true);
  const auto pair_off = opts(RawPreviewMode::embedded, false, false);
  // Not paired yet: preferPair changes nothing.
  EXPECT_EQ(build_thumbnail_key("default", raw, 512, 1, 1, pair_on), build_thumbnail_key("default", raw, 512, 1, 1, pair_off));

  // The link is stored on the RAW row: its live_photo_video_id holds the id of the JPEG.
  exec("UPDATE afiles SET media_subtype = 'raw_jpeg_pair', live_photo_video_id = ?1 WHERE id = ?2", jpg, raw);
  auto on_before = build_thumbnail_key("default", raw, 512, 1, 1, pair_on);
  // Kept until the end of the test, to show that with preferPair off neither the new time nor the
  // new contents of the JPEG matter.
  auto off_before = build_thumbnail_key("default", raw, 512, 1, 1, pair_off);
  EXPECT_NE(on_before, off_before);

  // The literal bytes: the companion's id, path, size and nanosecond time follow the variant.
  testkit::set_mtime(photos_ / "a.JPG", 1600000000);
  std::string companion = (photos_ / "a.JPG").string();
  // After the variant come the companion's id in 8 bytes, its path as text, its size in 8 (22 for
  // jpeg_bytes()) and its time in 16. In nanoseconds the time is 1.6e18, which still fits in 64
  // bits, so the upper 8 bytes are zero.
  std::string bytes = "vyx-thumb-v1default" + le(raw, 8) + le(512, 4) + le(1, 4) + le(1, 8) + "embedded-original-v5" +
                      le(jpg, 8) + companion + le(test::jpeg_bytes().size(), 8) + le(1600000000ull * 1000000000ull, 16);
  EXPECT_EQ(build_thumbnail_key("default", raw, 512, 1, 1, pair_on), "e" + b3sum(bytes));

  // Replacing the JPEG changes the key with preferPair only.
  auto on_old = build_thumbnail_key("default", raw, 512, 1, 1, pair_on);
  // The new file has 70 bytes instead of 22, so the key must change even if both writes fell into
  // the same clock tick.
  write(photos_ / "a.JPG", test::jpeg_bytes(64));
  EXPECT_NE(build_thumbnail_key("default", raw, 512, 1, 1, pair_on), on_old);
  EXPECT_EQ(build_thumbnail_key("default", raw, 512, 1, 1, pair_off), off_before);
}

TEST_F(ThumbnailKeyLibrary, CachePathsAndFileTimes) {
  const std::string key(64, 'c');
  auto p = build_thumbnail_cache_path("default", 12, key, "jpg");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, root() / "default" / "12" / "cc" / (key + ".jpg"));
  // A RAW key has 65 characters, and its letter counts towards the two that name the shard folder.
  auto r = build_thumbnail_cache_path("default", 12, "r3" + std::string(63, '0'), "png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->parent_path().filename(), "r3");
  // One character is too short to name a shard folder, and the key is refused.
  EXPECT_EQ(build_thumbnail_cache_path("default", 12, "x", "jpg").error(), "Invalid thumbnail cache key");

  // An unreachable custom root passes its own text through.
  set_thumbnail_root((home_.path() / "gone" / "vyx-thumbnail-cache").string());
  EXPECT_EQ(build_thumbnail_cache_path("default", 12, key, "jpg").error(), kCustomRootUnavailable);

  write(photos_ / "t.jpg", {1, 2, 3});
  testkit::set_mtime(photos_ / "t.jpg", 1700000000);
  EXPECT_EQ(read_file_mtime_secs(photos_ / "t.jpg"), 1700000000);
  auto sm = read_file_size_and_mtime(photos_ / "t.jpg");
  ASSERT_TRUE(sm);
  EXPECT_EQ(sm->first, 3u);
  // This function reports milliseconds, while read_file_mtime_secs reports whole seconds.
  EXPECT_EQ(sm->second, 1700000000000u);
  // A time before 1970 is handled in two ways: the seconds reader returns no value, which the key
  // hashes as 0, while the size and time reader returns an error.
  testkit::set_mtime(photos_ / "t.jpg", -100);
  EXPECT_EQ(read_file_mtime_secs(photos_ / "t.jpg"), std::nullopt);
  EXPECT_TRUE(read_file_size_and_mtime(photos_ / "t.jpg").error().starts_with("Invalid file modified time for cache: "));
  EXPECT_TRUE(read_file_size_and_mtime(photos_ / "none.jpg").error().starts_with("Failed to read file metadata for cache: "));
  EXPECT_EQ(build_job_key("thumbnail", 42), "thumbnail:default:42");
}

}  // namespace
}  // namespace vyx::cache
