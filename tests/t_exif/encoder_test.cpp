/*
 * Writes EXIF fields into a new TIFF block and reads that block back, so the parser acts as the
 * check on the encoder. Fields go into an ExifEncoder through add, write lays them out in a chosen
 * byte order, and parse_tiff turns the bytes into fields again for comparison. A field set with
 * nothing left to write makes write return an error in place of a block.
 */
#include "t_image/exif/encoder.hpp"

#include <gtest/gtest.h>

#include "exif_fixtures.hpp"
#include "t_image/exif/tiff_reader.hpp"

namespace vyx::exif {
namespace {

// Removes by tag alone what the encoder refuses to copy. Pointer values depend on where
// directories land, so both sides of a comparison must pass through here before they can be equal.
std::vector<Field> without_pointers(std::vector<Field> fields) {
  std::erase_if(fields, [](const Field& f) { return ExifEncoder::ignores(f.tag); });
  return fields;
}

class EncoderOrders : public ::testing::TestWithParam<bool> {};

TEST_P(EncoderOrders, EncodeThenParseGivesTheSameFieldsWithNewPointers) {
  ByteOrder order = GetParam() ? ByteOrder::little : ByteOrder::big;
  auto source = parse_tiff(testkit::camera_block({.little = GetParam()}));
  ASSERT_TRUE(source);
  ExifEncoder enc;
  for (const auto& f : source->data.fields) enc.add(f);
  auto block = enc.write(order);
  ASSERT_TRUE(block) << block.error();
  // The eight header bytes are the order mark, the number 42 and the first directory's offset,
  // both in the chosen order. Offset 8 means that IFD0 must start directly after the header.
  std::vector<std::uint8_t> header(block->begin(), block->begin() + 8);
  std::vector<std::uint8_t> le{'I', 'I', 0x2A, 0, 8, 0, 0, 0}, be{'M', 'M', 0, 0x2A, 0, 0, 0, 8};
  EXPECT_EQ(header, GetParam() ? le : be);
  auto back = parse_tiff(*block);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->partial());
  EXPECT_EQ(back->data.order, order);
  // The two blocks may list their directories in different orders. Directory and tag suffice as
  // the sort key because this source has no IFD1 and repeats no tag within a directory.
  auto sorted = [](std::vector<Field> v) {
    std::sort(v.begin(), v.end(), [](const Field& a, const Field& b) {
      return std::tie(a.ifd, a.tag) < std::tie(b.ifd, b.tag);
    });
    return v;
  };
  EXPECT_EQ(sorted(without_pointers(back->data.fields)), sorted(without_pointers(source->data.fields)));
  // The pointers are the encoder's own, and they lead to the directories just read.
  for (std::uint16_t tag : {kExifPointer, kGpsPointer}) ASSERT_NE(back->data.find(tag, Ifd::primary), nullptr);
  ASSERT_NE(back->data.find(kInteropPointer, Ifd::exif), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, EncoderOrders, ::testing::Bool());

TEST(Encoder, LayoutTagsOfTheSourceAreNotWritten) {
  ExifEncoder enc;
  std::uint32_t one = 1;
  for (std::uint16_t tag : {273, 279, 324, 325, 513, 514, 330, 34665, 34853})
    enc.add(Ifd::primary, tag, Value::longs({&one, 1}));
  enc.add(Ifd::exif, kInteropPointer, Value::longs({&one, 1}));
  enc.add(Ifd::primary, 271, Value::ascii("Sony"));
  auto block = enc.write(ByteOrder::little);
  ASSERT_TRUE(block);
  auto back = parse_tiff(*block);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->data.fields.size(), 1u);  // no Exif IFD was made for a pointer alone
  EXPECT_EQ(back->data.fields[0].tag, 271);
  EXPECT_EQ(back->data.find_in_image(271, 1), nullptr);  // no IFD1
}

TEST(Encoder, GpsOrInteropFieldsAloneStillGetTheirPointers) {
  ExifEncoder enc;
  // Interop is reached from IFD0 through the Exif directory. With no primary or Exif field added,
  // write has to create both of those just to hold the pointers, or the parser would find neither
  // text.
  enc.add(Ifd::interop, 1, Value::ascii("R98"));
  enc.add(Ifd::gps, 1, Value::ascii("S"));
  auto back = parse_tiff(*enc.write(ByteOrder::big));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data.find(1, Ifd::interop)->value.text(), "R98");
  EXPECT_EQ(back->data.find(1, Ifd::gps)->value.text(), "S");
}

TEST(Encoder, EmptyFieldSetIsRefused) {
  ExifEncoder enc;
  EXPECT_EQ(enc.write(ByteOrder::little).error(), "At least one IFD must exist");
  enc.add(Ifd::primary, 513, Value::ascii("x"));  // ignored, so still empty
  EXPECT_EQ(enc.write(ByteOrder::big).error(), "At least one IFD must exist");
}

}  // namespace
}  // namespace vyx::exif
