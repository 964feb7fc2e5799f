/*
 * Names an image's format by testing leading signatures in turn, with ISO media brands last and a
 * generic type when none fits. extension_for_mime narrows that answer to the cache's extensions
 * and also looks at a JPEG's last two bytes; is_attachable_thumbnail narrows it again to jpg and
 * png. The span is read in place, and empty or short input simply matches nothing.
 */
#include "t_cache_storage/image_sniff.hpp"

#include <cstring>

namespace vyx::cache {

namespace {

bool starts(std::span<const std::uint8_t> b, std::string_view sig) {
  return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
}

// Needs at least four bytes; iso_bmff_mime checks the bounds before each call.
std::optional<std::string_view> brand_mime(std::span<const std::uint8_t> b) {
  std::string_view brand(reinterpret_cast<const char*>(b.data()), 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx") return "image/heic";
  if (brand == "heif" || brand == "mif1") return "image/heif";
  return std::nullopt;
}

// An ISO base media file's `ftyp` box: the major brand, then each compatible brand.
std::optional<std::string_view> iso_bmff_mime(std::span<const std::uint8_t> b) {
  if (b.size() < 16 || !(b[4] == 'f' && b[5] == 't' && b[6] == 'y' && b[7] == 'p')) return std::nullopt;
  // The box length is big-endian: 00 00 00 1C is 28. Widening before the shift keeps a high first
  // byte out of the sign bit.
  std::uint64_t box = (std::uint64_t{b[0]} << 24) | (std::uint64_t{b[1]} << 16) | (std::uint64_t{b[2]} << 8) | b[3];
  // The whole box must lie inside the span, so a head cut off within it yields no type.
  if (box < 16 || box > b.size()) return std::nullopt;
  if (auto m = brand_mime(b.subspan(8, 4))) return m;
  // Starts at 16 to step over the minor version at 12. A box of 28 bytes gives brands at 16, 20
  // and 24.
  for (std::size_t at = 16; at + 4 <= box; at += 4)
    if (auto m = brand_mime(b.subspan(at, 4))) return m;
  return std::nullopt;
}

}  // namespace

std::string_view sniff_image_mime(std::span<const std::uint8_t> b) {
  if (starts(b, "\x89PNG")) return "image/png";
  if (starts(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(b, "GIF8")) return "image/gif";
  // The lengths are explicit because these signatures contain a zero byte, where a plain literal
  // would end.
  if (starts(b, std::string_view("II*\0", 4)) || starts(b, std::string_view("MM\0*", 4)) ||
      starts(b, std::string_view("MM\0+", 4)) || starts(b, std::string_view("II+\0", 4)))
    return "image/tiff";
  if (starts(b, "BM")) return "image/bmp";
  if (starts(b, "RIFF") && b.size() >= 12 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return "image/webp";
  if (auto m = iso_bmff_mime(b)) return *m;
  return "application/octet-stream";
}

std::optional<std::string_view> extension_for_mime(std::span<const std::uint8_t> b) {
  std::string_view mime = sniff_image_mime(b);
  if (mime == "image/jpeg") {
    if (b.size() >= 2 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9) return "jpg";
    return std::nullopt;
  }
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/avif") return "avif";
  return std::nullopt;
}

bool is_attachable_thumbnail(std::span<const std::uint8_t> bytes) {
  auto ext = extension_for_mime(bytes);
  return ext && (*ext == "jpg" || *ext == "png");
}

}  // namespace vyx::cache
