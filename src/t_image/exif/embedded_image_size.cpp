/*
 * Reads an image's width and height from the front of a `ByteSource`. `embedded_image_size`
 * consumes two bytes to tell the format, then `jpeg_size` walks on from there or a fixed PNG
 * prefix is checked in place. The source has no rewind, so it must stand at the image's first byte
 * when the call is made.
 */
#include "t_image/exif/embedded_image_size.hpp"

#include <algorithm>
#include <cstring>

namespace vyx::exif {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// Walks the segments to the first start-of-frame marker.
std::optional<Size> jpeg_size(ByteSource& src) {
  for (;;) {
    std::uint8_t m[2];
    if (!src.read(m, 2) || m[0] != 0xFF) return std::nullopt;
    while (m[1] == 0xFF)  // fill bytes
      if (!src.read(m + 1, 1)) return std::nullopt;
    std::uint8_t marker = m[1];
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    // Restart markers and TEM stand alone with no length field, so the walk goes straight to the
    // next marker.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    std::uint8_t len[2];
    if (!src.read(len, 2)) return std::nullopt;
    std::uint32_t length = be16(len);
    if (length < 2) return std::nullopt;
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      std::uint8_t f[5];
      // The length counts its own two bytes, so 7 covers those plus precision, height and width.
      if (length < 7 || !src.read(f, 5)) return std::nullopt;
      return Size{be16(f + 3), be16(f + 1)};
    }
    if (!src.skip(length - 2)) return std::nullopt;
  }
}

}  // namespace

bool MemorySource::read(std::uint8_t* out, std::size_t n) {
  // `pos_` stays within the size, so this subtraction cannot wrap, whereas `pos_ + n` could; a
  // refused read leaves the position alone.
  if (n > b_.size() - pos_) return false;
  std::memcpy(out, b_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool MemorySource::skip(std::uint64_t n) {
  if (n > b_.size() - pos_) return false;
  pos_ += static_cast<std::size_t>(n);
  return true;
}

std::optional<Size> embedded_image_size(ByteSource& src) {
  std::uint8_t head[2];
  if (!src.read(head, 2)) return std::nullopt;
  if (head[0] == 0xFF && head[1] == 0xD8) return jpeg_size(src);
  static const std::uint8_t png_rest[6] = {'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (head[0] == 0x89 && head[1] == 'P') {
    std::uint8_t b[22];  // rest of the signature, the IHDR length and type, width, height
    if (!src.read(b, 22) || std::memcmp(b, png_rest, 6) != 0 || std::memcmp(b + 10, "IHDR", 4) != 0)
      return std::nullopt;
    return Size{be32(b + 14), be32(b + 18)};
  }
  return std::nullopt;
}

}  // namespace vyx::exif
