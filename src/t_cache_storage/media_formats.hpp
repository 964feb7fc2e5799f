// Which way a file's picture is read, by its extension (compared without regard to case), and
// reading a whole small file into memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/sys_error.hpp"

namespace vyx::cache {

bool is_affinity_extension(const std::filesystem::path& path);        // af, afphoto, afdesign, afpub
bool is_layered_document_extension(const std::filesystem::path& path);  // psd or Affinity
bool is_png_or_gif(const std::filesystem::path& path);                // png, gif or Affinity
bool is_ffmpeg_backed_extension(const std::filesystem::path& path);   // psd, exr, hdr, tga, qoi, jp2 ...
bool is_avif_extension(const std::filesystem::path& path);
bool is_heif_extension(const std::filesystem::path& path);  // heic, heif, hif
bool is_jxl_extension(const std::filesystem::path& path);
bool is_tiff_extension(const std::filesystem::path& path);  // tif, tiff
bool is_jpeg_extension(const std::filesystem::path& path);  // jpg, jpeg, jpe, jfif
// RAW files and the formats above that the webview cannot draw or the general decoder cannot read.
bool requires_special_decoder(const std::filesystem::path& path, std::int64_t file_type);

// The whole content of a file (links followed).
platform::SysResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);
// At most the first `limit` bytes.
platform::SysResult<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::size_t limit);

}  // namespace vyx::cache
