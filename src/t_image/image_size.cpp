// One small reader per format; each starts at offset 0 and reads only what it needs.
#include "t_image/image_size.hpp"

#include <cstring>
#include <string_view>

#include "t_image/decode.hpp"
#include "t_image/isobmff.hpp"

namespace vyx::image {
namespace {

using Size = ReadResult<ImageSize>;

std::unexpected<ReadFailure> malformed() { return std::unexpected(ReadFailure{ReadFailure::malformed, {}}); }

// Walks the marker segments from just after the two-byte start marker, hopping by each segment's
// length until a frame header gives the size. An Exif thumbnail cannot be mistaken for the
// picture, because its bytes lie inside a segment that is skipped whole.
Size jpeg_size(BufferedReader& r) {
  r.seek(2);
  for (;;) {
    VYX_READ(std::uint8_t ff, r.u8());
    if (ff != 0xFF) return malformed();
    VYX_READ(std::uint8_t marker, r.u8());
    while (marker == 0xFF) {  // fill bytes
      VYX_READ(marker, r.u8());
    }
    // These markers stand alone, so reading a length after one would take the next marker's bytes
    // for a number and lose the segment chain.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return malformed();  // image or scan before any frame
    VYX_READ(std::uint16_t length, r.u16be());
    // The length counts its own two bytes. A smaller value would make the length - 2 passed to
    // skip below negative.
    if (length < 2) return malformed();
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions), which share the range but hold no size.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                     marker != 0xCC;
    if (sof) {
      r.skip(1);  // precision
      // Height is stored before width, hence the swapped order in the returned ImageSize.
      VYX_READ(std::uint16_t h, r.u16be());
      VYX_READ(std::uint16_t w, r.u16be());
      return ImageSize{w, h};
    }
    r.skip(length - 2);
  }
}

Size png_size(BufferedReader& r) {
  // Skips the 8-byte signature and the 4-byte length of the first chunk, landing on the chunk
  // type, which has to be IHDR.
  r.seek(12);
  std::uint8_t type[4];
  VYX_READ_OK(r.read(type, 4));
  if (std::memcmp(type, "IHDR", 4) != 0) return malformed();
  VYX_READ(std::uint32_t w, r.u32be());
  VYX_READ(std::uint32_t h, r.u32be());
  return ImageSize{w, h};
}

// Reads the logical screen size that follows the 6-byte signature, not the size of a single frame.
Size gif_size(BufferedReader& r) {
  r.seek(6);
  VYX_READ(std::uint16_t w, r.u16le());
  VYX_READ(std::uint16_t h, r.u16le());
  return ImageSize{w, h};
}

Size bmp_size(BufferedReader& r) {
  // The file header takes 14 bytes. The info header after it starts with its own size, which tells
  // the 16-bit layout (12) from the 32-bit ones (40 and up).
  r.seek(14);
  VYX_READ(std::uint32_t header, r.u32le());
  if (header == 12) {  // BITMAPCOREHEADER
    VYX_READ(std::uint16_t w, r.u16le());
    VYX_READ(std::uint16_t h, r.u16le());
    return ImageSize{w, h};
  }
  if (header < 40) return malformed();
  VYX_READ(std::uint32_t w, r.u32le());
  VYX_READ(std::uint32_t h, r.u32le());
  const std::int32_t sw = std::int32_t(w), sh = std::int32_t(h);  // height < 0: top-down rows
  // INT32_MIN has no positive counterpart, so it is refused before the negation below. A stored
  // height of -480 comes out as 480.
  if (sw < 0 || sh == INT32_MIN) return malformed();
  return ImageSize{std::uint32_t(sw), std::uint32_t(sh < 0 ? -sh : sh)};
}

// Looks only at the first chunk after the 12-byte RIFF header; its name decides how the size is
// packed.
Size webp_size(BufferedReader& r) {
  r.seek(12);
  std::uint8_t chunk[4];
  VYX_READ_OK(r.read(chunk, 4));
  r.skip(4);  // chunk size
  const std::string_view name(reinterpret_cast<const char*>(chunk), 4);
  if (name == "VP8X") {
    r.skip(4);  // flags
    std::uint8_t b[6];
    VYX_READ_OK(r.read(b, 6));
    // Each side is a 24-bit little-endian number holding the side minus one: bytes 7F 07 00 give
    // 1919, so 1920 pixels.
    return ImageSize{(b[0] | b[1] << 8 | b[2] << 16) + 1u, (b[3] | b[4] << 8 | b[5] << 16) + 1u};
  }
  if (name == "VP8L") {
    std::uint8_t b[5];
    VYX_READ_OK(r.read(b, 5));
    if (b[0] != 0x2F) return malformed();
    // After the signature byte, width minus one sits in the low 14 bits and height minus one in
    // the next 14. The last byte is widened first so that its shift cannot reach a sign bit.
    const std::uint32_t bits = b[1] | b[2] << 8 | b[3] << 16 | std::uint32_t(b[4]) << 24;
    return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (name == "VP8 ") {
    std::uint8_t b[10];
    VYX_READ_OK(r.read(b, 10));
    if (b[3] != 0x9D || b[4] != 0x01 || b[5] != 0x2A) return malformed();
    // The start code follows a 3-byte frame tag. The top two bits of each 16-bit side are a
    // scaling hint, so the mask keeps 14 bits, and here no one is added.
    return ImageSize{std::uint32_t(b[6] | b[7] << 8) & 0x3FFF, std::uint32_t(b[8] | b[9] << 8) & 0x3FFF};
  }
  return malformed();
}

Size tiff_size(BufferedReader& r) {
  r.seek(0);
  std::uint8_t order[2];
  VYX_READ_OK(r.read(order, 2));
  // Only the first byte is looked at: 'I' means little-endian, anything else is read as
  // big-endian. The three lambdas below apply that choice to each later number.
  const bool le = order[0] == 'I';
  auto u16 = [&] { return le ? r.u16le() : r.u16be(); };
  auto u32 = [&] { return le ? r.u32le() : r.u32be(); };
  auto u64 = [&] { return le ? r.u64le() : r.u64be(); };
  VYX_READ(std::uint16_t magic, u16());
  const bool big = magic == 43;
  std::uint64_t ifd;
  if (big) {
    r.skip(4);  // offset size 8, reserved 0
    VYX_READ(ifd, u64());
  } else {
    VYX_READ(std::uint32_t o, u32());
    ifd = o;
  }
  r.seek(ifd);
  std::uint64_t count;
  if (big) {
    VYX_READ(count, u64());
  } else {
    VYX_READ(std::uint16_t c, u16());
    count = c;
  }
  // A classic entry is tag 2, type 2, count 4 and value 4 bytes; a BigTIFF entry widens count and
  // value to 8 each.
  const unsigned entry = big ? 20 : 12;
  std::uint32_t width = 0, height = 0;
  bool has_w = false, has_h = false;
  const std::uint64_t first = r.tell();
  for (std::uint64_t i = 0; i < count && !(has_w && has_h); ++i) {
    // Seeking from the first entry each time keeps the walk aligned, since an iteration may stop
    // after the tag or partway through the value.
    r.seek(first + i * entry);
    VYX_READ(std::uint16_t tag, u16());
    if (tag != 256 && tag != 257) continue;
    VYX_READ(std::uint16_t type, u16());
    r.skip(big ? 8 : 4);  // value count
    std::uint64_t value;
    // A value shorter than its field is stored at the field's start in both byte orders, so
    // reading just two bytes here is right.
    if (type == 3) {  // SHORT
      VYX_READ(std::uint16_t v, u16());
      value = v;
    } else if (type == 4) {  // LONG
      VYX_READ(std::uint32_t v, u32());
      value = v;
    } else if (type == 16 && big) {  // LONG8
      VYX_READ(value, u64());
    } else {
      return malformed();
    }
    if (value > 0xFFFFFFFFu) return malformed();
    (tag == 256 ? width : height) = std::uint32_t(value);
    (tag == 256 ? has_w : has_h) = true;
  }
  if (!has_w || !has_h) return malformed();
  return ImageSize{width, height};
}

Size heif_size(BufferedReader& r) {
  VYX_READ(auto meta, bmff::read_meta(r));
  VYX_READ(auto size, bmff::primary_size(meta));
  return ImageSize{size.first, size.second};
}

// Reads the text header line by line. The limits on line length and line count stop a file without
// an empty line from being read to its end.
Size rgbe_size(BufferedReader& r) {
  r.seek(0);
  // Header lines up to an empty one, then the resolution line "-Y h +X w".
  for (int lines = 0;; ++lines) {
    VYX_READ(std::string line, r.line(4096));
    if (line.empty()) break;
    if (lines > 256) return malformed();
  }
  VYX_READ(std::string res, r.line(256));
  // Two characters and the terminator, matching the %2s width: index 0 is the sign, which does not
  // affect the size, and index 1 is the axis letter.
  char ya[3] = {0}, xa[3] = {0};
  unsigned h = 0, w = 0;
  if (std::sscanf(res.c_str(), "%2s %u %2s %u", ya, &h, xa, &w) != 4) return malformed();
  if (ya[1] == 'Y' && xa[1] == 'X') return ImageSize{w, h};
  // For "+X 800 -Y 600" the first number, 800, lands in h although it is the width, so h is
  // returned as the width.
  if (ya[1] == 'X' && xa[1] == 'Y') return ImageSize{h, w};  // column-major: sides swapped
  return malformed();
}

// A failed brand read counts as "not HEIF" rather than as an error, so the caller then reports an
// unknown format.
bool is_heif_family(BufferedReader& r) {
  auto brands = bmff::read_brands(r);
  if (!brands) return false;
  for (std::uint32_t b : *brands)
    for (const char* known : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1",
                              "avif", "avis", "mif2"})
      if (b == bmff::fourcc(known)) return true;
  return false;
}

}  // namespace

