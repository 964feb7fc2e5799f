// Preview sources by format, the in-memory cache of converted previews, display and editable
// pictures, and the lookup of finished previews.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/runtime.hpp"
#include "fake_libraw.hpp"
#include "image_fixtures.hpp"
#include "platform/cloud.hpp"
#include "t_cache_storage/affinity_preview.hpp"
#include "t_image/affinity_preview.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"
#include "t_image/preview/preview_sources.hpp"
#include "testkit.hpp"

namespace vyx::preview {
namespace {

namespace fs = std::filesystem;
using image::ImageSize;
using image::fixtures::write_bytes;

// The three bytes are mode, prefer_pair and auto_bright, in the order that RawOptionBytes checks
// at the end of the file. Only the mode byte differs between these two constants, so a change of
// result comes from the mode alone.
const OptionBytes kEmbedded{0, 0, 0};
const OptionBytes kRendered{1, 0, 0};

// An unreadable picture is recorded as a failure with its error text, and a default ImageSize is
// returned so that the test goes on without dereferencing an error.
ImageSize size_of(const Bytes& b) {
  auto s = image::read_image_size(b);
  EXPECT_TRUE(s) << s.error();
  return s ? *s : ImageSize{};
}
// The answer of a call that must succeed.
MaybeBytes answered(Result<MaybeBytes> r) {
  // A failed call yields the single byte 0xEE instead of an empty value. Several tests expect "no
  // bytes", and an error must not compare equal to that answer.
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(*r) : MaybeBytes(Bytes{0xEE});
}
// Looks only at the two start bytes of a JPEG, FF D8. The size is tested first, so short or empty
// input is answered with false instead of being read past its end.
bool is_jpeg(const Bytes& b) { return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8; }

// The cache has room for eight paths. Entries 0 to 7 fill it, the lookup of 0 makes 1 the oldest,
// and storing 8 therefore pushes out 1 and not 0.
TEST(PreviewSourceCache, LeastRecentlyUsedOutAndKeysChecked) {
  PreviewSourceCache cache(8);
  // Stands for a file of size 10 with modified time 1000. An entry answers a lookup only when
  // size, time and option bytes are all equal.
  const PreviewSourceCache::Key key{10, 1000, kEmbedded};
  for (int i = 0; i < 8; ++i) cache.store("/p/" + std::to_string(i), key, Bytes{std::uint8_t(i)});
  EXPECT_EQ(cache.lookup("/p/0", key), Bytes{0});  // now the most recent
  cache.store("/p/8", key, Bytes{8});
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_FALSE(cache.find_path("/p/1"));  // the least recently used went
  EXPECT_EQ(cache.find_path("/p/0"), Bytes{0});
  // Another size, time or option bytes: a miss that removes the entry.
  for (const PreviewSourceCache::Key& other :
       {PreviewSourceCache::Key{11, 1000, kEmbedded}, PreviewSourceCache::Key{10, 1001, kEmbedded},
        PreviewSourceCache::Key{10, 1000, kRendered}}) {
    // Stored again in each pass because the mismatch before it removed the entry. Without this the
    // second and third keys would miss merely because nothing was there.
    cache.store("/p/x", key, Bytes{1, 2});
    // lookup compares the whole key, while find_path asks by path alone. The miss of find_path on
    // the next line thus shows that the stale entry is gone, not just refused.
    EXPECT_FALSE(cache.lookup("/p/x", other));
    EXPECT_FALSE(cache.find_path("/p/x"));
  }
  cache.store("/p/2", key, Bytes{22});  // replaced in place
  EXPECT_EQ(cache.lookup("/p/2", key), Bytes{22});
}

class PreviewSources : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const image::fixtures::Bytes& bytes) { return write_bytes(dir_.path(), name, bytes); }
  testkit::TempDir dir_;
};

