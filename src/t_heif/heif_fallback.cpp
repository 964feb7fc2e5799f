// The preview of a HEIF file and the fallback chain when libheif cannot decode it: the general
// image decoder, then a frame grabbed by ffmpeg.

#include "t_heif/heif.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_image/decode.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/extensions.hpp"
#include "t_video/frames.hpp"

namespace vyx::heif {
namespace {

constexpr std::uint32_t kPreviewSize = 4096;

std::optional<Bytes> ffmpeg_frame(const std::filesystem::path& path, std::uint32_t size) {
  // The outer result carries an error, the inner optional a missing frame. Both become none, so
  // ffmpeg's error text ends here.
  auto frame = video::extract_video_thumbnail_blocking(video::FrameRequest{path, size, std::nullopt, std::nullopt});
  if (!frame || !*frame) return std::nullopt;
  return std::move(**frame);
}

}  // namespace

HeifFallbackServices default_heif_fallback_services() {
  return {.resize_and_encode = cache::resize_and_encode_thumbnail,
          .video_frame = ffmpeg_frame,
          .exif_orientation = exif::read_exif_orientation};
}

bool is_heif_extension(const std::filesystem::path& path) { return image::extension_is(path, {"heic", "heif", "hif"}); }
bool is_jpeg_extension(const std::filesystem::path& path) {
  return image::extension_is(path, {"jpg", "jpeg", "jpe", "jfif"});
}

Result<std::optional<Bytes>> decode_heif_fallback(const std::filesystem::path& path, std::uint32_t size,
                                                  const HeifFallbackServices& s) {
  // Without an encoder a decoded picture is of no use, and the chain goes on to the video frame.
  // Once encoding is tried, its error is returned and ffmpeg is not asked.
  if (auto picture = image::decode_image_file(path); picture && s.resize_and_encode) {
    // Orientation 1 means upright, so without a reader the picture is encoded unturned.
    const std::uint32_t orientation = s.exif_orientation ? s.exif_orientation(path) : 1;
    VYX_TRY(Bytes jpeg, s.resize_and_encode(*picture, orientation, size));
    return std::optional<Bytes>(std::move(jpeg));
  }
  if (s.video_frame)
    if (auto frame = s.video_frame(path, size)) return std::optional<Bytes>(std::move(*frame));
  // Finding no picture is a success with an empty value, not an error.
  return std::optional<Bytes>();
}

Result<std::optional<Bytes>> decode_heif_for_preview(const std::filesystem::path& path, const HeifFallbackServices& s) {
  auto rgb = decode_heif_rgb(path);
  // libheif's error is dropped here; the caller sees only what the fallback returns.
  if (!rgb) return decode_heif_fallback(path, kPreviewSize, s);
  if (!s.resize_and_encode) return fail("Thumbnail encoder not available");
  // The pixels already carry the file's rotation, so passing the EXIF orientation here could turn
  // them a second time.
  VYX_TRY(Bytes jpeg, s.resize_and_encode(*rgb, 1, kPreviewSize));
  return std::optional<Bytes>(std::move(jpeg));
}

}  // namespace vyx::heif
