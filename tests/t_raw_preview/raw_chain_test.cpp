// The RAW chains: orientation rules as tables, the embedded-preview and rendering choices on a
// fake LibRaw, and the same paths once on real DNG files.
#include <gtest/gtest.h>

#include "dng_writer.hpp"
#include "fake_libraw.hpp"
#include "image_fixtures.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"
#include "t_image/raw_preview/raw_previews.hpp"
#include "testkit.hpp"

namespace vyx::image {
namespace {

using fixtures::FakeThumb;
using fixtures::jpeg_thumb;
using fixtures::smooth_jpeg;
namespace fs = std::filesystem;

// Exercises the steps that turn a RAW file into a viewable JPEG: embedded preview, rendering, EXIF
// thumbnail and plain image decoding. The orientation and bitmap functions are tested directly
// with tables. The chains run against a fake LibRaw whose sizes, thumbnails and error codes are
// set before each call, and its render counter shows whether a step was skipped. Results are
// judged by the size of the JPEG they return, so a wrong turn or a wrong choice of thumbnail shows
// up as wrong dimensions. A final group repeats the main paths on generated files without the
// fake.
constexpr RawDisplayOptions kEmbedded{};
constexpr RawDisplayOptions kRendered{RawPreviewMode::rendered, false, false};


// There are two ways to have no picture: an error, which fails the test here, and a success that
// holds nothing. Both return an empty size, so the caller's comparison fails as well instead of
// reading a missing JPEG.
ImageSize size_of(const Result<MaybeJpeg>& r) {
  EXPECT_TRUE(r) << r.error();
  if (!r || !*r) return {};
  return *read_image_size(**r);
}

TEST(RawOrientation, FlipCodes) {
  struct Case { std::int32_t flip; std::optional<std::uint32_t> o; };
  // LibRaw's own codes and plain degrees are both accepted, so 5 and 270 each give 8, and 6 and 90
  // each give 6. Anything else gives no orientation, which differs from 1, the upright one.
  for (const Case& c : {Case{0, 1}, Case{360, 1}, Case{3, 3}, Case{180, 3}, Case{5, 8}, Case{270, 8}, Case{6, 6},
                        Case{90, 6}, Case{1, std::nullopt}, Case{2, std::nullopt}, Case{4, std::nullopt},
                        Case{-1, std::nullopt}})
    EXPECT_EQ(libraw_flip_to_orientation(c.flip), c.o) << c.flip;
}

TEST(RawOrientation, OwnExifThenFlipsThenAspect) {
  // The height exceeds the width, which is what brings the aspect test into play. A 600 × 400
  // preview turned by 6 becomes 400 × 600 and matches this shape; a 400 × 600 one matches it
  // unturned.
  const RawDimensions portrait{4000, 6000, 6};
  struct Case {
    std::optional<std::uint32_t> own;
    std::int32_t thumb_flip;
    std::uint32_t w, h;
    RawDimensions raw;
    std::uint32_t expected;
  };
  for (const Case& c : {
           Case{3, 6, 600, 400, portrait, 3},            // the preview's own EXIF wins
           Case{{}, 6, 600, 400, portrait, 6},           // stored on its side: turned
           Case{{}, 6, 400, 600, portrait, 1},           // already portrait-shaped: kept
           Case{{}, 0, 600, 400, portrait, 6},           // the thumbnail says 1, the shape says 6
           Case{{}, 6, 500, 500, portrait, 6},           // square fits nothing: the thumbnail's
           Case{{}, 2, 600, 400, {6000, 4000, 2}, 1},    // flip 2 means nothing: 1
           Case{{}, 3, 600, 400, {6000, 4000, 0}, 3},    // landscape RAW: no aspect test
           Case{{}, 6, 0, 400, portrait, 6},             // a zero size: no aspect test
       }) {
    SCOPED_TRACE(testing::Message() << c.thumb_flip << " " << c.w << "x" << c.h);
    EXPECT_EQ(resolve_raw_preview_orientation(c.own, c.thumb_flip, c.w, c.h, c.raw), c.expected);
  }
  // Without an EXIF orientation the answer is empty rather than 1, so that the flips are consulted
  // next.
  EXPECT_EQ(read_jpeg_buffer_orientation(smooth_jpeg(8, 8)), std::nullopt);
}

TEST(ProcessedRawImage, Layouts16BitOrderAndRefusals) {
  auto bitmap = [](std::uint16_t colors, std::uint16_t bits, std::size_t bytes) {
    // The fields after the bytes are the format, the width, the height, the colours and the bits.
    // This is a bitmap (format 2) of two pixels in one row; format 1, used further down, is a
    // JPEG.
    return ProcessedRawImage{std::vector<std::uint8_t>(bytes, 0), 2, 2, 1, colors, bits};
  };
  struct Case { std::uint16_t colors, bits; Layout layout; const char* short_text; };
  for (const Case& c : {Case{1, 8, Layout::grey8, "Failed to create grayscale image buffer"},
                        Case{1, 16, Layout::grey16, "Failed to create 16-bit grayscale image buffer"},
                        Case{3, 8, Layout::rgb8, "Failed to create RGB image buffer"},
                        Case{3, 16, Layout::rgb16, "Failed to create 16-bit RGB image buffer"},
                        Case{4, 8, Layout::rgba8, "Failed to create RGBA image buffer"},
                        Case{4, 16, Layout::rgba16, "Failed to create 16-bit RGBA image buffer"}}) {
    // Two pixels times colours times bytes per sample: three colours at 16 bits need 2 × 3 × 2 =
    // 12 bytes. Exactly 12 must decode and 11 must be refused with the text for that layout.
    const std::size_t need = 2u * c.colors * (c.bits / 8);
    auto ok = decode_processed_raw_image(bitmap(c.colors, c.bits, need));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->layout(), c.layout);
    EXPECT_EQ(decode_processed_raw_image(bitmap(c.colors, c.bits, need - 1)).error(), c.short_text);
  }
  // Sixteen bytes are more than either bitmap needs, so the refusal is about the layout and not
  // the length.
  EXPECT_EQ(decode_processed_raw_image(bitmap(2, 8, 16)).error(), "Unsupported bitmap payload: colors=2, bits=8");
  EXPECT_EQ(decode_processed_raw_image(bitmap(3, 12, 16)).error(), "Unsupported bitmap payload: colors=3, bits=12");
  // The colours and bits are valid here, which leaves the format number as the reason.
  EXPECT_EQ(decode_processed_raw_image({{}, 3, 1, 1, 3, 8}).error(), "Unsupported processed RAW image format: 3");
  EXPECT_TRUE(decode_processed_raw_image({{1, 2, 3}, 1, 1, 1, 3, 8})
                  .error()
                  .starts_with("Failed to decode processed RAW JPEG preview: "));
  // LibRaw's 16-bit samples come low byte first.
  auto grey = decode_processed_raw_image({{0x34, 0x12, 0xFF, 0x00}, 2, 2, 1, 1, 16});
  ASSERT_TRUE(grey);
  // Read high byte first, the two samples would be 0x3412 and 0xFF00.
  EXPECT_EQ(test::sample16(*grey, 0, 0, 0), 0x1234u);
  EXPECT_EQ(test::sample16(*grey, 1, 0, 0), 0x00FFu);
  auto from_jpeg = decode_processed_raw_image({smooth_jpeg(6, 4), 1, 6, 4, 3, 8});
  ASSERT_TRUE(from_jpeg) << from_jpeg.error();
  EXPECT_EQ(from_jpeg->width(), 6u);
}

class FakeRaw : public ::testing::Test {
 protected:
  // The fake reads no bytes, but the chains read the file first.
  fs::path file(const std::string& name = "a.nef", const std::vector<std::uint8_t>& bytes = {0}) {
    return fixtures::write_bytes(dir_.path(), name, bytes);
  }
  // `state_` refers into this member, so it has to be declared first.
  fixtures::FakeLibRaw fake_;
  fixtures::FakeState& state_ = fake_.state;
  testkit::TempDir dir_;
};

TEST_F(FakeRaw, SmallPreviewOfALargeRawIsNotForViewing) {
  state_.width = 6000, state_.height = 4000;
  state_.entries = {jpeg_thumb(160, 120)};
  const fs::path raw = file();
  auto largest = extract_largest_raw_preview(raw);
  ASSERT_TRUE(largest) << largest.error();
  // Finding no usable preview is a success with nothing in it, not an error.
  EXPECT_FALSE(*largest);
  auto preview = render_raw_preview(raw, kEmbedded, 4096, true);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->source, "rendered");
  EXPECT_TRUE(preview->embedded_unavailable);
  // Half of 6000 × 4000 in each direction.
  EXPECT_EQ(*read_image_size(preview->bytes), (ImageSize{3000, 2000}));
  // One rendering for two calls: looking for the largest preview does not start one.
  EXPECT_EQ(state_.renders, 1);
}

