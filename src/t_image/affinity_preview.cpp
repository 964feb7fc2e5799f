/*
 * Tests an embedded preview by its header and then by a full trial decode whose pixels are thrown
 * away; only the bytes as found are passed on.
 */
#include "t_image/affinity_preview.hpp"

#include "t_image/codecs.hpp"
#include "t_image/decode.hpp"
#include "t_image/image_size.hpp"

namespace vyx::image {
namespace {

constexpr std::uint32_t kPreviewMaxSide = 4096;
// RGBA at 16 bits a channel and full side length takes 4096 · 4096 · 8 = 134,217,728 bytes, which
// just passes.
constexpr std::uint64_t kPreviewMaxBytes = 134'217'728;

}  // namespace

std::optional<PreviewBytes> accepted_affinity_preview(std::optional<PreviewBytes> found) {
  if (!found) return std::nullopt;
  // The header first, so an oversized preview costs no decode at all.
  auto size = read_image_size(*found);
  if (!size || size->width > kPreviewMaxSide || size->height > kPreviewMaxSide) return std::nullopt;
  const bool png = guess_format(*found) == ImageFormat::png;
  // The PNG decoder gets the limits up front; other formats are measured after decoding.
  auto decoded = png ? codec::decode_png(*found, {kPreviewMaxSide, kPreviewMaxBytes, kPreviewMaxBytes})
                     : decode_image(*found);
  if (!decoded || decoded->bytes().size() > kPreviewMaxBytes) return std::nullopt;
  return found;  // served as found, never re-encoded
}

PreviewBytes affinity_preview_or_placeholder(std::optional<PreviewBytes> found) {
  if (auto bytes = accepted_affinity_preview(std::move(found))) return std::move(*bytes);
  return preview_placeholder_png();
}

}  // namespace vyx::image
