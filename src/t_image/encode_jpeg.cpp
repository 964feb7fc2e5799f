// JPEG output through the libjpeg-turbo wrapper: `encode_jpeg` for thumbnails and previews
// (quality 85, libjpeg's default sampling) and the baseline encoder of the editor and montage.
#include <algorithm>

#include "native/native_buffer.hpp"
#include "native/native_jpeg.hpp"
#include "t_image/encode.hpp"
#include "t_utils/text.hpp"

namespace vyx::image {
namespace {

constexpr int kThumbnailQuality = 85;

// The wrapper's text (trimmed, made valid UTF-8), or none when it succeeded without bytes.
struct EncodeFailure {
  bool empty_output = false;
  std::string text;
};

// Runs the wrapper and hands its buffer over as owned bytes.
std::expected<Bytes, EncodeFailure> run_encoder(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                          int quality, bool full_chroma) {
  char error[512] = {0};
  std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  // The wrapper takes signed 32-bit sides, so a larger value would turn negative in the casts
  // below.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return std::unexpected(EncodeFailure{false, "Invalid JPEG encode arguments"});
  const int done = native_jpeg_encode_rgb_sampled(rgb, std::int32_t(width), std::int32_t(height),
                                                  quality, full_chroma, &out, &size, error,
                                                  sizeof error);
  // Zero means failure. The buffer was zeroed beforehand, so one the wrapper left untouched reads
  // as empty text.
  if (!done) {
    const std::string text = utils::utf8_lossy(std::string_view(error));
    return std::unexpected(EncodeFailure{false, std::string(utils::trim(text))});
  }
  // Success without bytes is kept apart from a failure with text, so that each caller can word its
  // own message.
  if (out == nullptr || size == 0) {
    native_buffer_free(out);
    return std::unexpected(EncodeFailure{true, {}});
  }
  // The bytes are copied out first because the wrapper's buffer has to go back through its own
  // release function.
  Bytes bytes(out, out + size);
  native_buffer_free(out);
  return bytes;
}

}  // namespace

// Maps the outcomes of `run_encoder` to a result. No stride is passed on, so the rows must lie
// packed, width * 3 bytes each.
Result<Bytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  auto bytes = run_encoder(rgb, width, height, kThumbnailQuality, false);
  if (bytes) return std::move(*bytes);
  if (bytes.error().empty_output) return fail("libjpeg-turbo returned empty JPEG output");
  // Without this case the message would end in a bare colon.
  if (bytes.error().text.empty()) return fail("libjpeg-turbo encode failed");
  return failf("libjpeg-turbo encode failed: {}", bytes.error().text);
}

Result<Bytes> encode_jpeg(const Image& image) {
  // A picture already in 8-bit RGB is encoded from its own bytes, without a converted copy.
  if (image.layout() == Layout::rgb8) return encode_jpeg(image.bytes().data(), image.width(), image.height());
  const Image rgb = to_rgb8(image);
  return encode_jpeg(rgb.bytes().data(), rgb.width(), rgb.height());
}

Result<Bytes> encode_jpeg_baseline(const Image& image, int quality) {
  // A JPEG frame header stores each side in 16 bits, which gives the upper limit.
  if (image.width() < 1 || image.width() > 65535 || image.height() < 1 || image.height() > 65535)
    return failf("Failed to encode JPEG: invalid size {}x{}", image.width(), image.height());
  quality = std::clamp(quality, 1, 100);
  // `converted` stays empty for an 8-bit RGB picture. It is a named local because `rgb` may refer
  // to it until the encoder has returned.
  const Image converted = image.layout() == Layout::rgb8 ? Image() : to_rgb8(image);
  const Image& rgb = image.layout() == Layout::rgb8 ? image : converted;
  auto bytes = run_encoder(rgb.bytes().data(), rgb.width(), rgb.height(), quality, true);
  if (bytes) return std::move(*bytes);
  if (bytes.error().empty_output) return fail("Failed to encode JPEG: empty output");
  return failf("Failed to encode JPEG: {}", bytes.error().text);
}

}  // namespace vyx::image