// The fake decoder's render count tells a stored answer from a new conversion. It goes 1, 1, 2, 3,
// 3: made, served, made for other options, made for another time, served.
TEST_F(PreviewSources, HardFormatsAreCachedUntilTheFileOrOptionsChange) {
  image::fixtures::FakeLibRaw fake;
  // The file written below holds a single zero byte, so a picture of 600 by 400 can come only from
  // the fake.
  fake.state.width = 600, fake.state.height = 400;
  const std::string raw = file("a.nef", {0}).string();
  auto first = resolve_preview_source_blocking(raw, kRendered);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(is_jpeg(*first));
  EXPECT_EQ(size_of(*first), (ImageSize{600, 400}));
  EXPECT_EQ(fake.state.renders, 1);
  EXPECT_EQ(resolve_preview_source_blocking(raw, kRendered), first);
  EXPECT_EQ(fake.state.renders, 1);  // served from memory
  // No ring reader is given, so the answer comes from the source cache. That cache is asked by
  // path here: the default options differ from the rendered ones it was stored with, and it still
  // answers.
  EXPECT_EQ(get_cached_preview_bytes(raw, image::RawDisplayOptions{}, {}), first);
  (void)resolve_preview_source_blocking(raw, OptionBytes{1, 0, 1});
  EXPECT_EQ(fake.state.renders, 2);  // other options: made again
  // Gives the file a fixed time in the past that differs from the moment it was written. Path,
  // size and options stay the same, so only the time in the key can cause the next render.
  testkit::set_mtime(raw, 1'600'000'000);
  (void)resolve_preview_source_blocking(raw, OptionBytes{1, 0, 1});
  EXPECT_EQ(fake.state.renders, 3);  // touched: made again
  (void)resolve_preview_source_blocking(raw, OptionBytes{1, 0, 1});
  EXPECT_EQ(fake.state.renders, 3);
  // Ordinary images are sent as stored and never cached.
  const auto jpeg = image::fixtures::progressive_jpeg(16, 8);
  const std::string plain = file("b.jpg", jpeg).string();
  EXPECT_EQ(resolve_preview_source_blocking(plain, kEmbedded), jpeg);
  EXPECT_FALSE(preview_source_cache().find_path(plain));
  // A missing file reports the system's own error text with its number; 2 is ENOENT.
  EXPECT_EQ(resolve_preview_source_blocking((dir_ / "none.jpg").string(), kEmbedded).error(),
            "No such file or directory (os error 2)");
}

// A TIFF's converted preview is cached under a key that holds the modified time, and a time before
// the epoch is refused there. A JPEG is sent as stored and needs no key, so the same time does not
// matter to it.
TEST_F(PreviewSources, TimesBefore1970FailOnlyForHardFormats) {
  const fs::path tif = file("old.tif", image::fixtures::tiff(image::test::pattern(image::Layout::rgb8, 8, 8), false));
  const fs::path jpg = file("old.jpg", image::fixtures::progressive_jpeg(8, 8));
  // One hour before the epoch, which makes the time in seconds negative.
  testkit::set_mtime(tif, -3600);
  testkit::set_mtime(jpg, -3600);
  EXPECT_EQ(resolve_preview_source_blocking(tif.string(), kEmbedded).error(),
            "Invalid file modified time for cache: " + tif.string());
  EXPECT_TRUE(resolve_preview_source_blocking(jpg.string(), kEmbedded));
}

// A TIFF counts as a hard format: preview and display bytes are converted to JPEG, while the
// editable form is a decoded picture. Its size stays 40 by 30; applying orientation 6 would have
// made it 30 by 40.
TEST_F(PreviewSources, OrdinaryTiffGetsAJpegAndAnEditablePicture) {
  const auto pattern = image::test::pattern(image::Layout::rgb8, 40, 30);
  const std::string tif = file("plain.tif", image::fixtures::tiff(pattern, false)).string();
  auto shown = resolve_preview_source_blocking(tif, kEmbedded);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(is_jpeg(*shown));
  EXPECT_EQ(size_of(*shown), (ImageSize{40, 30}));
  auto display = load_display_image_blocking(tif);
  // Two levels have to be checked before the double dereference below: the call must not have
  // failed, and it must have produced bytes.
  ASSERT_TRUE(display && *display);
  EXPECT_TRUE(is_jpeg(**display));
  auto editable = load_editable_image_blocking(tif, 6);  // upright already: 6 is not applied
  ASSERT_TRUE(editable) << editable.error();
  EXPECT_EQ(editable->width(), 40u);
  EXPECT_EQ(editable->height(), 30u);
}

TEST_F(PreviewSources, EditableOrientationAppliesToOrdinaryImagesOnly) {
  const std::string jpg = file("o6.jpg", image::fixtures::progressive_jpeg(40, 30)).string();
  struct Case { std::int32_t orientation; std::uint32_t w, h; };
  // Orientation 6 is a quarter turn clockwise and swaps the sides, so 40x30 becomes 30x40. 1 means
  // upright, and 0 and 9 lie outside the EXIF range of 1 to 8, so these three leave the picture as
  // it is.
  for (const Case& c : {Case{6, 30, 40}, Case{1, 40, 30}, Case{0, 40, 30}, Case{9, 40, 30}}) {
    auto picture = load_editable_image_blocking(jpg, c.orientation);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width(), c.w) << c.orientation;
    EXPECT_EQ(picture->height(), c.h) << c.orientation;
  }
  // Swapped sides alone would not tell a clockwise turn from a counterclockwise one. So one rgb
  // pixel, three bytes, is compared: the lower left of the original, at the start of row 29, must
  // become the upper left.
  const auto original = *image::decode_image_file(jpg);
  const auto turned = *load_editable_image_blocking(jpg, 6);
  // Clockwise: the new top row is the old left column read bottom to top.
  EXPECT_EQ(std::vector<std::uint8_t>(turned.row(0), turned.row(0) + 3),
            std::vector<std::uint8_t>(original.row(29), original.row(29) + 3));
  // JPEG XL is treated like the TIFF above: the orientation passed in is not applied, so the width
  // stays 40 and does not become 30.
  const std::string jxl = file("a.jxl", image::fixtures::jxl(image::test::pattern(image::Layout::rgb8, 40, 30))).string();
  auto picture = load_editable_image_blocking(jxl, 6);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width(), 40u);
  auto preview = resolve_preview_source_blocking(jxl, kEmbedded);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(size_of(*preview), (ImageSize{40, 30}));
}