TEST_F(FakeRaw, PreviewBoundsFollowSmallRaws) {
  state_.width = 800, state_.height = 600;
  // The larger JPEG comes second, so taking the first entry would give 400 × 300. It is as large
  // as the RAW itself, which makes it good enough for viewing despite its modest size.
  state_.entries = {jpeg_thumb(400, 300), jpeg_thumb(800, 600)};
  auto preview = render_raw_preview(file(), kEmbedded, 4096, false);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->source, "embedded");
  EXPECT_FALSE(preview->embedded_unavailable);
  EXPECT_EQ(*read_image_size(preview->bytes), (ImageSize{800, 600}));
  EXPECT_EQ(state_.renders, 0);
}

TEST_F(FakeRaw, PortraitRawTurnsALandscapePreviewOnly) {
  state_.width = 4000, state_.height = 6000, state_.flip = 6;
  // The preview lies on its side, so it is turned and its sides swap, from 1536 × 1024 to 1024 ×
  // 1536.
  state_.entries = {jpeg_thumb(1536, 1024)};
  EXPECT_EQ(size_of(extract_largest_raw_preview(file("l.nef"))), (ImageSize{1024, 1536}));
  // This one already has the RAW's shape. Applying flip 6 again would lay it on its side.
  state_.entries = {jpeg_thumb(1024, 1536)};
  EXPECT_EQ(size_of(extract_largest_raw_preview(file("p.nef"))), (ImageSize{1024, 1536}));
}

