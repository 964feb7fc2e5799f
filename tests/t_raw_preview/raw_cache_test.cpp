// The display options as the commands read them, the RAW preview job with its cache files and
// trimming, and the JPEG partner of a RAW+JPEG pair.
#include <gtest/gtest.h>

#include "core/semaphore.hpp"
#include "fake_libraw.hpp"
#include "image_fixtures.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/records/raw_display_options.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"
#include "t_image/raw_preview/raw_preview_cache.hpp"
#include "t_sqlite/raw_pair_partner.hpp"
#include "testkit.hpp"
#include "thumb_fixture.hpp"

namespace vyx::image {
namespace {

namespace fs = std::filesystem;
using fixtures::FakeThumb;
using fixtures::jpeg_thumb;
using fixtures::smooth_jpeg;
using db::find_raw_pair_companion;


// Follows a RAW preview from the request to the file on disk. Options are parsed from JSON and
// turned into a variant name, then a job produces the picture and stores it behind a two-byte
// header that the parser must read back. The job tests drive a fake LibRaw through its shared
// state, which is filled in before each run, and they hand over a semaphore permit that has to
// return on success and on failure. The last tests check which cache files survive once the folder
// is too large, and when a RAW file's JPEG partner is offered in its place.
TEST(RawDisplayOptionsRecord, ObjectAndArrayForms) {
  struct Case { const char* text; std::optional<RawDisplayOptions> expected; };
  const RawDisplayOptions rendered{RawPreviewMode::rendered, false, false};
  // The array form is positional: mode, pair preference, brightness. Missing fields take their
  // defaults and an unknown key is skipped, but a fourth array element, a repeated key or a value
  // of the wrong type refuses the whole text.
  for (const Case& c : {
           Case{R"({"mode":"rendered"})", rendered},
           Case{R"({})", RawDisplayOptions{}},
           Case{R"({"autoBright":true,"other":5})", RawDisplayOptions{RawPreviewMode::embedded, false, true}},
           Case{R"(["rendered", true])", RawDisplayOptions{RawPreviewMode::rendered, true, false}},
           Case{R"([])", RawDisplayOptions{}},
           Case{R"({"mode":"raw"})", std::nullopt},
           Case{R"(["embedded", false, false, true])", std::nullopt},
           Case{R"({"mode":"rendered","mode":"embedded"})", std::nullopt},
           Case{R"({"preferPair":"yes"})", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    auto read = json::read_text<RawDisplayOptions>(c.text);
    // A mismatch ends the test here, so below this line a read value means that `c.expected` holds
    // one too.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << (read ? "" : read.error());
    if (read) {
      EXPECT_EQ(*read, *c.expected);
    }
  }
  // Only the start of each message is pinned, so the parser may add more text after it.
  EXPECT_TRUE(json::read_text<RawDisplayOptions>(R"({"mode":"raw"})").error().starts_with("unknown variant `raw`"));
  EXPECT_TRUE(json::read_text<RawDisplayOptions>(R"({"mode":"rendered","mode":"embedded"})")
                  .error()
                  .starts_with("duplicate field `mode`"));
}

TEST(RawDisplayOptionsRecord, VariantNames) {
  struct Case { RawPreviewMode mode; bool bright; const char* name; };
  // The pair preference stays true throughout, so the names differ by mode and brightness alone.
  // The two modes carry separate version suffixes, and changing either means changing it here as
  // well.
  for (const Case& c : {Case{RawPreviewMode::embedded, false, "embedded-original-v5"},
                        Case{RawPreviewMode::embedded, true, "embedded-bright-v5"},
                        Case{RawPreviewMode::rendered, false, "rendered-original-v4"},
                        Case{RawPreviewMode::rendered, true, "rendered-bright-v4"}})
    EXPECT_EQ(raw_display_variant_name({c.mode, true, c.bright}), c.name);
}

TEST(RawPreviewCacheFile, EntriesAndMisses) {
  using B = std::vector<std::uint8_t>;
  // Byte 0 names the source, byte 1 is the flag, and the rest is the JPEG from its start marker FF
  // D8 to its end marker FF D9. Seven bytes in therefore give five bytes of picture.
  auto hit = parse_raw_preview_cache_file(B{1, 0, 0xFF, 0xD8, 0x00, 0xFF, 0xD9});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->source, "embedded");
  EXPECT_FALSE(hit->embedded_unavailable);
  EXPECT_EQ(hit->bytes, (B{0xFF, 0xD8, 0x00, 0xFF, 0xD9}));
  struct Case { B bytes; const char* source; bool flag; };
  // A flag byte of 7 reads as true just as 1 does.
  for (const Case& c : {Case{{2, 1, 0xFF, 0xD8, 0xFF, 0xD9}, "rendered", true},
                        Case{{3, 7, 0xFF, 0xD8, 0xFF, 0xD9}, "brightened", true},
                        Case{{4, 0, 0xFF, 0xD8, 0xFF, 0xD9}, "image", false}}) {
    auto e = parse_raw_preview_cache_file(c.bytes);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->source, c.source);
    EXPECT_EQ(e->embedded_unavailable, c.flag);
  }
  // In order: source codes 5 and 0, outside 1 to 4; a broken end marker; a broken start marker;
  // then inputs too short to hold the header and both markers. In the last one, FF D9 ends the
  // file but no FF D8 opens it.
  for (const B& miss : {B{5, 0, 0xFF, 0xD8, 0xFF, 0xD9}, B{0, 0, 0xFF, 0xD8, 0xFF, 0xD9}, B{1, 0, 0xFF, 0xD8, 0xFF, 0x00},
                        B{1, 0, 0x00, 0xD8, 0xFF, 0xD9}, B{1}, B{}, B{1, 0}, B{1, 0, 0xFF, 0xD9}})
    EXPECT_FALSE(parse_raw_preview_cache_file(miss)) << miss.size();
  // Written and read back.
  const RawPreview made{smooth_jpeg(8, 8), "brightened", true};
  // The hand-written bytes above fix the format itself. This round trip adds that the writer
  // agrees with the parser.
  auto back = parse_raw_preview_cache_file(encode_raw_preview_cache_file(made));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, made.bytes);
  EXPECT_EQ(back->source, "brightened");
  EXPECT_TRUE(back->embedded_unavailable);
  // A file that cannot be found is an ordinary miss.
  EXPECT_FALSE(read_raw_preview_cache("/nonexistent/cache/file"));
}

// Member order matters: `state_` refers into `fake_`, and the cache paths are built from `dir_`.
// The fixture never creates the cache folder, so a job that stores something has to do it.
class RawPreviewJob : public ::testing::Test {
 protected:
  fs::path source(const std::string& name = "a.nef") { return fixtures::write_bytes(dir_.path(), name, {0}); }
  // Runs the job with a permit of `permits_` and checks it came back.
  Result<RawPreview> make(const fs::path& src, const RawDisplayOptions& o, bool full = false) {
    auto permit = permits_.try_acquire();
    EXPECT_TRUE(permit);
    // The permit is moved into the job, so the count below shows whether the job released it. The
    // check comes before the return and therefore covers failed runs too.
    auto made = make_raw_preview_blocking(src, cache_file_, std::move(*permit), o, full);
    EXPECT_EQ(permits_.available(), 1u);
    return made;
  }
  // The folder may not exist when a job has stored nothing, and that counts as zero files.
  std::size_t files_in_cache() { return fs::exists(cache_dir_) ? testkit::entry_count(cache_dir_) : 0; }

