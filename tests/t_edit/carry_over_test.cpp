/*
 * Checks that EXIF data moves from a source picture into a newly written output, while the tags
 * describing the source's pixels stay behind. Each test works in its own temporary folder and
 * calls the carry-over or save functions directly. The result is then read back through exiftool,
 * at fixed byte offsets, or with the project's own EXIF parser.
 */
#include "t_image/edit/carry_over.hpp"

#include <gtest/gtest.h>

#include "edit_fixtures.hpp"
#include "t_image/edit/save.hpp"
#include "t_image/encode.hpp"
#include "t_image/exif/containers.hpp"
#include "t_image/exif/exif_readers.hpp"

namespace vyx::edit {
namespace {

namespace fs = std::filesystem;
using testkit::exiftool_tags;

image::Image grey_picture(std::uint32_t w = 32, std::uint32_t h = 24) {
  image::Image img(image::Layout::rgb8, w, h);
  for (std::size_t i = 0; i < img.bytes().size(); ++i) img.bytes()[i] = std::uint8_t(i * 13);
  return img;
}

void write_jpeg(const fs::path& p) {
  auto bytes = image::encode_jpeg_baseline(grey_picture(), 90);
  testkit::write_file(p, std::string(bytes->begin(), bytes->end()));
}

std::string bytes_at(const fs::path& p, std::size_t offset, std::size_t n) { return testkit::read_file(p).substr(offset, n); }

TEST(CarryOver, JpegSourceKeepsEveryTagButTheStaleOnes) {
  testkit::TempDir dir;
  ASSERT_TRUE(testkit::make_exif_jpeg(dir / "src.jpg"));
  // Proves the tag is there to begin with, so that its absence from the output means it was left
  // out.
  ASSERT_EQ(exiftool_tags(dir / "src.jpg")["IFD0:Orientation"], "6");
  write_jpeg(dir / "out.jpg");
  ASSERT_TRUE(carry_metadata_over(dir / "src.jpg", dir / "out.jpg"));
  auto tags = exiftool_tags(dir / "out.jpg");
  EXPECT_EQ(tags["IFD0:Make"], "Vyx");
  EXPECT_EQ(tags["IFD0:Model"], "T1");
  EXPECT_EQ(tags["IFD0:Artist"], "Me");
  EXPECT_EQ(tags["ExifIFD:UserComment"], "hello");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:01:02 03:04:05");
  EXPECT_EQ(tags["GPS:GPSAltitude"], "120");
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
  // Asked with contains, because operator[] would insert the missing key. A viewer obeying a kept
  // Orientation 6 would turn the new picture.
  for (const char* gone : {"IFD0:Orientation", "IFD0:ImageWidth", "IFD0:ImageHeight", "ExifIFD:ExifImageWidth",
                           "ExifIFD:ExifImageHeight"})
    EXPECT_FALSE(tags.contains(gone)) << gone;
}

TEST(CarryOver, RawSourcesThroughTheCopier) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    exif::ByteOrder order;
    std::size_t note;
    bool dng;
    const char* signature;
    bool note_kept;
  };
  // A JPEG segment stores its length in 16 bits, at most 65535; two length bytes and the six of
  // the Exif header leave 65527 for the block. Notes of 4000 and 100 bytes fit, but 70000 cannot,
  // and then the rest of the EXIF must still arrive without the note.
  for (auto c : std::vector<Case>{{"raw.cr2", exif::ByteOrder::little, 4000, false, "II*", true},
                                  {"raw.dng", exif::ByteOrder::big, 100, true, "MM\0", true},
                                  {"big-note.cr2", exif::ByteOrder::little, 70'000, false, "II*", false}}) {
    testkit::make_tiff_raw(dir / c.name, c.order, c.note, c.dng);
    write_jpeg(dir / "out.jpg");
    ASSERT_TRUE(carry_metadata_over(dir / c.name, dir / "out.jpg")) << c.name;
    EXPECT_EQ(bytes_at(dir / "out.jpg", 0, 4), "\xFF\xD8\xFF\xE1") << "the EXIF segment comes first";
    // Two bytes each of start marker, segment marker and length put the header at 6; its own six
    // bytes put the TIFF block at 12.
    EXPECT_EQ(bytes_at(dir / "out.jpg", 6, 6), std::string("Exif\0\0", 6));
    EXPECT_EQ(bytes_at(dir / "out.jpg", 12, 3), std::string(c.signature, 3)) << c.name;
    auto tags = exiftool_tags(dir / "out.jpg");
    EXPECT_EQ(tags["IFD0:Make"], "Canon") << c.name;
    EXPECT_EQ(tags["ExifIFD:ExposureTime"], "0.004") << c.name;
    EXPECT_FALSE(tags.contains("IFD0:Orientation")) << c.name;
    EXPECT_FALSE(tags.contains("IFD0:ImageWidth")) << c.name;
    EXPECT_FALSE(tags.contains("ExifIFD:ExifImageWidth")) << c.name;
    // The name depends on how exiftool reads the note, so any one of these is enough, while a
    // dropped note requires all four to be absent.
    EXPECT_EQ(tags.contains("ExifIFD:MakerNoteUnknownBinary") || tags.contains("ExifIFD:MakerNoteUnknown") ||
                  tags.contains("ExifIFD:MakerNoteCanon") || tags.contains("ExifIFD:UserComment"),
              c.note_kept)
        << c.name;
    for (const auto& [k, v] : tags) EXPECT_FALSE(k.starts_with("IFD1:")) << c.name << " " << k;
    const std::string out = testkit::read_file(dir / "out.jpg");
    auto parsed = exif::parse_container(image::Bytes(out.begin(), out.end()));
    ASSERT_TRUE(parsed);
    // Looked up by tag number: the maker note (37500) and the user comment (37510) stay or go
    // together, while the original date (36867) survives even the oversized case.
    EXPECT_EQ(parsed->data.find(37500, exif::Ifd::exif) != nullptr, c.note_kept) << c.name;
    EXPECT_EQ(parsed->data.find(37510, exif::Ifd::exif) != nullptr, c.note_kept) << c.name;
    EXPECT_NE(parsed->data.find(36867, exif::Ifd::exif), nullptr) << c.name;
  }
}

TEST(CarryOver, OneExifSegmentRightAfterTheStart) {
  testkit::TempDir dir;
  write_jpeg(dir / "out.jpg");
  std::string jpeg = testkit::read_file(dir / "out.jpg");
  // Two old Exif segments after the JFIF segment.
  std::string old_segment = std::string("\xFF\xE1\x00\x0C" "Exif\0\0" "MM\0*", 14);
  // The first 20 bytes are the 2-byte start marker and the 18-byte JFIF segment.
  std::string with_old = jpeg.substr(0, 20) + old_segment + old_segment + jpeg.substr(20);
  std::vector<std::uint8_t> bytes(with_old.begin(), with_old.end());
  // An empty little-endian TIFF block: an 8-byte header pointing at offset 8, then a directory
  // with a zero count and a zero next offset. Its 14 bytes make the segment length 2 + 6 + 14 =
  // 22, the 0x16 expected below.
  std::vector<std::uint8_t> block = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto out = insert_exif_segment(bytes, block);
  ASSERT_TRUE(out);
  std::string text(out->begin(), out->end());
  EXPECT_EQ(text.substr(0, 12), std::string("\xFF\xD8\xFF\xE1\x00\x16" "Exif\0\0", 12));
  std::size_t count = 0;
  for (auto at = text.find(std::string("Exif\0\0", 6)); at != std::string::npos; at = text.find(std::string("Exif\0\0", 6), at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
  // The new segment ends at 12 + 14 = 26. From there the original follows without its start
  // marker, so both old segments are gone.
  EXPECT_EQ(text.substr(12 + block.size()), jpeg.substr(2)) << "the rest as it was";
  EXPECT_EQ(insert_exif_segment({'R', 'I', 'F', 'F'}, block).error(), "Destination file is not a valid JPEG");
}

TEST(CarryOver, NothingToCarryAndFailures) {
  testkit::TempDir dir;
  write_jpeg(dir / "plain.jpg");
  write_jpeg(dir / "out.jpg");
  const std::string before = testkit::read_file(dir / "out.jpg");
  // A source without EXIF counts as success and must leave the destination's bytes alone.
  EXPECT_TRUE(copy_image_metadata(dir / "plain.jpg", dir / "out.jpg"));
  EXPECT_EQ(testkit::read_file(dir / "out.jpg"), before) << "untouched";
  EXPECT_TRUE(carry_metadata_over(dir / "plain.jpg", dir / "out.jpg"));

  auto missing = copy_image_metadata(dir / "none.jpg", dir / "out.jpg");
  EXPECT_TRUE(missing.error().starts_with("Failed to open source metadata file: ")) << missing.error();
  testkit::make_tiff_raw(dir / "raw.cr2", exif::ByteOrder::little, 10);
  EXPECT_EQ(copy_image_metadata(dir / "raw.cr2", dir / "missing.jpg").error().substr(0, 33),
            "Failed to read destination JPEG: ");
  testkit::write_file(dir / "x.bin", "not an image");
  EXPECT_EQ(copy_image_metadata(dir / "raw.cr2", dir / "x.bin").error(), "Destination file is not a valid JPEG");
  // The prefix tells which route failed: a RAW source reports the extraction, a JPEG source a
  // failed copy with the underlying reason inside.
  auto both = carry_metadata_over(dir / "raw.cr2", dir / "missing.jpg");
  EXPECT_TRUE(both.error().starts_with("RAW metadata extraction failed: ")) << both.error();
  ASSERT_TRUE(testkit::make_exif_jpeg(dir / "src.jpg"));
  auto neither = carry_metadata_over(dir / "src.jpg", dir / "x.bin");
  EXPECT_TRUE(neither.error().starts_with("Metadata copy failed.")) << neither.error();
  EXPECT_NE(neither.error().find("Destination file is not a valid JPEG"), std::string::npos) << neither.error();
}

TEST(CarryOver, RawSourceSavedAsWebpKeepsItsExif) {
  testkit::TempDir dir;
  testkit::make_tiff_raw(dir / "raw.dng", exif::ByteOrder::little, 500, true);
  ASSERT_TRUE(save_edited_image(grey_picture(), dir / "raw.dng", dir / "out.webp", OutputFormat::webp, 80));
  EXPECT_EQ(bytes_at(dir / "out.webp", 8, 4), "WEBP");
  auto tags = exiftool_tags(dir / "out.webp");
  EXPECT_EQ(tags["IFD0:Make"], "Canon");
  EXPECT_FALSE(tags.contains("IFD0:Orientation"));
}

}  // namespace
}  // namespace vyx::edit
