// Camera RAW files as JPEG bytes. Two sources of pixels: the JPEG previews cameras embed (fast,
// processed by the camera) and a LibRaw rendering of the sensor data. The display options pick
// which is tried first and whether the rendering brightens automatically. Every chain falls back
// source by source (rendering, embedded previews, the EXIF thumbnail, the general image path);
// only the texts named here reach callers. Synchronous: run on blocking threads. Each step
// opens its own LibRaw handle (LibRaw refuses a second unpack on one).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_image/image.hpp"
#include "t_image/raw.hpp"
#include "t_image/raw_display.hpp"

namespace vyx::image {

using JpegBytes = std::vector<std::uint8_t>;
using MaybeJpeg = std::optional<JpegBytes>;

inline constexpr std::uint32_t kRawDisplayPreviewSize = 4096;

// A preview for the viewer: the JPEG, where it came from ("embedded", "rendered", "brightened",
// and "image" for the cache's general-decoder fallback), and whether the embedded preview was
// asked for but none was usable, so a rendering stands in.
struct RawPreview {
  JpegBytes bytes;
  std::string source;
  bool embedded_unavailable = false;
};

// --- orientation -----------------------------------------------------------------------------

// LibRaw's flip codes: 0/360 → 1, 3/180 → 3, 5/270 → 8, 6/90 → 6, anything else none.
std::optional<std::uint32_t> libraw_flip_to_orientation(std::int32_t flip);
// The primary image's Orientation in the JPEG's own EXIF, when it is 1..8.
std::optional<std::uint32_t> read_jpeg_buffer_orientation(std::span<const std::uint8_t> jpeg);
// How an embedded preview must be turned: its own EXIF first; else the flips, checked against
// the RAW's aspect ratio (within 10 %) when the RAW stands on its side.
std::uint32_t resolve_raw_preview_orientation(std::optional<std::uint32_t> own_exif, std::int32_t thumbnail_flip,
                                              std::uint32_t width, std::uint32_t height, const RawDimensions& raw);

// --- embedded previews -----------------------------------------------------------------------

// The largest embedded JPEG preview that is big enough for viewing (long side at least
// min(RAW long side, 1024), short side at least min(RAW short side, 512)), upright.
Result<MaybeJpeg> extract_largest_raw_preview(const std::filesystem::path& path);
// The embedded JPEG with the longest long side (the later on a tie), upright, scaled to height
// `size`.
Result<MaybeJpeg> extract_raw_thumbnail_for_size(const std::filesystem::path& path, std::uint32_t size);
// The largest usable embedded preview, else a big enough EXIF thumbnail; none otherwise.
MaybeJpeg extract_raw_embedded_jpeg(const std::filesystem::path& path);
// The embedded preview, else any decodable EXIF thumbnail, else the general image path at 4096.
// Errors: "Failed to encode embedded RAW preview: {}".
Result<MaybeJpeg> encode_embedded_raw_preview(const std::filesystem::path& path);

// --- renderings ------------------------------------------------------------------------------

// A LibRaw bitmap or JPEG as a picture. Errors: "Failed to decode processed RAW JPEG preview:
// {}", "Failed to create ... image buffer", "Unsupported bitmap payload: colors={}, bits={}",
// "Unsupported processed RAW image format: {}".
Result<Image> decode_processed_raw_image(const ProcessedRawImage& processed);
// The thumbnail source: by mode the embedded preview or a half-size rendering first, scaled to
// height `size`. None when nothing fits in embedded mode.
Result<MaybeJpeg> render_raw_image(const std::filesystem::path& path, std::uint32_t size,
                                   const RawDisplayOptions& options);
// A RAW file's thumbnail: `render_raw_image`, else the EXIF thumbnail, else the file as an
// ordinary image. None only when the last way gives nothing.
Result<MaybeJpeg> create_raw_thumbnail(const std::filesystem::path& path, std::uint32_t orientation,
                                       std::uint32_t size, const RawDisplayOptions& options);
// The viewer's source: the embedded preview in embedded mode, else a rendering (full or half
// size, fitted into maximum × maximum unless maximum is 0). Errors: "Failed to process RAW
// preview: {}" and the decoding texts.
Result<RawPreview> render_raw_preview(const std::filesystem::path& path, const RawDisplayOptions& options,
                                      std::uint32_t maximum, bool half_size);
// `render_raw_preview` at 4096, full size; on any error `encode_embedded_raw_preview`.
Result<MaybeJpeg> render_raw_preview_for_display(const std::filesystem::path& path, const RawDisplayOptions& options);

// --- sizes and helpers -----------------------------------------------------------------------

// The upright size from LibRaw, the header reader, the EXIF sizes, the EXIF thumbnail, in that
// order. Errors: "Failed to resolve RAW dimensions".
Result<std::pair<std::uint32_t, std::uint32_t>> read_raw_dimensions(const std::filesystem::path& path);
// 8-bit RGB JPEG at quality 85. Errors: "Failed to encode image as JPEG: {}".
Result<JpegBytes> encode_rgb_jpeg(const Image& image);
bool is_tiff_extension(const std::filesystem::path& path);  // tif, tiff (any case)
// The file through the general image decoder, turned upright by its EXIF orientation, as a
// JPEG fitted into 4096 pixels: the way for files LibRaw refuses (ordinary TIFFs among them).
Result<JpegBytes> decode_as_display_jpeg(const std::filesystem::path& path);
// The general image thumbnail with PNG kept for PNG and GIF sources, decoding through
// `image_thumbnail_decoders`.
Result<MaybeJpeg> create_image_thumbnail_plain(const std::filesystem::path& path, std::uint32_t orientation,
                                               std::uint32_t size);

// The thumbnail decoders of this module and those below it (RAW, JPEG XL, video frames),
// completed; HEIF and the full size reader are left to the program.
cache::ThumbnailDecoders image_thumbnail_decoders();

}  // namespace vyx::image
