/*
 * Pulls the PNG preview embedded in a media file and decodes it under size limits. The whole file
 * is read into memory, a header at its start gives the offset of a preview block, and the block's
 * fields must agree with each other before its payload is copied out. The payload's own PNG header
 * is then checked before decoding. Any mismatch along the way gives an empty result, not an error.
 */
#include "t_cache_storage/affinity_preview.hpp"

#include <cstring>

#include "t_cache_storage/media_formats.hpp"
#include "t_image/decode.hpp"

namespace vyx::cache {

namespace {

constexpr std::uint32_t kMaxPreviewSide = 4096;
constexpr std::uint64_t kMaxPreviewAlloc = 134'217'728;

// Little-endian, read from the last byte down; the caller must have checked that `at + n` lies
// inside the span.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

std::optional<std::vector<std::uint8_t>> find_affinity_preview_in(std::span<const std::uint8_t> d) {
  static constexpr std::uint8_t kMagic[] = {0x00, 0xFF, 0x4B, 0x41};
  static constexpr std::uint8_t kBlock[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x54, 0x68, 0x6D, 0x62};
  if (d.size() < 32 || std::memcmp(d.data(), kMagic, 4) != 0) return std::nullopt;
  auto version = le(d, 4, 2);
  if (version < 8 || version > 12) return std::nullopt;
  if ((d[6] & 0x03) != 0) return std::nullopt;
  if (std::memcmp(d.data() + 8, "nsrP", 4) != 0 || std::memcmp(d.data() + 12, "#Inf", 4) != 0) return std::nullopt;
  std::uint64_t block = le(d, 24, 8);
  // Testing `block > d.size()` first keeps the subtraction from wrapping; 29 bytes is the block
  // header read below.
  if (block < 72 || block > d.size() || d.size() - block < 29) return std::nullopt;
  auto b = d.subspan(block);
  if (std::memcmp(b.data(), kBlock, 8) != 0 || le(b, 8, 4) != 1 || le(b, 16, 4) != 29 || le(b, 20, 4) != 0 ||
      b[28] != 1)
    return std::nullopt;
  std::uint64_t length = le(b, 24, 4);
  // The field at 12 counts the 13 header bytes from 16 to 28 plus the payload: a 1000-byte preview
  // needs 1013 there.
  if (length < 33 || length > 16'777'216 || le(b, 12, 4) != length + 13) return std::nullopt;
  if (b.size() - 29 < length) return std::nullopt;
  auto preview = b.subspan(29, length);
  // Copied, since the span points into file bytes that `find_affinity_preview` frees on return.
  return std::vector<std::uint8_t>(preview.begin(), preview.end());
}

std::optional<std::vector<std::uint8_t>> find_affinity_preview(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return find_affinity_preview_in(*bytes);
}

std::optional<image::Image> decode_affinity_preview(std::span<const std::uint8_t> png) {
  // The limits are checked on the PNG header before anything is allocated.
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 24 || std::memcmp(png.data(), kPng, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  std::uint32_t w = be32(png, 16), h = be32(png, 20);
  if (w == 0 || h == 0 || w > kMaxPreviewSide || h > kMaxPreviewSide) return std::nullopt;
  // At the largest sides, 4096 * 4096 * 8 equals the cap exactly and passes.
  if (std::uint64_t(w) * h * 8 > kMaxPreviewAlloc) return std::nullopt;  // 16-bit RGBA at most
  auto picture = image::decode_image(png, "png");
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

std::optional<image::Image> extract_affinity_preview(const std::filesystem::path& path) {
  auto preview = find_affinity_preview(path);
  if (!preview) return std::nullopt;
  return decode_affinity_preview(*preview);
}

}  // namespace vyx::cache
