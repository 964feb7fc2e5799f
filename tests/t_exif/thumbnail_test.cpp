/*
 * Exercises the choice of one embedded JPEG from a file. For TIFF-structured files, raw_like
 * builds a chain of directories with one image each, and read_exif_thumbnail picks among them by
 * target size; a JPEG or BigTIFF file supplies the thumbnail from its EXIF block. Results have two
 * levels: an outer error when the file cannot be read or its structure cannot be followed, and an
 * empty inner value when no usable image turns up.
 */
#include "t_image/exif/thumbnail.hpp"

#include <gtest/gtest.h>

#include "exif_fixtures.hpp"
#include "testkit.hpp"

namespace vyx::exif {
namespace {
using testkit::ByteVec;
using testkit::TiffEntry;
using testkit::TiffWriter;
using testkit::write_bytes;

// Describes one directory for raw_like. The JPEG is stored whole whatever length says, so a test
// can record a false length without altering the image.
struct Embedded {
  ByteVec jpeg;
  std::uint16_t orientation = 0;    // 0: no Orientation tag in the directory
  std::optional<std::uint32_t> length{};  // the length field, when not the true length
};

// A TIFF-structured file whose directories 0, 1, ... each carry one embedded image; the
// images follow the directories, so the chain lies inside the first 1 MiB.
ByteVec raw_like(const std::vector<Embedded>& images, bool little = true, bool loop_back = false) {
  TiffWriter w(little);
  std::vector<TiffWriter::Dir> dirs;
  for (const auto& im : images) {
    std::vector<TiffEntry> entries{TiffEntry::longs(513, {0}),
                                   TiffEntry::longs(514, {im.length.value_or(static_cast<std::uint32_t>(im.jpeg.size()))})};
    // Entries are kept in ascending tag order, so 274 goes ahead of 513. That moves the image
    // offset from value field 0 to 1, which the final patch loop allows for.
    if (im.orientation) entries.insert(entries.begin(), TiffEntry::shorts(274, {im.orientation}));
    dirs.push_back(w.dir(entries));
    // A directory's position is known only after it is written, so the link to it is filled in
    // afterwards in the one before.
    if (dirs.size() > 1) w.patch32(dirs[dirs.size() - 2].next_field, static_cast<std::uint32_t>(dirs.back().offset));
  }
  // Taking front and back requires at least one image when loop_back is set.
  if (loop_back) w.patch32(dirs.back().next_field, static_cast<std::uint32_t>(dirs.front().offset));
  for (std::size_t i = 0; i < images.size(); ++i)
    w.patch32(dirs[i].value_fields[images[i].orientation ? 1 : 0], static_cast<std::uint32_t>(w.append(images[i].jpeg)));
  return w.bytes();
}

TEST(ExifThumbnail, ChoiceByTargetAmongEmbeddedImages) {
  testkit::TempDir dir;
  auto path = dir / "three.cr2";
  write_bytes(path, raw_like({{testkit::tiny_jpeg(160, 120)}, {testkit::tiny_jpeg(1616, 1080), 8},
                              {testkit::tiny_jpeg(6000, 4000, {}, 3000)}}));
  struct Case { std::optional<std::uint32_t> target; std::uint32_t width, height, orientation; };
  // With a target, the smallest image that reaches it wins, and an exact match counts: 512 skips
  // the 160 wide image and takes 1616, as does 1616 itself. If none reaches it, as with 8000, or
  // no target is given, the largest is taken. Images without an Orientation tag report 1.
  std::vector<Case> cases = {{512, 1616, 1080, 8}, {8000, 6000, 4000, 1}, {std::nullopt, 6000, 4000, 1},
                             {160, 160, 120, 1}, {1616, 1616, 1080, 8}};
  for (const auto& c : cases) {
    auto t = read_exif_thumbnail(path, c.target);
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(*t);
    EXPECT_EQ((*t)->width, c.width) << c.target.value_or(0);
    EXPECT_EQ((*t)->height, c.height);
    EXPECT_EQ((*t)->orientation, c.orientation);
  }
  auto big = read_exif_thumbnail_default(path);
  EXPECT_EQ((*big)->bytes, testkit::tiny_jpeg(6000, 4000, {}, 3000));  // the image's own bytes
}

TEST(ExifThumbnail, TiesLoopsShortLengthsAndOwnOrientation) {
  testkit::TempDir dir;
  // Two equal candidates: with a reachable target the first, otherwise the later one.
  auto ties = dir / "ties.tif";
  // The images have the same size, so their orientations, 3 and 6, show which of them was picked.
  write_bytes(ties, raw_like({{testkit::tiny_jpeg(640, 480), 3}, {testkit::tiny_jpeg(640, 480), 6}}));
  EXPECT_EQ((*read_exif_thumbnail(ties, 100))->orientation, 3u);
  EXPECT_EQ((*read_exif_thumbnail(ties, 9999))->orientation, 6u);
  EXPECT_EQ((*read_exif_thumbnail(ties, std::nullopt))->orientation, 6u);

  auto loop = dir / "loop.tif";
  // The second directory links back to the first. The walk has to stop there and still use what it
  // has collected, so the larger second image is returned.
  write_bytes(loop, raw_like({{testkit::tiny_jpeg(100, 50)}, {testkit::tiny_jpeg(200, 100)}}, false, true));
  auto t = read_exif_thumbnail(loop, std::nullopt);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)->width, 200u);

