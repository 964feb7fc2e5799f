// The preview of a HEIF file and the fallback chain when libheif cannot decode it: the general
// image decoder, then a frame grabbed by ffmpeg.
#include <mutex>

#include "t_heif/heif.hpp"
#include "t_image/decode.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/extensions.hpp"

namespace vyx::heif {
namespace {

constexpr std::uint32_t kPreviewSize = 4096;

std::mutex g_mutex;
// The EXIF reader is ours to bind; the thumbnail encoder and ffmpeg are bound by the program.
HeifFallbackServices g_services{.resize_and_encode = {}, .video_frame = {}, .exif_orientation = exif::read_exif_orientation};

HeifFallbackServices services() {
  std::lock_guard lock(g_mutex);
  return g_services;
}

}  // namespace

void install_heif_fallback_services(HeifFallbackServices s) {
  std::lock_guard lock(g_mutex);
  g_services = std::move(s);
}

bool is_heif_extension(const std::filesystem::path& path) { return image::extension_is(path, {"heic", "heif", "hif"}); }
bool is_jpeg_extension(const std::filesystem::path& path) {
  return image::extension_is(path, {"jpg", "jpeg", "jpe", "jfif"});
}

Result<std::optional<Bytes>> decode_heif_fallback(const std::filesystem::path& path, std::uint32_t size) {
  const HeifFallbackServices s = services();
  if (auto picture = image::decode_image_file(path); picture && s.resize_and_encode) {
    const std::uint32_t orientation = s.exif_orientation ? s.exif_orientation(path) : 1;
    VYX_TRY(Bytes jpeg, s.resize_and_encode(*picture, orientation, size));
    return std::optional<Bytes>(std::move(jpeg));
  }
  if (s.video_frame)
    if (auto frame = s.video_frame(path, size)) return std::optional<Bytes>(std::move(*frame));
  return std::optional<Bytes>();
}

Result<std::optional<Bytes>> decode_heif_for_preview(const std::filesystem::path& path) {
  auto rgb = decode_heif_rgb(path);
  if (!rgb) return decode_heif_fallback(path, kPreviewSize);
  const HeifFallbackServices s = services();
  if (!s.resize_and_encode) return fail("Thumbnail encoder not available");
  VYX_TRY(Bytes jpeg, s.resize_and_encode(*rgb, 1, kPreviewSize));
  return std::optional<Bytes>(std::move(jpeg));
}

}  // namespace vyx::heif
