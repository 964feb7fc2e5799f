// BMP, read by our own code: 1-, 4- and 8-bit palettes, 16-, 24- and 32-bit BI_RGB, 16- and
// 32-bit BITFIELDS, bottom-up and top-down rows. A 32-bit file has alpha only when its masks
// name an alpha channel. Compressed (RLE, JPEG, PNG) bitmaps are refused.
#include <array>
#include <bit>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

// Parses the headers by fixed offsets, settles the channel masks or the palette, checks that all
// pixel rows lie inside the input, and only then allocates and fills the picture. The le16 and
// le32 helpers do no bounds checks, so decode_bmp has to compare the size with each offset before
// it reads. Channel turns a mask into a shift and a width once, and the pixel loop then applies it
// to every 16-, 24- or 32-bit value.
std::uint32_t le32(Bytes b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(Bytes b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }

// A channel from a bit mask, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0, bits = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = unsigned(std::countr_zero(m));
      bits = unsigned(std::popcount(m >> shift));
    }
  }
  std::uint8_t get(std::uint32_t v) const {
    // A channel without a mask reads as full.
    if (!mask) return 255;
    const std::uint32_t raw = (v & mask) >> shift;
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    // Adding max / 2 rounds to nearest: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives
    // 255.
    return std::uint8_t((std::uint64_t(raw) * 255 + max / 2) / max);
  }
};

}  // namespace

Result<Image> decode_bmp(Bytes b) {
  // 26 bytes are the 14-byte file header plus the 12-byte core header, the smallest form read
  // below.
  if (b.size() < 26) return fail("BMP header is cut short");
  const std::uint32_t data_offset = le32(b, 10);
  const std::uint32_t header = le32(b, 14);
  std::int64_t width, height;
  unsigned bits;
  std::uint32_t compression = 0, colors_used = 0;
  if (header == 12) {
    width = le16(b, 18);
    height = std::int16_t(le16(b, 20));
    bits = le16(b, 24);
  } else {
    if (header < 40 || b.size() < 14 + std::size_t(header)) return fail("BMP header is cut short");
    width = std::int32_t(le32(b, 18));
    height = std::int32_t(le32(b, 22));
    bits = le16(b, 28);
    compression = le32(b, 30);
    colors_used = le32(b, 46);
  }
  const bool top_down = height < 0;
  // Height is 64-bit, so even the lowest 32-bit value can be negated without overflow.
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return fail("BMP has no pixels");

  Channel r, g, bl, a;
  if (compression == 3 || compression == 6) {  // BITFIELDS, ALPHABITFIELDS
    // Masks follow a 40-byte header, or sit inside a V2..V5 header at the same offset.
    if (b.size() < 14 + 40 + 12) return fail("BMP header is cut short");
    r = Channel(le32(b, 54));
    g = Channel(le32(b, 58));
    bl = Channel(le32(b, 62));
    if (header >= 56 || compression == 6) a = Channel(b.size() >= 70 ? le32(b, 66) : 0);
  } else if (compression == 0) {
    if (bits == 16) r = Channel(0x7C00), g = Channel(0x03E0), bl = Channel(0x001F);
    if (bits == 32 || bits == 24) r = Channel(0xFF0000), g = Channel(0xFF00), bl = Channel(0xFF);
  } else {
    return fail("Unsupported BMP compression");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fail("Unsupported BMP bit depth");
  if (bits <= 8 && compression != 0) return fail("Unsupported BMP compression");

  const bool alpha = a.mask != 0;
  const Layout layout = alpha ? Layout::rgba8 : Layout::rgb8;
  VYX_TRY_STATUS(check_pixel_budget(std::uint64_t(width), std::uint64_t(height), channel_count(layout), 1));

  // The palette: 4 bytes an entry (3 for the core header), right after the header.
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bits <= 8) {
    const std::size_t entry = header == 12 ? 3 : 4;
    // Zero colours used means a full palette, 16 entries at 4 bits for example.
    std::size_t count = colors_used ? colors_used : (1u << bits);
    const std::size_t at = 14 + header;
    count = std::min<std::size_t>(count, 256);
    if (at + count * entry > b.size()) return fail("BMP palette is cut short");
    for (std::size_t i = 0; i < count; ++i)
      palette.push_back({b[at + i * entry + 2], b[at + i * entry + 1], b[at + i * entry]});
  }

  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes, and (72 + 31) / 32
  // * 4 gives 12.
  const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
  // The offset is tested first so that the subtraction cannot wrap.
  if (data_offset > b.size() || stride * std::uint64_t(height) > b.size() - data_offset)
    return fail("BMP pixel data is cut short");

  Image img(layout, std::uint32_t(width), std::uint32_t(height));
  const unsigned ch = channel_count(layout);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* in = b.data() + data_offset + std::size_t(y) * stride;
    std::uint8_t* out = img.row(std::uint32_t(top_down ? y : height - 1 - y));
    for (std::int64_t x = 0; x < width; ++x, out += ch) {
      if (bits <= 8) {
        const std::size_t bit = std::size_t(x) * bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette may be shorter than the index range, so an index past its end draws black.
        const auto& c = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
        out[0] = c[0], out[1] = c[1], out[2] = c[2];
        continue;
      }
      std::uint32_t v = 0;
      const std::uint8_t* p = in + std::size_t(x) * (bits / 8);
      for (unsigned k = 0; k < bits / 8; ++k) v |= std::uint32_t(p[k]) << (8 * k);
      out[0] = r.get(v), out[1] = g.get(v), out[2] = bl.get(v);
      if (alpha) out[3] = a.get(v);
    }
  }
  return img;
}

}  // namespace vyx::image::codec
