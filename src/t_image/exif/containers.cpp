/*
 * Finds the EXIF block of an image held in memory and parses it as TIFF. The leading bytes choose
 * the container, and a walker for that format steps from segment to segment, checking each length
 * against the data before using it. A block is a view into the input, so the input must outlive
 * it.
 */
#include "t_image/exif/containers.hpp"

#include <algorithm>
#include <cstring>

#include "t_image/exif/bmff_exif.hpp"
#include "t_image/exif/byte_order.hpp"

namespace vyx::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes b, const void* prefix, std::size_t n) {
  return b.size() >= n && std::memcmp(b.data(), prefix, n) == 0;
}

// A chunk's payload without the "Exif\0\0" some writers put in front of the TIFF header.
Bytes strip_exif_id(Bytes b) {
  return starts_with(b, kExifId, 6) ? b.subspan(6) : b;
}

// Walks the segments after the two-byte start marker. Other APP1 segments, such as XMP, lack the
// EXIF prefix and are stepped over.
std::optional<Bytes> jpeg_exif(Bytes b) {
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return std::nullopt;
    std::uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++pos;
      continue;
    }
    // At the end of the image or the start of scan data the search stops, as what follows is no
    // longer a chain of segments.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // markers without a length
      pos += 2;
      continue;
    }
    // The length counts its own two bytes: at position 2 a length of 16 means 14 payload bytes
    // from position 6, and the next marker at 20.
    std::size_t length = load16(b.data() + pos + 2, ByteOrder::big);
    if (length < 2 || pos + 2 + length > b.size()) return std::nullopt;
    Bytes payload = b.subspan(pos + 4, length - 2);
    if (marker == 0xE1 && starts_with(payload, kExifId, 6)) return payload.subspan(6);
    pos += 2 + length;
  }
  return std::nullopt;
}

std::optional<Bytes> png_exif(Bytes b) {
  std::size_t pos = 8;
  // Each chunk has 12 bytes around its data: length, type and checksum. This condition also keeps
  // the subtraction below from wrapping. The checksum is not verified.
  while (pos + 12 <= b.size()) {
    std::uint64_t length = load32(b.data() + pos, ByteOrder::big);
    Bytes type = b.subspan(pos + 4, 4);
    if (length > b.size() - pos - 12) return std::nullopt;
    if (starts_with(type, "eXIf", 4)) return strip_exif_id(b.subspan(pos + 8, length));
    if (starts_with(type, "IEND", 4)) return std::nullopt;
    pos += 12 + length;
  }
  return std::nullopt;
}

std::optional<Bytes> webp_exif(Bytes b) {
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::uint64_t length = load32(b.data() + pos + 4, ByteOrder::little);
    if (length > b.size() - pos - 8) return std::nullopt;
    if (starts_with(b.subspan(pos), "EXIF", 4)) return strip_exif_id(b.subspan(pos + 8, length));
    // RIFF pads odd chunks to an even size: a length of 5 advances by 8 + 5 + 1 = 14.
    pos += 8 + length + (length & 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> find_exif_block(Bytes b) {
  static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_exif(b);
  if (starts_with(b, png_sig, 8)) return png_exif(b);
  if (starts_with(b, "RIFF", 4) && b.size() >= 12 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return webp_exif(b);
  // A TIFF file is its own block, since its offsets count from the start of the file.
  if (starts_with(b, "II*\0", 4) || starts_with(b, "MM\0*", 4)) return b;
  if (b.size() >= 8 && std::memcmp(b.data() + 4, "ftyp", 4) == 0) return bmff_exif(b);
  return std::nullopt;
}

Result<Parsed> parse_container(Bytes b) {
  auto block = find_exif_block(b);
  if (!block) return fail("No EXIF block found");
  return parse_tiff(*block);
}

}  // namespace vyx::exif
