// `read_image_dimensions`: the width and height of any supported file without decoding its
// pixels, by file kind: Affinity documents (0, 0) unopened; JPEG XL from its header (sides
// swapped for orientations 5..8); the ffmpeg-backed formats through the media probe; HEIF
// through libheif, then the probe; everything else through the header-only size reader, with
// TIFF files cross-checked against LibRaw. Cloud placeholders are refused unopened.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/error.hpp"

namespace vyx::image {

using Sides = std::pair<std::uint32_t, std::uint32_t>;

// The neighbours the reader consults; the defaults are the program's own, tests replace them.
struct DimensionServices {
  std::function<bool(const std::filesystem::path&)> is_cloud_only;
  std::function<bool(const std::filesystem::path&)> is_affinity;       // af, afphoto, afdesign, afpub
  std::function<bool(const std::filesystem::path&)> is_ffmpeg_backed;  // psd, exr, hdr, tga, ...
  std::function<Result<Sides>(const std::filesystem::path&)> probe;    // ffprobe's displayed size
  std::function<Result<Sides>(const std::filesystem::path&)> raw_dimensions;  // LibRaw
  std::function<Result<Sides>(const std::filesystem::path&)> header_size;     // header-only reader
};
DimensionServices default_dimension_services();
void install_dimension_services(DimensionServices services);

Result<Sides> read_image_dimensions(const std::filesystem::path& path);

// Binds `read_image_dimensions` and a RAW size reader (LibRaw's sizes when none is given) into
// the small-image filter's readers.
using RawSizeReader = std::function<Result<Sides>(const std::filesystem::path&)>;
void install_image_dimension_readers(RawSizeReader raw_sizes = {});

}  // namespace vyx::image
