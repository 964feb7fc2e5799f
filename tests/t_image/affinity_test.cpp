// Affinity previews through a fake finder, and the placeholder picture.
#include <gtest/gtest.h>

#include "pictures.hpp"
#include "t_image/affinity_preview.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"

namespace vyx::image {
namespace {

// accepted_affinity_preview passes the bytes on or gives nullopt, and
// affinity_preview_or_placeholder puts the placeholder in the place of nullopt. The good PNG must
// come back byte for byte, so re-encoding it would fail here.
TEST(AffinityPreview, AcceptedBytesUnchangedOversizedOnesReplaced) {
  const PreviewBytes good = *encode_png(test::pattern(Layout::rgba8, 1024, 768), {.compression = 1});
  // This is a readable PNG that is refused for its sides alone, while junk is refused because its
  // bytes are no picture.
  const PreviewBytes big = *encode_png(Image(Layout::rgb8, 5000, 3000), {.compression = 1});
  const PreviewBytes junk(100, 9);
  EXPECT_EQ(accepted_affinity_preview(good), good);
  EXPECT_EQ(affinity_preview_or_placeholder(good), good);
  EXPECT_EQ(accepted_affinity_preview(big), std::nullopt);
  EXPECT_EQ(affinity_preview_or_placeholder(big), preview_placeholder_png());
  EXPECT_EQ(accepted_affinity_preview(junk), std::nullopt);
  EXPECT_EQ(affinity_preview_or_placeholder(std::nullopt), preview_placeholder_png());
}

TEST(AffinityPreview, PlaceholderIsA512SquareRgbaPng) {
  auto img = decode_image(preview_placeholder_png());
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout(), Layout::rgba8);
  EXPECT_EQ(img->width(), 512u);
  EXPECT_EQ(img->height(), 512u);
  EXPECT_EQ(img->row(0)[3], 0);      // transparent background
  // 256 * 4 + 3 is the alpha byte of the pixel in column 256.
  EXPECT_EQ(img->row(400)[256 * 4 + 3], 255);  // the sheet
}

}  // namespace
}  // namespace vyx::image