  fixtures::FakeLibRaw fake_;
  fixtures::FakeState& state_ = fake_.state;
  testkit::TempDir dir_;
  fs::path cache_dir_ = dir_.path() / "cache" / "raw-previews";
  fs::path cache_file_ = cache_dir_ / std::string(64, 'a');
  rt::AsyncSemaphore permits_{1};
};

TEST_F(RawPreviewJob, EmbeddedPreviewIsStoredWithoutTemporaries) {
  state_.width = 1600, state_.height = 1200;
  state_.entries = {jpeg_thumb(1024, 768)};
  auto made = make(source(), RawDisplayOptions{});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->source, "embedded");
  EXPECT_EQ(files_in_cache(), 1u);  // no temporary left beside it
  auto stored = read_raw_preview_cache(cache_file_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, made->bytes);
  EXPECT_EQ(stored->source, "embedded");
  // The 1024 × 768 JPEG is enough for this RAW, so LibRaw's processing is never started.
  EXPECT_EQ(state_.renders, 0);
}

TEST_F(RawPreviewJob, RenderedModeKeepsNoEmbeddedStandIn) {
  state_.width = 1600, state_.height = 1200;
  state_.entries = {jpeg_thumb(1024, 768)};
  // Processing fails while the embedded JPEG stays readable, so the job can still return a
  // picture.
  state_.process_code = LIBRAW_UNSPECIFIED_ERROR;
  auto made = make(source(), RawDisplayOptions{RawPreviewMode::rendered, false, false});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->source, "embedded");
  EXPECT_FALSE(made->embedded_unavailable);
  EXPECT_EQ(files_in_cache(), 0u);
}