TEST_F(FakeRaw, ThumbnailForSizeTakesTheLaterOfEqualLongSides) {
  state_.width = 6000, state_.height = 4000;
  // The bitmap has the longest side but is passed over, as it is not a JPEG; it would have given a
  // width of 180. The two JPEGs tie at 640.
  state_.entries = {jpeg_thumb(640, 480), FakeThumb{.format = LIBRAW_THUMBNAIL_BITMAP, .width = 900, .height = 600},
                    jpeg_thumb(640, 360)};
  // Height 120 from the 640 × 360 one: 213 wide (the 640 × 480 one would give 160).
  EXPECT_EQ(size_of(extract_raw_thumbnail_for_size(file(), 120)), (ImageSize{213, 120}));
}

TEST_F(FakeRaw, RenderedThumbnailIsScaledToTheRequestedHeight) {
  state_.width = 6000, state_.height = 4000;
  state_.entries = {jpeg_thumb(160, 120)};
  // The RAW's 3:2 shape at height 512 gives a width of 768.
  EXPECT_EQ(size_of(render_raw_image(file(), 512, kRendered)), (ImageSize{768, 512}));
  EXPECT_EQ(state_.renders, 1);
  // Embedded mode takes the embedded JPEG at any size and renders nothing.
  EXPECT_EQ(size_of(render_raw_image(file(), 240, kEmbedded)), (ImageSize{320, 240}));
  EXPECT_EQ(state_.renders, 1);
}

TEST_F(FakeRaw, FailedRenderFallsThroughTheThumbnailChain) {
  state_.process_code = LIBRAW_UNSPECIFIED_ERROR;
  // A real DNG on disk, so that its EXIF thumbnail can be found while LibRaw fails.
  testkit::DngOptions o;
  // LibRaw's failure is simulated, so the file itself must contain a picture that can be found
  // without it.
  o.ifd0_preview = testkit::DngPreview{smooth_jpeg(320, 240), 320, 240};
  const fs::path dng = file("a.dng", testkit::make_dng(o));
  ::testing::internal::CaptureStderr();
  auto from_exif = create_raw_thumbnail(dng, 1, 120, kRendered);
  // Fetching the text also ends the capture, so it has to happen before the checks, whose own
  // messages would otherwise be swallowed.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("LibRaw dcraw_process failed for " + dng.string() + " (likely HE/HE* NEF)\n"), std::string::npos)
      << err;
  // In this fallback 120 limits the longer side: 320 × 240 becomes 120 × 90. Where an embedded
  // preview is used, the same number is the height.
  EXPECT_EQ(size_of(from_exif), (ImageSize{120, 90}));  // fitted by the thumbnail encoder

  // No EXIF thumbnail either: the file is read as an ordinary image (here a JPEG).
  ::testing::internal::CaptureStderr();
  auto plain = create_raw_thumbnail(file("b.nef", smooth_jpeg(64, 48)), 1, 32, kRendered);
  ::testing::internal::GetCapturedStderr();
  // The longer side is limited here too, so 64 × 48 becomes 32 × 24.
  EXPECT_EQ(size_of(plain), (ImageSize{32, 24}));

  // A processed picture that does not decode has its own line.
  state_.process_code = 0;
  // Processing now succeeds, but two colours match no supported layout, so the failure moves on to
  // the decoding step.
  state_.processed_colors = 2;
  ::testing::internal::CaptureStderr();
  (void)render_raw_image(file("c.nef"), 64, kRendered);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("LibRaw decode_processed_image failed for "),
            std::string::npos);
}

