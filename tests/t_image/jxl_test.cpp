// JPEG XL: layouts by header, the cut header, and the one orientation that counts.
#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "t_image/jxl/jxl.hpp"
#include "testkit.hpp"

namespace vyx::jxl {
namespace {

using image::Layout;
namespace fx = image::fixtures;

// Writes small JPEG XL files and reads them back through the header, the orientation lookup and
// the full decode. Opening a decoder reports the size as stored, while decoding returns the
// picture already turned. The files are lossless, so integer results can be compared byte for
// byte.
TEST(Jxl, LayoutsFollowTheHeader) {
  testkit::TempDir dir;
  struct Case { Layout in, out; };
  for (const Case& c : {Case{Layout::grey16, Layout::grey16}, Case{Layout::rgb32f, Layout::rgb32f},
                        Case{Layout::rgba8, Layout::rgba8}, Case{Layout::rgb8, Layout::rgb8}}) {
    const image::Image src = image::test::pattern(c.in, 7, 5);
    const auto path = fx::write_bytes(dir.path(), "a.jxl", fx::jxl(src));
    auto img = decode_jxl_image(path);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout(), c.out);
    EXPECT_EQ(img->width(), 7u);
    if (c.in != Layout::rgb32f) {
      EXPECT_EQ(img->bytes(), src.bytes());  // lossless
    }
  }
}

TEST(Jxl, CutHeaderAndExtension) {
  testkit::TempDir dir;
  const fx::Bytes whole = fx::jxl(image::test::pattern(Layout::rgb8, 300, 200));
  // Twenty bytes are too few to hold the header, so opening itself fails, before any pixels are
  // asked for.
  const auto cut = fx::write_bytes(dir.path(), "cut.jxl", fx::Bytes(whole.begin(), whole.begin() + 20));
  EXPECT_EQ(open_jxl_decoder(cut).error(), "reader ended before parsing image header");
  EXPECT_EQ(open_jxl_decoder(dir / "none.jxl").error(), "Failed to open JXL image: No such file or directory (os error 2)");
  EXPECT_TRUE(is_jxl_extension("a/B.JXL"));
  // Only the last extension counts, and the line above shows that its case does not.
  EXPECT_FALSE(is_jxl_extension("a/b.jxl.png"));
}

TEST(Jxl, OrientationFromTheCodestreamElseTheExifBox) {
  testkit::TempDir dir;
  const image::Image src = image::test::pattern(Layout::rgb8, 4, 3);
  struct Case { std::uint32_t codestream; std::optional<std::uint16_t> exif; std::uint32_t effective; };
  // A codestream value other than 1 wins, so 3 with Exif 6 gives 3. With 1 the Exif value is used
  // if present. The pair 6 and 6 would show a picture turned twice.
  for (const Case& c : {Case{1, 6, 6}, Case{6, std::nullopt, 6}, Case{6, 6, 6}, Case{1, std::nullopt, 1}, Case{3, 6, 3}}) {
    SCOPED_TRACE(testing::Message() << c.codestream << "/" << c.exif.value_or(0));
    const auto path = fx::write_bytes(dir.path(), "o.jxl", fx::jxl(src, c.codestream, c.exif));
    auto source = open_jxl_decoder(path);
    ASSERT_TRUE(source) << source.error();
    // Orientation 6 makes the decoded picture 3x4, yet the header still says 4 wide.
    EXPECT_EQ(source->header().width, 4u);  // stored size
    EXPECT_EQ(read_jxl_orientation(path), c.effective);
    auto img = decode_jxl_image(path);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(*img, image::apply_orientation(src, c.effective));  // turned exactly once
  }
}

}  // namespace
}  // namespace vyx::jxl
