// HEIF/HEIC through libheif, the fallback chain, and the extension tests.
#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "t_image/image_size.hpp"
#include "t_heif/heif.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"

namespace vyx::heif {
namespace {

using image::Layout;
namespace fx = image::fixtures;

TEST(Heif, RgbaHeicGivesRgbWithStoredColours) {
  testkit::TempDir dir;
  image::Image rgba(Layout::rgba8, 32, 16);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::uint8_t* p = rgba.row(y) + x * 4;
      p[0] = 200, p[1] = 120, p[2] = 60, p[3] = x < 16 ? 0 : 255;
    }
  auto img = decode_heif_rgb(fx::write_bytes(dir.path(), "a.heic", fx::heic(rgba)));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout(), Layout::rgb8);
  EXPECT_EQ(img->width(), 32u);
  const std::uint8_t* transparent = img->row(8) + 4 * 3;  // keeps its colour, not blended
  EXPECT_NEAR(transparent[0], 200, 6);
  EXPECT_NEAR(transparent[1], 120, 6);
  EXPECT_NEAR(transparent[2], 60, 6);
}

TEST(Heif, CutFileAndBadPathFailWithTexts) {
  testkit::TempDir dir;
  const fx::Bytes whole = fx::heic(image::test::smooth_rgb(64, 64));
  auto cut = decode_heif_rgb(fx::write_bytes(dir.path(), "cut.heic", fx::Bytes(whole.begin(), whole.begin() + 200)));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("libheif error code=")) << cut.error();
  EXPECT_NE(cut.error().find(" msg="), std::string::npos);
  EXPECT_EQ(decode_heif_rgb(std::string("bad\xff.heic")).error(), "Invalid file path");
  EXPECT_EQ(image::format_heif_error(0, 0, "x"), "ok");
  EXPECT_EQ(image::format_heif_error(2, 101, "bad \xff"), "libheif error code=2 subcode=101 msg=bad \xEF\xBF\xBD");
}

TEST(Heif, FallbackUsesTheGeneralDecoderThenFfmpeg) {
  testkit::TempDir dir;
  std::vector<std::string> calls;
  const HeifFallbackServices fake{
      .resize_and_encode = [&](const image::Image& img, std::uint32_t o, std::uint32_t size) -> Result<Bytes> {
        calls.push_back("encode " + std::to_string(img.width()) + " " + std::to_string(o) + " " + std::to_string(size));
        return Bytes{1, 2, 3};
      },
      .video_frame = [&](const std::filesystem::path&, std::uint32_t size) -> std::optional<Bytes> {
        calls.push_back("ffmpeg " + std::to_string(size));
        return std::nullopt;
      },
      .exif_orientation = [](const std::filesystem::path&) { return 6u; },
  };
  // A PNG named .heic: libheif refuses it, the general decoder reads it.
  const auto png = fx::write_bytes(dir.path(), "png.heic", *image::encode_png(image::test::pattern(Layout::rgb8, 9, 9)));
  auto preview = decode_heif_for_preview(png, fake);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(*preview, (Bytes{1, 2, 3}));
  // Nothing decodes it: ffmpeg is asked, and gives nothing.
  auto none = decode_heif_fallback(fx::write_bytes(dir.path(), "junk.heic", fx::Bytes(100, 7)), 256, fake);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A real HEIC goes through libheif at 4096 and orientation 1.
  ASSERT_TRUE(decode_heif_for_preview(fx::write_bytes(dir.path(), "real.heic", fx::heic(image::test::smooth_rgb(20, 10))), fake));
  EXPECT_EQ(calls, (std::vector<std::string>{"encode 9 6 4096", "ffmpeg 256", "encode 20 1 4096"}));
}

TEST(Heif, LargePhotoPreviewFitsInto4096) {
  // Wider than the preview's bound (and its shorter side still long enough to be scaled with
  // it), with a quarter of the pixels of a 6000 x 4000 photo to encode.
  testkit::TempDir dir;
  const auto heic = fx::write_bytes(dir.path(), "big.heic", fx::heic(image::test::smooth_rgb(4800, 1280)));
  auto preview = decode_heif_for_preview(heic);
  ASSERT_TRUE(preview && *preview) << (preview ? "none" : preview.error());
  auto size = image::read_image_size(**preview);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 4096u);
  EXPECT_LE(size->height, 1093u);
  EXPECT_GE(size->height, 1092u);
}

TEST(Heif, ExtensionFamilies) {
  EXPECT_TRUE(is_heif_extension("a/IMG.HEIC"));
  EXPECT_TRUE(is_heif_extension("x.Hif"));
  EXPECT_TRUE(is_heif_extension("x.heif"));
  EXPECT_FALSE(is_heif_extension("x.heics"));
  EXPECT_FALSE(is_heif_extension("heic"));
  EXPECT_TRUE(is_jpeg_extension("x.JFIF"));
  EXPECT_TRUE(is_jpeg_extension("x.jpe"));
  EXPECT_FALSE(is_jpeg_extension("x.png"));
}

}  // namespace
}  // namespace vyx::heif
