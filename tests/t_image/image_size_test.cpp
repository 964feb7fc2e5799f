// The header-only size reader's own cases (every decoded format is also measured by the decoder
// table) and the ISO BMFF walker that the EXIF reader shares.
#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"
#include "t_image/isobmff.hpp"
#include "testkit.hpp"

namespace vyx::image {
namespace {

namespace fx = fixtures;

TEST(ImageSize, CutHeadersAndUnknownBytes) {
  const fx::Bytes png = *encode_png(test::pattern(Layout::rgb8, 30, 20));
  // A PNG keeps its width in bytes 16 to 19 and its height in bytes 20 to 23, so 23 bytes are one
  // too few and 24 are enough. Even 5 bytes, less than the full signature, must count as a cut
  // file and not as an unknown one.
  for (std::size_t cut : {5u, 8u, 16u, 23u})
    EXPECT_EQ(read_image_size(std::span(png).first(cut)).error(), "Hit end of file before finding size") << cut;
  EXPECT_EQ(*read_image_size(std::span(png).first(24)), (ImageSize{30, 20}));

  std::vector<std::uint8_t> noise(4096);
  std::uint32_t seed = 12345;
  // A fixed seed gives the same noise on every run. The shift takes higher bits because the low
  // bits of such a generator repeat quickly, and the unsigned arithmetic wraps without harm.
  for (auto& b : noise) b = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  EXPECT_EQ(read_image_size(noise).error(), "Could not decode image");
  // Empty input counts as unknown and not as cut.
  EXPECT_EQ(read_image_size(std::span<const std::uint8_t>()).error(), "Could not decode image");

  const fx::Bytes jpeg = *encode_jpeg(test::smooth_rgb(33, 17));
  // Forty bytes are enough to recognise a JPEG but end before the frame header that holds the
  // size.
  EXPECT_EQ(read_image_size(std::span(jpeg).first(40)).error(), "Hit end of file before finding size");
}

TEST(ImageSize, ReadsFilesThroughTheBufferedReader) {
  testkit::TempDir dir;
  // A JPEG whose frame header lies beyond the first 8 KiB buffer (a large APP segment first).
  fx::Bytes jpeg = *encode_jpeg(test::smooth_rgb(70, 50));
  fx::Bytes app = {0xFF, 0xE5, 0xFF, 0xF0};
  // The length field 0xFFF0 counts its own two bytes but not the two marker bytes, so the segment
  // takes 4 + 65520 - 2 = 65522 bytes. A wrong total would make the reader look for the next
  // marker in the wrong place.
  app.resize(4 + 0xFFF0 - 2, 'x');
  // The segment goes in right behind the two-byte start marker, which must stay first.
  jpeg.insert(jpeg.begin() + 2, app.begin(), app.end());
  testkit::write_file(dir / "big.jpg", std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(*read_image_size_file(dir / "big.jpg"), (ImageSize{70, 50}));
  EXPECT_EQ(read_image_size_file(dir / "none.jpg").error(), "No such file or directory (os error 2)");
  // BigTIFF and big-endian TIFF headers.
  EXPECT_EQ(*read_image_size(fx::tiff(test::pattern(Layout::rgb16, 300, 2), false, true)), (ImageSize{300, 2}));
}

TEST(ImageSize, HeifPrimaryItemSizeTurnedByIrot) {
  // An odd number of quarter turns swaps the stored 4032×3024, and an even number leaves it alone.
  struct Case { unsigned turns; ImageSize size; };
  for (const Case& c : {Case{0, {4032, 3024}}, Case{1, {3024, 4032}}, Case{2, {4032, 3024}}, Case{3, {3024, 4032}}})
    EXPECT_EQ(*read_image_size(fx::heif_boxes(4032, 3024, c.turns, "Exif")), c.size) << c.turns;
  // A real file from libheif's encoder.
  EXPECT_EQ(*read_image_size(fx::heic(test::smooth_rgb(64, 48))), (ImageSize{64, 48}));
  const fx::Bytes cut = fx::heif_boxes(10, 10, 0, "");
  EXPECT_EQ(read_image_size(std::span(cut).first(60)).error(), "Hit end of file before finding size");
}

TEST(IsoBmff, MetaLocatesItemsAndProperties) {
  const std::string exif = "\0\0\0\6Exif\0\0MM\0*";
  const fx::Bytes file = fx::heif_boxes(640, 480, 1, exif);
  BufferedReader r(file);
  auto brands = bmff::read_brands(r);
  ASSERT_TRUE(brands);
  EXPECT_EQ(brands->front(), bmff::fourcc("heic"));
  // The brands are read first from the same reader, but read_meta does not need that: the next
  // test calls it on a fresh reader and still gets as far as iloc.
  auto meta = bmff::read_meta(r);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->primary, 1u);
  const bmff::Item* item = meta->first_of_type(bmff::fourcc("Exif"));
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->extents.size(), 1u);
  EXPECT_EQ(item->extents[0].length, exif.size());
  EXPECT_EQ(std::string(file.begin() + std::ptrdiff_t(item->extents[0].offset),
                        file.begin() + std::ptrdiff_t(item->extents[0].offset + exif.size())),
            exif);
  const bmff::Property* irot = meta->property(*meta->item(1), bmff::fourcc("irot"));
  ASSERT_NE(irot, nullptr);
  EXPECT_EQ(irot->rotation, 1);
  // primary_size already applies the turn, so the stored 640×480 comes out as 480×640, and a
  // caller must not swap the sides again.
  EXPECT_EQ(*bmff::primary_size(*meta), (std::pair<std::uint32_t, std::uint32_t>{480, 640}));
}

TEST(IsoBmff, ForgedCountsAndSizesAreFormatErrors) {
  fx::Bytes file = fx::heif_boxes(640, 480, 0, "abc");
  // A box inside meta that claims to run past its parent.
  fx::Bytes inner = file;
  // A box starts with a four-byte big-endian size in front of its name, so the size begins 4 bytes
  // before pitm. Writing 0x7F to its top byte makes it at least 0x7F000000, over two billion
  // bytes.
  const std::size_t pitm = std::string(inner.begin(), inner.end()).find("pitm") - 4;
  inner[pitm] = 0x7F;
  BufferedReader r(inner);
  auto meta = bmff::read_meta(r);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().kind, ReadFailure::malformed);
  // An iloc item count far beyond the box.
  fx::Bytes count = file;
  // The count follows the name, 4 bytes of version and flags and 2 bytes of field sizes. It is set
  // to 65535 in place, so all box sizes stay true and only the count is wrong.
  const std::size_t iloc = std::string(count.begin(), count.end()).find("iloc") + 4 + 4 + 2;
  count[iloc] = 0xFF, count[iloc + 1] = 0xFF;
  BufferedReader r2(count);
  auto forged = bmff::read_meta(r2);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message, "Invalid iloc item count");
}

}  // namespace
}  // namespace vyx::image