TEST_F(PreviewSources, AffinityDocumentWithoutPreview) {
  // The document consists of seven letters and holds no picture that could be found.
  const std::string doc = file("a.afphoto", {'P', 'e', 'r', 's', 'o', 'n', 'a'}).string();
  auto shown = resolve_preview_source_blocking(doc, kEmbedded);
  ASSERT_TRUE(shown) << shown.error();
  // The three entry points report the same lack in different ways: the preview is a placeholder
  // PNG, the display picture is a success without bytes, and the editable picture is an error.
  // Callers have to tell these apart.
  EXPECT_EQ(*shown, image::preview_placeholder_png());
  EXPECT_EQ(answered(load_display_image_blocking(doc)), MaybeBytes());
  EXPECT_EQ(load_editable_image_blocking(doc, 1).error(), "Missing embedded Affinity preview");
  // Not even opened: a document that does not exist answers the same.
  EXPECT_EQ(answered(load_editable_image_sync((dir_ / "missing.afdesign").string())), MaybeBytes());
}

// Needs the ImageMagick command convert, which writes the layered test file, and ffmpeg, which
// reads it back.
TEST_F(PreviewSources, PhotoshopThroughFfmpeg) {
  const fs::path png = file("src.png", *image::encode_png(image::test::smooth_rgb(64, 48)));
  const fs::path psd = dir_ / "layers.psd";
  const std::string cmd = "convert '" + png.string() + "' -compress none '" + psd.string() + "'";
  // A nonzero exit status ends the test here, since everything below needs the file that the
  // command writes.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto shown = resolve_preview_source_blocking(psd.string(), kEmbedded);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(is_jpeg(*shown));
  const ImageSize s = size_of(*shown);  // ffmpeg fits the frame into 4096 (and so enlarges it)
  // Compares the 4:3 shape by cross multiplication, which needs no fractions. The source gives 64
  // * 3 = 48 * 4 = 192, and an enlarged 4096 by 3072 would give 12288 on both sides.
  EXPECT_EQ(s.width * 3, s.height * 4);
  auto editable = load_editable_image_blocking(psd.string(), 1);
  ASSERT_TRUE(editable) << editable.error();
  EXPECT_EQ(editable->width() * 3, editable->height() * 4);
  // The sync form has no bytes for a Photoshop file, though the blocking form above decoded the
  // same file. It is a success without a value, not an error.
  EXPECT_EQ(answered(load_editable_image_sync(psd.string())), MaybeBytes());
}

TEST_F(PreviewSources, OnlineOnlyFilesAreRefusedUnread) {
  auto cloud = std::make_shared<platform::FakeCloudPlaceholders>();
  const fs::path jpg = file("c.jpg", image::fixtures::progressive_jpeg(8, 8));
  // The file on disk is a complete JPEG, so the refusals below come from the mark alone and not
  // from unreadable content.
  cloud->mark(jpg);
  // This has to be a named object: it lives until the test ends, whereas a temporary would be
  // destroyed at the end of its own statement.
  platform::ScopedCloudPlaceholders scoped(cloud);
  const std::string text = "File is online-only. Download it in your cloud storage app first: " + jpg.string();
  EXPECT_EQ(resolve_preview_source_blocking(jpg.string(), kEmbedded).error(), text);
  EXPECT_EQ(load_display_image_blocking(jpg.string()).error(), text);
  EXPECT_EQ(load_editable_image_blocking(jpg.string(), 1).error(), text);
}