TEST_F(RawPreviewJob, RenderingsBySizeClassAndMode) {
  state_.width = 3000, state_.height = 2000;
  state_.entries = {jpeg_thumb(160, 120)};  // too small for viewing
  struct Case { RawDisplayOptions o; bool full; const char* source; bool unavailable; ImageSize size; };
  // Without `full` the 3000 × 2000 RAW comes out at half size, 1500 × 1000. The unavailable flag
  // is set in the first case, where the embedded preview was wanted and found too small; asking
  // for a rendering leaves it false.
  for (const Case& c : {Case{{}, false, "rendered", true, {1500, 1000}},
                        Case{{RawPreviewMode::rendered, false, true}, false, "brightened", false, {1500, 1000}},
                        Case{{RawPreviewMode::rendered, false, false}, true, "rendered", false, {3000, 2000}}}) {
    auto made = make(source(), c.o, c.full);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->source, c.source);
    EXPECT_EQ(made->embedded_unavailable, c.unavailable);
    EXPECT_EQ(*read_image_size(made->bytes), c.size);
    // Every round uses the same cache file. The second round must return "brightened" although the
    // file still holds "rendered", so the job makes the picture anew and replaces the entry.
    auto stored = read_raw_preview_cache(cache_file_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->source, c.source);
    EXPECT_EQ(stored->embedded_unavailable, c.unavailable);
  }
}

TEST_F(RawPreviewJob, LastWaysAndErrorsReleaseThePermit) {
  state_.process_code = LIBRAW_UNSPECIFIED_ERROR;
  // LibRaw fails, but the general decoder reads the file.
  auto image = make(fixtures::write_bytes(dir_.path(), "j.nef", smooth_jpeg(64, 48)), RawDisplayOptions{});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->source, "image");
  EXPECT_EQ(read_raw_preview_cache(cache_file_)->source, "image");
  // Nothing anywhere: the rendering's error.
  EXPECT_EQ(make(source(), RawDisplayOptions{}).error(), "Failed to process RAW preview: Unspecified error");
  // LibRaw is still set to fail, yet the system's error comes back, so a missing file is noticed
  // before any processing.
  EXPECT_EQ(make(dir_.path() / "missing.nef", RawDisplayOptions{}).error(), "No such file or directory (os error 2)");
  auto cloud = std::make_shared<platform::FakeCloudPlaceholders>();
  const fs::path placeholder = source("cloud.nef");
  // The placeholder exists on disk with its one byte, so the mark alone causes the refusal.
  cloud->mark(placeholder);
  platform::ScopedCloudPlaceholders scoped(cloud);
  EXPECT_EQ(make(placeholder, RawDisplayOptions{}).error(),
            "File is online-only. Download it in your cloud storage app first: " + placeholder.string());
}