  auto short_len = dir / "short.tif";
  // A recorded length of 2 is too short for a JPEG, so the candidate is dropped without an outer
  // error.
  write_bytes(short_len, raw_like({{testkit::tiny_jpeg(100, 50), 0, 2}}));
  ASSERT_TRUE(read_exif_thumbnail(short_len, std::nullopt));
  EXPECT_FALSE(*read_exif_thumbnail(short_len, std::nullopt));

  auto past_end = dir / "past.tif";
  // The recorded length of 1,048,576 bytes runs past the end of the file. The image is skipped and
  // not cut down to what is there.
  write_bytes(past_end, raw_like({{testkit::tiny_jpeg(100, 50), 0, 1u << 20}}));
  EXPECT_FALSE(*read_exif_thumbnail(past_end, std::nullopt));

  TiffWriter own(false);
  own.dir({TiffEntry::shorts(274, {6})});
  auto rotated = dir / "rotated.tif";
  // The embedded JPEG's own EXIF says 6 and the directory around it says 1; the JPEG's own value
  // takes precedence.
  write_bytes(rotated, raw_like({{testkit::tiny_jpeg(300, 200, own.bytes()), 1}}));
  EXPECT_EQ((*read_exif_thumbnail(rotated, std::nullopt))->orientation, 6u);
}

TEST(ExifThumbnail, IfdOneThumbnailOfAJpegAndOtherFiles) {
  testkit::TempDir dir;
  auto thumb = testkit::tiny_jpeg(160, 120);
  auto jpeg = dir / "camera.jpg";
  write_bytes(jpeg, testkit::tiny_jpeg(6000, 4000, testkit::camera_block({.little = false, .thumbnail = thumb})));
  // The thumbnail is only 160 wide, below the target of 256, but it is the sole candidate and is
  // returned all the same.
  auto t = read_exif_thumbnail(jpeg, 256);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->bytes, thumb);
  EXPECT_EQ((*t)->width, 160u);

  // BigTIFF goes to the EXIF path: here a block after an "Exif\0\0" inside it.
  ByteVec bigtiff{'I', 'I', 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  // The block starts at byte 22, after 16 header bytes and the six-byte identifier. Its offsets
  // count from its own start, so it can be appended without patching.
  auto block = testkit::camera_block({.thumbnail = thumb});
  bigtiff.insert(bigtiff.end(), block.begin(), block.end());
  write_bytes(dir / "big.tif", bigtiff);
  t = read_exif_thumbnail(dir / "big.tif", std::nullopt);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->width, 160u);

  // This file can be read but matches no known structure, so the inner value is empty. A missing
  // file and one of two bytes give an outer error instead.
  write_bytes(dir / "plain.bin", ByteVec(64, 7));
  EXPECT_FALSE(*read_exif_thumbnail(dir / "plain.bin", std::nullopt));
  EXPECT_FALSE(read_exif_thumbnail(dir / "missing.tif", std::nullopt));
  write_bytes(dir / "tiny.bin", {1, 2});
  EXPECT_FALSE(read_exif_thumbnail(dir / "tiny.bin", std::nullopt));
  // The little-endian TIFF signature selects the directory walk, but the first offset, 0x00FFFFF0,
  // lies far beyond these ten bytes. That is reported as an error and not as a file without a
  // thumbnail.
  write_bytes(dir / "broken.tif", {'I', 'I', 0x2A, 0x00, 0xF0, 0xFF, 0xFF, 0x00, 0, 0});
  auto broken = read_exif_thumbnail(dir / "broken.tif", std::nullopt);
  ASSERT_FALSE(broken);
}

}  // namespace
}  // namespace vyx::exif
