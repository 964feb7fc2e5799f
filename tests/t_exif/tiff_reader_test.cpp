/*
 * Runs parse_tiff over sound and damaged blocks, built with TiffWriter or camera_block and in
 * places altered afterwards. Three outcomes are told apart: complete data, partial data with a
 * list of errors beside the fields that survived, and a plain error when not even the first
 * directory can be read. Fields are looked up by tag, directory and image number.
 */
#include "t_image/exif/tiff_reader.hpp"

#include <gtest/gtest.h>

#include "exif_fixtures.hpp"

namespace vyx::exif {
namespace {
using testkit::TiffEntry;
using testkit::TiffWriter;

// The parameter is true for little-endian blocks and false for big-endian ones.
class TiffReaderOrders : public ::testing::TestWithParam<bool> {};

TEST_P(TiffReaderOrders, ReadsEveryDirectoryKindWithTypedValues) {
  auto block = testkit::camera_block({.little = GetParam(), .thumbnail = testkit::tiny_jpeg(160, 120)});
  auto parsed = parse_tiff(block);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_FALSE(parsed->partial());
  const ExifData& d = parsed->data;
  EXPECT_EQ(d.order, GetParam() ? ByteOrder::little : ByteOrder::big);
  EXPECT_EQ(d.tiff, block);
  EXPECT_EQ(d.find(271, Ifd::primary)->value.text(), "Canon");
  EXPECT_EQ(d.find(274, Ifd::primary)->value.integer(), 6);
  EXPECT_EQ(d.find(33434, Ifd::exif)->value.rational(), (std::pair<std::int64_t, std::int64_t>{1, 250}));
  EXPECT_EQ(d.find(40962, Ifd::exif)->value.integer(), 6000);
  EXPECT_EQ(d.find(1, Ifd::interop)->value.text(), "R98");
  EXPECT_EQ(d.find(1, Ifd::gps)->value.text(), "N");
  // Index 2 is the seconds part of the longitude, stored as 36/10.
  EXPECT_DOUBLE_EQ(*d.find(4, Ifd::gps)->value.number(2), 3.6);
  EXPECT_EQ(d.find(259, Ifd::primary, 1)->value.integer(), 6);
  // Tag 259 exists only in IFD1, so asking for image 0 must miss; the image number is part of the
  // lookup and not a hint.
  EXPECT_EQ(d.find(259, Ifd::primary, 0), nullptr);
  EXPECT_NE(d.find(kExifPointer, Ifd::primary), nullptr);  // pointer fields are fields too
}

TEST_P(TiffReaderOrders, DamagedEntryBetweenGoodOnesKeepsTheGoodFields) {
  TiffWriter w(GetParam());
  // The last bad entry tests the size calculation: rationals take 8 bytes, and 0x40000000 of them
  // need 2^33, which would wrap to 0 in 32 bits and look harmless.
  w.dir({TiffEntry::ascii(271, "Nikon"),
         TiffEntry::raw_entry(272, 2, 40, 0x7FFFFFF0),  // value outside the data
         TiffEntry::raw_entry(273, 99, 1, 0),           // unknown type
         TiffEntry::raw_entry(274, 5, 0x40000000, 8),   // count × size far past the end
         TiffEntry::shorts(305, {7})});
  auto parsed = parse_tiff(w.bytes());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->partial());
  // Each bad entry adds one error and costs only itself, so two of the five fields remain.
  EXPECT_EQ(parsed->errors.size(), 3u);
  ASSERT_EQ(parsed->data.fields.size(), 2u);
  EXPECT_EQ(parsed->data.find(271, Ifd::primary)->value.text(), "Nikon");
  EXPECT_EQ(parsed->data.find(305, Ifd::primary)->value.integer(), 7);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, TiffReaderOrders, ::testing::Bool());

TEST(TiffReader, DirectoryChainLoopsAndBadPointersAreErrorsNotHangs) {
  TiffWriter w(true);
  // The Exif pointer 0xFFFFFF00 leads past the end, yet the pointer field itself is kept. It makes
  // up the three fields below together with one Orientation from each directory.
  auto ifd0 = w.dir({TiffEntry::shorts(274, {1}), TiffEntry::longs(34665, {0xFFFFFF00})});
  auto ifd1 = w.dir({TiffEntry::shorts(274, {3})});
  w.patch32(ifd0.next_field, static_cast<std::uint32_t>(ifd1.offset));
  w.patch32(ifd1.next_field, static_cast<std::uint32_t>(ifd0.offset));  // back to IFD0
  auto parsed = parse_tiff(w.bytes());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->data.find(274, Ifd::primary, 1)->value.integer(), 3);
  EXPECT_EQ(parsed->data.fields.size(), 3u);
  EXPECT_EQ(parsed->errors.size(), 2u);  // the Exif IFD past the end, IFD0 seen again
}

TEST(TiffReader, EntryCountIsBoundedAndCutShortDirectoriesKeepWhatFits) {
  TiffWriter w(true);
  w.dir({TiffEntry::shorts(274, {8}), TiffEntry::shorts(305, {1})});
  auto bytes = w.bytes();
  // The entry count is the first two bytes of the directory, which follows the 8-byte header.
  bytes[8] = 0xFF;  // 65,535 entries declared
  bytes[9] = 0xFF;
  auto parsed = parse_tiff(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->partial());
  EXPECT_EQ(parsed->data.find(274, Ifd::primary)->value.integer(), 8);
}

TEST(TiffReader, NothingReadableIsAPlainError) {
  struct Case { std::vector<std::uint8_t> bytes; const char* error; };
  // The messages are compared in full, so rewording one breaks this table. In the last case the
  // bytes 00 10 00 00 are read as little-endian 0x1000, reported as 4096.
  std::vector<Case> cases = {
      {{'I', 'I', 0x2A}, "TIFF header is too short"},
      {{'X', 'X', 0x2A, 0, 8, 0, 0, 0}, "Invalid TIFF byte order mark"},
      {{'I', 'I', 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "BigTIFF is not supported"},
      {{'I', 'I', 0x2A, 0, 0x00, 0x10, 0, 0}, "IFD at offset 4096 lies past the end of the data"},
  };
  for (const auto& c : cases) {
    auto r = parse_tiff(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TiffReader, OverlappingValuesCannotMultiplyMemory) {
  // 1,000 entries whose values all point at the same 60 KB: far more than twice the input.
  TiffWriter w(true);
  std::vector<TiffEntry> entries;
  for (std::uint16_t i = 0; i < 1000; ++i) entries.push_back(TiffEntry::raw_entry(1000 + i, 7, 60000, 8));
  w.dir(entries);
  auto bytes = w.bytes();
  // The data must reach past 8 + 60,000 so that each entry passes the bounds check on its own.
  // Only a limit on the total can then stop 1,000 copies, 60 MB, from being made out of 60,100
  // bytes.
  bytes.resize(60100, 0);
  auto parsed = parse_tiff(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->partial());
  // Three values already hold 180,000 bytes, about three times the input; the entries refused
  // beyond the limit make the result partial.
  EXPECT_LE(parsed->data.fields.size(), 3u);
}

}  // namespace
}  // namespace vyx::exif