TEST_F(PreviewSources, AsynchronousFormsAnswerThroughTheirCallback) {
  rt::Runtime runtime;
  const std::string jpg = file("d.jpg", image::fixtures::progressive_jpeg(20, 10)).string();
  std::promise<Result<image::Image>> editable;
  // The callback refers to the local promise, and get() on the next line waits until the value is
  // set before the test moves on. Orientation 6 turns 20 by 10 into 10 by 20, hence the width of
  // 10 below.
  load_editable_image(runtime, jpg, 6, [&](Result<image::Image> r) { editable.set_value(std::move(r)); });
  auto picture = editable.get_future().get();
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width(), 10u);
  std::promise<Result<Bytes>> shown;
  resolve_preview_source(runtime, jpg, kEmbedded, [&](Result<Bytes> r) { shown.set_value(std::move(r)); });
  EXPECT_TRUE(shown.get_future().get());
  std::promise<Result<MaybeBytes>> display;
  load_display_image(runtime, jpg, [&](Result<MaybeBytes> r) { display.set_value(std::move(r)); });
  EXPECT_EQ(answered(display.get_future().get()), MaybeBytes());  // an ordinary image needs no conversion
}

TEST(CachedPreviewBytes, RingFirstThenTheSourceCache) {
  // Owns the bytes and the path that the visitor is shown, so both stay valid for the whole visit.
  struct Entry { Bytes bytes; std::string path; image::RawDisplayOptions options; bool full; };
  const image::RawDisplayOptions embedded{}, rendered{image::RawPreviewMode::rendered, false, false};
  // Oldest first, as the preview scheme keeps them.
  std::vector<Entry> ring = {{{1}, "/r/a.nef", embedded, false},
                             {{2}, "/r/a.nef", rendered, true},
                             {{3}, "/r/a.nef", rendered, false},
                             {{4}, "/r/b.nef", embedded, false}};
  // The reader must go from newest to oldest and stop once the visitor returns true. The list is
  // kept oldest first, hence the reverse iterators; walking forward would return older entries for
  // the same options.
  const RecentRawPreviewReader recent = [&](const RecentRawPreviewVisitor& visit) {
    for (auto it = ring.rbegin(); it != ring.rend(); ++it)
      if (visit({it->bytes, it->path, it->options, it->full})) return;
  };
  EXPECT_EQ(get_cached_preview_bytes("/r/a.nef", embedded, recent), Bytes{1});  // equal options, though older
  EXPECT_EQ(get_cached_preview_bytes("/r/a.nef", rendered, recent), Bytes{3});  // the newest of equal options
  // No entry has embedded mode with auto_bright, so the newest entry of that path answers whatever
  // its options are. That is 3, as 4 belongs to another path.
  EXPECT_EQ(get_cached_preview_bytes("/r/a.nef", {image::RawPreviewMode::embedded, false, true}, recent), Bytes{3});
  EXPECT_EQ(get_cached_preview_bytes("/r/c.heic", embedded, recent), MaybeBytes());
  preview_source_cache().store("/r/c.heic", {1, 2, kEmbedded}, Bytes{9});
  // The ring has nothing for this path, so the source cache answers. It was stored with embedded
  // option bytes and is asked with rendered ones, which shows that the options play no part in
  // this step.
  EXPECT_EQ(get_cached_preview_bytes("/r/c.heic", rendered, recent), Bytes{9});
  // The ring holds this path, but an empty reader is passed and the source cache has no entry for
  // it, so there is no answer. An empty reader must be accepted and not called.
  EXPECT_EQ(get_cached_preview_bytes("/r/b.nef", embedded, {}), MaybeBytes()) << "an empty ring";
}

// Mode byte 1 stands for rendered and 0 for embedded. In both samples the middle byte differs from
// its neighbours, so prefer_pair cannot change places with another field unnoticed.
TEST(RawOptionBytes, PackedInTheirOrder) {
  const image::RawDisplayOptions o{image::RawPreviewMode::rendered, false, true};
  EXPECT_EQ(pack_raw_display_options(o), (OptionBytes{1, 0, 1}));
  EXPECT_EQ(unpack_raw_display_options({1, 0, 1}), o);
  EXPECT_EQ(unpack_raw_display_options({0, 1, 0}), (image::RawDisplayOptions{image::RawPreviewMode::embedded, true, false}));
}

}  // namespace
}  // namespace vyx::preview
