// Byte-level TIFF and EXIF fixtures: directories laid out entry by entry in either byte order
// (with out-of-line values after each directory and patchable offsets, so that tests can build
// chains, loops and damaged entries), minimal JPEG/PNG/WebP/HEIF containers around a block.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::testkit {

using ByteVec = std::vector<std::uint8_t>;

// One directory entry: the elements are given little-endian with their word size, so that the
// writer can put them in either byte order.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  ByteVec le;            // element bytes, little-endian
  std::size_t word = 1;  // width of the numbers inside `le`
  // Writes this raw 4-byte value field instead of the data (a bad offset, for example).
  bool raw_value = false;
  std::uint32_t raw = 0;

  static TiffEntry shorts(std::uint16_t tag, std::vector<std::uint16_t> v);
  static TiffEntry longs(std::uint16_t tag, std::vector<std::uint32_t> v);
  static TiffEntry ascii(std::uint16_t tag, std::string_view s);  // NUL appended
  static TiffEntry rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v);
  static TiffEntry undefined(std::uint16_t tag, ByteVec v);
  // An entry with any type, count and 4-byte value field.
  static TiffEntry raw_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value);
};

class TiffWriter {
 public:
  // Starts with the 8-byte header whose first-directory offset is 8 (patch it for others).
  explicit TiffWriter(bool little_endian);

  struct Dir {
    std::size_t offset = 0;                // of the directory
    std::vector<std::size_t> value_fields;  // of each entry's 4-byte value field
    std::size_t next_field = 0;            // of the next-directory link
  };
  // Appends a directory (padded to an even offset) with its out-of-line values; link 0.
  Dir dir(const std::vector<TiffEntry>& entries);
  void patch32(std::size_t at, std::uint32_t v);
  // Appends raw bytes (padded to an even offset first) and returns their offset.
  std::size_t append(const ByteVec& bytes);
  const ByteVec& bytes() const { return b_; }
  std::size_t size() const { return b_.size(); }
  bool little() const { return little_; }

 private:
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  bool little_;
  ByteVec b_;
};

// A minimal JPEG: start of image, optional APP1 "Exif\0\0" + block, a start-of-frame with the
// size, padding to `min_size` inside a COM segment, end of image. Enough for header readers.
ByteVec tiny_jpeg(std::uint16_t width, std::uint16_t height, const ByteVec& exif_block = {},
                  std::size_t min_size = 0);
// Containers around an EXIF block.
ByteVec jpeg_with_segments(const std::vector<std::pair<std::uint8_t, ByteVec>>& segments);
ByteVec png_with_exif(const ByteVec& block);
ByteVec webp_with_exif(const ByteVec& block);
ByteVec heif_with_exif(const ByteVec& block);

}  // namespace vyx::testkit
