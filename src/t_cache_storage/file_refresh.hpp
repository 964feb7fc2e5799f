// Keeping one file's record and thumbnail in step with the disk: re-checks existence, online-only
// state, size, modification time and the XMP sidecar, refreshes metadata or re-runs the XMP import
// when needed, then remakes the thumbnail when the stored one is no longer current. Holds the
// file's in-progress key throughout, so it never overlaps a generation of the same file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/file_info.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::cache {

struct RefreshOutcome {
  db::AFile file;              // the record after the refresh (has_thumbnail set when one was stored)
  std::int64_t size_delta = 0;  // (new size + companion) - (old size + companion)
  std::optional<std::string> warning;
  bool skipped = false;  // the content was not available (album away, online-only file)
  std::optional<std::string> thumbnail_error;
};

// The stored record still describes the file on disk.
bool afile_matches_disk_state(const db::AFile& file, const platform::FileStat& disk);

// The environment's metadata seams find the file's sidecar and re-run its XMP import.
Result<RefreshOutcome> refresh_file_and_thumbnail(const ThumbnailEnv& env, std::int64_t file_id, std::uint32_t size,
                                                  const std::optional<RawDisplayOptions>& raw, bool force_metadata);

// The indexing job's per-file step: under the shared library lock, for the captured library
// only. False (and a line on stderr) when the refresh or its thumbnail failed, or it was skipped.
bool thumbnail_worker_blocking(const ThumbnailEnv& env, const std::string& library_id, std::int64_t file_id, std::uint32_t size,
                               const std::optional<RawDisplayOptions>& raw);

}  // namespace vyx::cache