// Guesses the format from up to 32 leading bytes, then lets one reader find the size. Each reader
// seeks to its own start, so the position left by this read does not matter.
Result<ImageSize> read_image_size(BufferedReader& r) {
  std::uint8_t head[32] = {0};
  const std::size_t n = std::size_t(std::min<std::uint64_t>(sizeof head, r.size()));
  r.seek(0);
  if (auto ok = r.read(head, n); !ok) return fail(ok.error().message);

  Size size = malformed();
  switch (guess_format(std::span(head, n))) {
    case ImageFormat::jpeg: size = jpeg_size(r); break;
    case ImageFormat::png: size = png_size(r); break;
    case ImageFormat::gif: size = gif_size(r); break;
    case ImageFormat::bmp: size = bmp_size(r); break;
    case ImageFormat::webp: size = webp_size(r); break;
    case ImageFormat::tiff: size = tiff_size(r); break;
    case ImageFormat::avif: size = heif_size(r); break;
    case ImageFormat::rgbe: size = rgbe_size(r); break;
    case ImageFormat::unknown:
      // The length test keeps the comparison within the bytes actually read. The brand check moves
      // the reader, which is harmless because heif_size searches again from offset 0.
      if (n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0 && is_heif_family(r)) size = heif_size(r);
      else if (n < 8 && n >= 4 && std::memcmp(head, "\x89PNG", 4) == 0)  // cut inside the signature
        size = std::unexpected(ReadFailure{ReadFailure::end_of_data, {}});
      break;
  }
  if (size) return *size;
  // Detailed messages such as the box walker's "No meta box" are dropped here; only system errors
  // keep their own text.
  switch (size.error().kind) {
    case ReadFailure::end_of_data: return fail("Hit end of file before finding size");
    case ReadFailure::system: return fail(size.error().message);
    default: return fail("Could not decode image");
  }
}

Result<ImageSize> read_image_size(std::span<const std::uint8_t> bytes) {
  BufferedReader reader(bytes);
  return read_image_size(reader);
}

Result<ImageSize> read_image_size_file(const std::filesystem::path& path) {
  VYX_TRY(auto reader, BufferedReader::open(path));
  return read_image_size(reader);
}

}  // namespace vyx::image
