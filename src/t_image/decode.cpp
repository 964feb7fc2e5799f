// Format choice and the one place where a decoder's failure becomes a text, whatever it threw.
#include "t_image/decode.hpp"

#include <cstring>
#include <new>

#include "t_image/codecs.hpp"
#include "t_image/file_bytes.hpp"
#include "t_image/image_size.hpp"

namespace vyx::image {
namespace {

// The length comes from strlen, so a signature must not contain a NUL byte. Data too short for it
// simply does not match.
bool starts_with(std::span<const std::uint8_t> b, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

bool is_avif_brand(std::span<const std::uint8_t> b, std::size_t at) {
  return starts_with(b, at, "avif") || starts_with(b, at, "avis");
}

// Changes only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

ImageFormat guess_format(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::jpeg;
  if (starts_with(b, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a")) return ImageFormat::gif;
  // Bytes 4 to 7 hold the RIFF size and are skipped; other RIFF files, such as WAV, do not match
  // at 8.
  if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return ImageFormat::webp;
  // "II" marks little-endian and "MM" big-endian, so the version number's two bytes swap places:
  // 42 is classic TIFF, 43 BigTIFF.
  if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
    return ImageFormat::tiff;
  if (starts_with(b, 4, "ftyp")) {
    // The major brand, then the compatible brands of the ftyp box as far as the head reaches.
    if (is_avif_brand(b, 8)) return ImageFormat::avif;
    std::uint32_t box = b.size() >= 4 ? (std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]) : 0;
    // Bytes 12 to 15 are the minor version, so the compatible brands start at 16. A box of 28
    // bytes has them at 16, 20 and 24; stopping at the box's end keeps the next box's bytes from
    // being read as brands.
    for (std::size_t at = 16; at + 4 <= b.size() && at + 4 <= box; at += 4)
      if (is_avif_brand(b, at)) return ImageFormat::avif;
  }
  if (starts_with(b, 0, "#?RADIANCE") || starts_with(b, 0, "#?RGBE")) return ImageFormat::rgbe;
  if (starts_with(b, 0, "BM")) return ImageFormat::bmp;
  return ImageFormat::unknown;
}

// Takes the extension with or without its dot, so ".JPG" and "jpg" both give jpeg; an empty one
// gives unknown.
ImageFormat format_from_extension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const std::string e = lower_ascii(extension);
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return ImageFormat::jpeg;
  if (e == "png" || e == "apng") return ImageFormat::png;
  if (e == "gif") return ImageFormat::gif;
  if (e == "bmp" || e == "dib") return ImageFormat::bmp;
  if (e == "webp") return ImageFormat::webp;
  if (e == "tif" || e == "tiff") return ImageFormat::tiff;
  if (e == "avif") return ImageFormat::avif;
  if (e == "hdr" || e == "rgbe") return ImageFormat::rgbe;
  return ImageFormat::unknown;
}

// The content wins over the hint: a PNG named "a.jpg" is decoded as PNG. When the chosen decoder
// fails, no other one is tried.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, std::string_view extension_hint) {
  ImageFormat format = guess_format(bytes);
  if (format == ImageFormat::unknown) format = format_from_extension(extension_hint);
  try {
    switch (format) {
      case ImageFormat::jpeg: return codec::decode_jpeg(bytes);
      case ImageFormat::png: return codec::decode_png(bytes);
      case ImageFormat::gif: return codec::decode_gif(bytes);
      case ImageFormat::bmp: return codec::decode_bmp(bytes);
      case ImageFormat::webp: return codec::decode_webp(bytes);
      case ImageFormat::tiff: return codec::decode_tiff(bytes);
      case ImageFormat::avif: return codec::decode_avif(bytes);
      case ImageFormat::rgbe: return codec::decode_rgbe(bytes);
      case ImageFormat::unknown: break;
    }
  } catch (const std::bad_alloc&) {
    return fail("Memory allocation failed while decoding image");
  } catch (const std::exception& e) {
    return failf("Failed to decode image: {}", e.what());
  } catch (...) {
    return fail("Failed to decode image");
  }
  return fail("Could not decode image");
}

Result<Image> decode_image_within(std::span<const std::uint8_t> bytes, std::string_view extension_hint,
                                  std::uint64_t max_bytes) {
  // The cast makes the product 64 bits wide: 65536 · 65536 · 4 would not fit in 32. A picture of
  // 4000 × 3000 counts as 48,000,000 bytes whatever its real layout. When no size can be read, the
  // decision is left to the decoder.
  if (auto size = read_image_size(bytes);
      size && std::uint64_t(size->width) * size->height * 4 > max_bytes)
    return failf("Image too large: {}x{}", size->width, size->height);
  return decode_image(bytes, extension_hint);
}

Result<Image> decode_image_file(const std::filesystem::path& path) {
  VYX_TRY(auto bytes, read_file_bytes(path));
  // The extension comes with its dot, which format_from_extension strips. The temporary path
  // behind the view lives until the call returns.
  return decode_image(bytes, path.extension().native());
}

}  // namespace vyx::image