TEST(RawPreviewTrim, OldestGoFirstAndTemporariesStay) {
  testkit::TempDir dir;
  const fs::path folder = dir.path() / "raw-previews";
  fs::create_directories(folder);
  constexpr std::uint64_t MiB = 1024 * 1024;
  // Twelve sparse 50 MiB entries, the first the oldest, and a large leftover temporary.
  for (int i = 0; i < 12; ++i) {
    const fs::path p = folder / fmt::format("{:064x}", i);
    testkit::write_file(p, "");
    fs::resize_file(p, 50 * MiB);
    // The time is set after the resize, which would otherwise replace it with the current time.
    // Steps of one minute give the entries a clear order of age.
    testkit::set_mtime(p, 1'600'000'000 + i * 60);
  }
  testkit::write_file(folder / "0123.tmp", "");
  fs::resize_file(folder / "0123.tmp", 100 * MiB);
  // This is older than every entry, so a trim that treated temporaries as entries would remove it
  // first.
  testkit::set_mtime(folder / "0123.tmp", 1'500'000'000);

  fixtures::FakeLibRaw fake;
  fake.state.width = 1600, fake.state.height = 1200;
  fake.state.entries = {jpeg_thumb(1024, 768)};
  const fs::path src = fixtures::write_bytes(dir.path(), "a.nef", {0});
  rt::AsyncSemaphore permits(1);
  // There is no separate call to trim: storing the new preview has to bring the folder under the
  // limit.
  auto made = make_raw_preview_blocking(src, folder / std::string(64, 'f'), *permits.try_acquire(), {}, false);
  ASSERT_TRUE(made) << made.error();

  std::uint64_t total = 0;
  // Cache entries have no extension, so this sum leaves the 100 MiB temporary out.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension().empty()) total += e.file_size();
  // The twelve entries take 600 MiB. Removing the two oldest leaves 500 MiB plus the new preview,
  // which has to fit.
  EXPECT_LE(total, RAW_PREVIEW_CACHE_LIMIT);
  EXPECT_FALSE(fs::exists(folder / fmt::format("{:064x}", 0)));
  EXPECT_FALSE(fs::exists(folder / fmt::format("{:064x}", 1)));
  // Trimming stops once the rest fits, so the third oldest entry stays.
  EXPECT_TRUE(fs::exists(folder / fmt::format("{:064x}", 2)));
  EXPECT_TRUE(fs::exists(folder / "0123.tmp"));
  EXPECT_TRUE(fs::exists(folder / std::string(64, 'f')));
}

class RawPairCompanion : public cache::test::ThumbLibrary {};

TEST_F(RawPairCompanion, OnlyWithPreferPairAndAnExistingImagePartner) {
  auto album = add_album(photos_);
  write(photos_ / "a.NEF", {1, 2, 3});
  write(photos_ / "a.JPG", cache::test::jpeg_bytes());
  const auto raw = add_file(album, photos_ / "a.NEF", 3);
  const auto jpg = add_file(album, photos_ / "a.JPG", 1);
  const RawDisplayOptions prefer{RawPreviewMode::embedded, true, false};
  // Both files share a folder and a stem, but a matching name does not make a pair.
  EXPECT_FALSE(find_raw_pair_companion(raw, prefer));  // not paired
  // The pair is recorded on the RAW row: its subtype marks it and `live_photo_video_id` holds the
  // id of the JPEG.
  exec("UPDATE afiles SET media_subtype = 'raw_jpeg_pair', live_photo_video_id = ?1 WHERE id = ?2", jpg, raw);
  EXPECT_FALSE(find_raw_pair_companion(raw, RawDisplayOptions{}));
  auto partner = find_raw_pair_companion(raw, prefer);
  ASSERT_TRUE(partner);
  EXPECT_EQ(partner->id, jpg);
  // The database rows stay as they are, so the next lookup can fail only by checking the disk.
  fs::remove(photos_ / "a.JPG");
  EXPECT_FALSE(find_raw_pair_companion(raw, prefer));
  // An unknown id gives no partner rather than an error.
  EXPECT_FALSE(find_raw_pair_companion(9999, prefer));
}

}  // namespace
}  // namespace vyx::image
