// Thumbnails of every picture of a folder tree written as JPEG files into one output folder,
// outside any library: no rows, no cache keys, no events. The tree is flattened by file stem,
// so same-named pictures of different subfolders end as one output file.
#pragma once
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"

namespace vyx::cache {

struct BatchThumbnailStats {
  std::uint64_t processed = 0;  // regular files found under the folder
  std::uint64_t succeeded = 0;  // thumbnails written
  std::uint64_t failed = 0;     // processed - succeeded
};

// Blocking: decodes and writes file after file. Fails only with
// "Failed to create thumbnail output directory: {}"; every per-file problem counts as failed.
// `decoders` are completed (thumbnail_decoders.hpp).
Result<BatchThumbnailStats> generate_directory_thumbnails(const std::filesystem::path& dir,
                                                          const std::filesystem::path& output_dir,
                                                          std::uint32_t size, const ThumbnailDecoders& decoders);

}  // namespace vyx::cache
