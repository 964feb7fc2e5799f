/*
 * Follows the search for EXIF from intact containers down to raw byte scans. One block is wrapped
 * in several formats and must come back unchanged; other inputs bury a block in filler or damage
 * it until just its Orientation entry is left. When nothing can be read, read_file_exif returns an
 * empty result and read_exif_orientation returns 1. The last test uses a fake placeholder service
 * to make an ordinary local file count as online-only.
 */
#include "t_image/exif/exif_readers.hpp"

#include <gtest/gtest.h>

#include "exif_fixtures.hpp"
#include "platform/cloud.hpp"
#include "t_image/exif/containers.hpp"
#include "t_image/exif/thumbnail.hpp"
#include "testkit.hpp"

namespace vyx::exif {
namespace {
using testkit::ByteVec;
using testkit::TiffEntry;
using testkit::TiffWriter;
using testkit::write_bytes;

// The value is written without a range check, which lets the file tests below store an orientation
// of 9.
ByteVec orientation_block(std::uint16_t value, bool little = true) {
  TiffWriter w(little);
  w.dir({TiffEntry::ascii(271, "Make"), TiffEntry::shorts(274, {value})});
  return w.bytes();
}

TEST(ExifContainers, EveryContainerYieldsItsBlock) {
  ByteVec block = testkit::camera_block({.little = false});
  std::vector<std::pair<const char*, ByteVec>> cases = {
      {"jpeg", testkit::tiny_jpeg(10, 10, block)},
      {"png", testkit::png_with_exif(block)},
      {"webp", testkit::webp_with_exif(block)},
      {"heif", testkit::heif_with_exif(block)},
      {"tiff", block},
  };
  for (const auto& [name, bytes] : cases) {
    auto found = find_exif_block(bytes);
    ASSERT_TRUE(found) << name;
    // The match is byte for byte, so the result must start at the TIFF header, with wrapper bytes
    // such as the JPEG segment's Exif identifier left out.
    EXPECT_EQ(ByteVec(found->begin(), found->end()), block) << name;
    auto exif = parse_exif_from_bytes(bytes);
    ASSERT_TRUE(exif) << name;
    EXPECT_EQ(exif->find(272, Ifd::primary)->value.text(), "EOS R5") << name;
  }
}

TEST(ExifContainers, BytesSearchFallsBackToExifIdThenTiffSignatures) {
  // The filler byte 0x55 forms neither an Exif identifier nor a TIFF byte order mark, so a hit can
  // come only from the tail placed at position 100.
  ByteVec garbage(100, 0x55);
  auto with = [&](ByteVec tail) { ByteVec b = garbage; b.insert(b.end(), tail.begin(), tail.end()); return b; };
  ByteVec exif_id{'E', 'x', 'i', 'f', 0, 0};
  ByteVec after_id = exif_id;
  auto le = orientation_block(3), be = orientation_block(4, false);
  after_id.insert(after_id.end(), le.begin(), le.end());
  EXPECT_EQ(primary_orientation(*parse_exif_from_bytes(with(after_id))), 3u);
  EXPECT_EQ(primary_orientation(*parse_exif_from_bytes(with(le))), 3u);
  EXPECT_EQ(primary_orientation(*parse_exif_from_bytes(with(be))), 4u);
  // A damaged first little-endian signature: the big-endian one is still tried.
  ByteVec both = with({0x49, 0x49, 0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  // The damaged header names a first directory at 0xFFFFFFFF, far past the data, so parsing from
  // it fails. The good block starts at 108, after the filler and those eight bytes.
  both.insert(both.end(), be.begin(), be.end());
  EXPECT_EQ(primary_orientation(*parse_exif_from_bytes(both)), 4u);
  EXPECT_FALSE(parse_exif_from_bytes(garbage));
}

TEST(ScanOrientationTag, Table) {
  struct Case { ByteVec bytes; std::optional<std::uint32_t> want; };
  // An entry is tag 0x0112, type 3, count 1 and a four-byte value slot. A short fills the first
  // two bytes of that slot in both orders, so the big-endian 8 reads 00 08 00 00. All 12 bytes
  // must be present: the little-endian entry cut to 10 still contains its whole value and is
  // refused anyway.
  ByteVec le_entry{0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
  ByteVec be_entry{0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00};
  ByteVec bad_le = le_entry;
  // The raw scan accepts 1 to 8 here, so 9 disqualifies the entry, and the scan moves on to the
  // big-endian form where there is one.
  bad_le[8] = 9;
  ByteVec bad_then_be = bad_le;
  bad_then_be.insert(bad_then_be.end(), be_entry.begin(), be_entry.end());
  std::vector<Case> cases = {
      {le_entry, 6},
      {be_entry, 8},
      {ByteVec(le_entry.begin(), le_entry.begin() + 10), std::nullopt},  // the entry cut to 10 bytes
      {ByteVec(be_entry.begin(), be_entry.begin() + 11), std::nullopt},
      {bad_le, std::nullopt},
      {bad_then_be, 8},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(scan_orientation_tag(cases[i].bytes), cases[i].want) << i;
}

TEST(FileExif, MarkerWalkFindsExifAfterALargeSegmentAndOrientationHasNoRangeCheck) {
  testkit::TempDir dir;
  // APP2 of 65 KB twice (beyond the 128 KiB prefix), then the EXIF APP1.
  ByteVec app2(65000, 0x11);
  // A JPEG's EXIF segment carries this six-byte identifier ahead of the TIFF block.
  ByteVec app1{'E', 'x', 'i', 'f', 0, 0};
  auto block = orientation_block(9);
  app1.insert(app1.end(), block.begin(), block.end());
  auto jpeg = testkit::jpeg_with_segments({{0xE2, app2}, {0xE2, app2}, {0xE1, app1}});
  write_bytes(dir / "late.jpg", jpeg);
  auto exif = read_file_exif(dir / "late.jpg");
  ASSERT_TRUE(exif);
  EXPECT_EQ(exif->find(271, Ifd::primary)->value.text(), "Make");

  write_bytes(dir / "nine.jpg", testkit::tiny_jpeg(4, 4, orientation_block(9)));
  // An orientation from a parsed block is handed on as stored, even 9, whereas the raw scan would
  // drop that value.
  EXPECT_EQ(read_exif_orientation(dir / "nine.jpg"), 9u);
  // A damaged block whose Orientation entry is still there: the raw scan finds it.
  ByteVec damaged{'I', 'I', 0x2A, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x12, 0x01, 0x03, 0x00,
                  0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  // The first directory offset, 0xFFFFFFF0, cannot be followed, so parsing gives nothing. The
  // entry with value 5 sits directly behind the header at byte 8.
  write_bytes(dir / "damaged.bin", damaged);
  EXPECT_EQ(read_exif_orientation(dir / "damaged.bin"), 5u);
  write_bytes(dir / "none.bin", ByteVec(300, 0));
  EXPECT_EQ(read_exif_orientation(dir / "none.bin"), 1u);
  // A missing file gives the same orientation, 1, as a file without the tag, so callers cannot
  // tell the two apart. For read_file_exif, a directory path counts as unreadable too.
  EXPECT_EQ(read_exif_orientation(dir / "missing.jpg"), 1u);
  EXPECT_FALSE(read_file_exif(dir / "missing.jpg"));
  EXPECT_FALSE(read_file_exif(dir.path()));
}

TEST(FileExif, OnlineOnlyFilesAreNeverOpened) {
  testkit::TempDir dir;
  auto path = dir / "cloud.jpg";
  write_bytes(path, testkit::tiny_jpeg(160, 120, testkit::camera_block({.thumbnail = testkit::tiny_jpeg(16, 12)})));
  // The file has to be readable before it is marked; otherwise the empty results below would prove
  // nothing.
  ASSERT_TRUE(read_file_exif(path));
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(path);
  platform::ScopedCloudPlaceholders scope(fake);
  EXPECT_FALSE(read_file_exif(path));
  EXPECT_EQ(read_exif_orientation(path), 1u);
  auto thumb = read_exif_thumbnail(path, std::nullopt);
  // Being online-only is not an error: the outer result succeeds and the optional inside it is
  // empty.
  ASSERT_TRUE(thumb);
  EXPECT_FALSE(*thumb);
}

}  // namespace
}  // namespace vyx::exif
