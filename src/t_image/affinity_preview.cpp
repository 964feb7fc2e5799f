#include "t_image/affinity_preview.hpp"

#include <mutex>

#include "t_image/codecs.hpp"
#include "t_image/decode.hpp"
#include "t_image/image_size.hpp"

namespace vyx::image {
namespace {

constexpr std::uint32_t kPreviewMaxSide = 4096;
constexpr std::uint64_t kPreviewMaxBytes = 134'217'728;

std::mutex g_mutex;
std::function<std::optional<PreviewBytes>(const std::filesystem::path&)> g_finder;

}  // namespace

void install_affinity_preview_finder(std::function<std::optional<PreviewBytes>(const std::filesystem::path&)> finder) {
  std::lock_guard lock(g_mutex);
  g_finder = std::move(finder);
}

std::optional<PreviewBytes> load_affinity_preview_bytes(const std::filesystem::path& document) {
  std::function<std::optional<PreviewBytes>(const std::filesystem::path&)> finder;
  {
    std::lock_guard lock(g_mutex);
    finder = g_finder;
  }
  if (!finder) return std::nullopt;
  std::optional<PreviewBytes> found = finder(document);
  if (!found) return std::nullopt;
  // The header first, so an oversized preview costs no decode at all.
  auto size = read_image_size(*found);
  if (!size || size->width > kPreviewMaxSide || size->height > kPreviewMaxSide) return std::nullopt;
  const bool png = guess_format(*found) == ImageFormat::png;
  auto decoded = png ? codec::decode_png(*found, {kPreviewMaxSide, kPreviewMaxBytes, kPreviewMaxBytes})
                     : decode_image(*found);
  if (!decoded || decoded->bytes().size() > kPreviewMaxBytes) return std::nullopt;
  return found;  // served as found, never re-encoded
}

PreviewBytes affinity_preview_or_placeholder_blocking(const std::filesystem::path& document) {
  if (auto bytes = load_affinity_preview_bytes(document)) return std::move(*bytes);
  return preview_placeholder_png();
}

std::optional<PreviewBytes> affinity_preview_bytes_blocking(const std::filesystem::path& document) {
  return load_affinity_preview_bytes(document);
}

}  // namespace vyx::image
