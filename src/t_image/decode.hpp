// The general image decoder: the format is taken from the content, else from the file name's
// extension, and the picture comes back in the layout that matches the file (grey, grey+alpha,
// RGB, RGBA at 8 or 16 bits, RGB float for Radiance HDR). JPEG, PNG, GIF (first frame on its
// screen), BMP, WebP (an animation's first frame), TIFF, AVIF and Radiance RGBE.
// Every decoder checks the header's size against the pixel budget (limits.hpp) before it
// allocates; no input can throw out of these functions or end the process.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::image {

enum class ImageFormat : std::uint8_t { unknown, jpeg, png, gif, bmp, webp, tiff, avif, rgbe };

// From the first bytes (12 are enough for every format here, 16 for AVIF brands).
ImageFormat guess_format(std::span<const std::uint8_t> head);
// From a file name's extension, ignoring case ("jpg", "tif", "hdr", ...).
ImageFormat format_from_extension(std::string_view extension);

// `extension_hint` is used when the content is not recognised. Errors: the decoder's text,
// "Image too large: {w}x{h}", "Could not decode image" for an unknown format.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, std::string_view extension_hint = {});
// Reads the whole file, then as above with the path's extension as the hint.
Result<Image> decode_image_file(const std::filesystem::path& path);

// decode_image under a smaller budget than the decoders' own: the header's size is read first,
// and a picture whose 8-bit RGBA pixels would pass `max_bytes` is refused with
// "Image too large: {w}x{h}" before any pixel is decoded (for pictures that only become a
// preview, where a huge one is never worth the memory).
Result<Image> decode_image_within(std::span<const std::uint8_t> bytes, std::string_view extension_hint,
                                  std::uint64_t max_bytes);

}  // namespace vyx::image