TEST_F(FakeRaw, ViewerErrorsAndTheDisplayFallback) {
  state_.process_code = LIBRAW_UNSPECIFIED_ERROR;
  const fs::path raw = file();
  // The viewer path reports LibRaw's error to its caller, while the display path below turns the
  // same failure into an empty success.
  EXPECT_EQ(render_raw_preview(raw, kRendered, 4096, false).error(), "Failed to process RAW preview: Unspecified error");
  // The display preview falls back to whatever picture is in the file: here none at all.
  auto shown = render_raw_preview_for_display(raw, kRendered);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_FALSE(*shown);
  // The processing error is still set, but opening comes first, so the message names the opening
  // step.
  state_.open_code = LIBRAW_FILE_UNSUPPORTED;
  EXPECT_EQ(extract_largest_raw_preview(raw).error(),
            "Failed to open RAW file with LibRaw: Unsupported file format or not RAW file");
}

// --- real DNG files --------------------------------------------------------------------------

TEST(RawDng, EmbeddedPreviewRenderingAndSizes) {
  // No fake is installed in this test, so LibRaw itself reads the generated file.
  testkit::TempDir dir;
  testkit::DngOptions o;  // 256 × 170
  o.ifd0_preview = testkit::DngPreview{smooth_jpeg(320, 240), 320, 240};
  const fs::path dng = fixtures::write_bytes(dir.path(), "a.dng", testkit::make_dng(o));

  EXPECT_EQ(size_of(extract_largest_raw_preview(dng)), (ImageSize{320, 240}));
  // Here 120 is the height: 320 × 240 is halved to 160 × 120.
  EXPECT_EQ(size_of(create_raw_thumbnail(dng, 1, 120, kEmbedded)), (ImageSize{160, 120}));
  EXPECT_EQ(size_of(render_raw_image(dng, 64, kRendered)), (ImageSize{96, 64}));  // from 128 × 85
  auto rendered = render_raw_preview(dng, RawDisplayOptions{RawPreviewMode::rendered, false, true}, 0, true);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(rendered->source, "brightened");
  EXPECT_FALSE(rendered->embedded_unavailable);
  // Half of 256 × 170, the RAW's own size; the embedded 320 × 240 preview plays no part in a
  // rendering.
  EXPECT_EQ(*read_image_size(rendered->bytes), (ImageSize{128, 85}));
  auto shown = render_raw_preview_for_display(dng, kEmbedded);
  EXPECT_EQ(size_of(shown), (ImageSize{320, 240}));
  // The dimensions are those of the RAW picture, although the embedded preview is larger.
  EXPECT_EQ(read_raw_dimensions(dng), (std::pair<std::uint32_t, std::uint32_t>{256, 170}));
  EXPECT_EQ(extract_raw_embedded_jpeg(dng).has_value(), true);
}

TEST(RawDng, SizesFromTheLaterSourcesAndTheirEnd) {
  testkit::TempDir dir;
  // LibRaw refuses a plain TIFF; the header reader measures it.
  const auto tiff = fixtures::tiff(test::pattern(Layout::rgb8, 24, 16), false);
  EXPECT_EQ(read_raw_dimensions(fixtures::write_bytes(dir.path(), "t.nef", tiff)),
            (std::pair<std::uint32_t, std::uint32_t>{24, 16}));
  // Three bytes satisfy none of the sources, and the error is a general one instead of the message
  // of a single reader.
  EXPECT_EQ(read_raw_dimensions(fixtures::write_bytes(dir.path(), "x.nef", {1, 2, 3})).error(),
            "Failed to resolve RAW dimensions");
}

}  // namespace
}  // namespace vyx::image
