// The work behind `preview` answers, done by the image module: RAW previews made and read back
// from their cache file, the displayable bytes of any other file, the editor's input image and
// the lookup of finished previews by path. The scheme calls them through this one table, which
// the program fills with the image module's functions and hands to the scheme's handler; tests
// hand in their own to count, fail and hold them. In `defaults()` each one answers "not
// available" (or nothing), and every request ends in its 404.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/semaphore.hpp"
#include "t_image/raw_display.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::protocol {

using Bytes = std::vector<std::uint8_t>;

// A finished RAW preview: a complete JPEG, where it came from ("embedded", "rendered",
// "brightened" or "image") and whether the embedded preview was wanted but missing.
struct RawPreviewImage {
  Bytes bytes;
  std::string source;
  bool embedded_unavailable = false;
};

struct PreviewSources {
  // Blocking: makes the preview and, when a cache path is given, stores it there. The size
  // class's permit is given back before it returns.
  std::function<Result<RawPreviewImage>(const std::filesystem::path& source,
                                        const std::optional<std::filesystem::path>& cache_file, rt::Permit permit,
                                        const image::RawDisplayOptions&, bool full_size)>
      make_raw_preview_blocking{};
  // Blocking: a valid cache file's preview, else none.
  std::function<std::optional<RawPreviewImage>(const std::filesystem::path& cache_file)> read_raw_preview_cache{};
  // Blocking: the JPEG (or HEIF) partner of a RAW+JPEG pair.
  std::function<std::optional<db::AFile>(std::int64_t file_id, const image::RawDisplayOptions&)>
      find_raw_pair_companion{};
  // Blocking: what the viewer shows for a file (hard formats converted, others as stored).
  std::function<Result<Bytes>(const std::filesystem::path&, const image::RawDisplayOptions&)> resolve_preview_source{};
  // Blocking: the editor's input image; none for layered documents.
  std::function<Result<std::optional<Bytes>>(const std::filesystem::path&)> load_editable_image_sync{};
  // Memory only: finished preview bytes of a path, without decoding anything.
  std::function<std::optional<Bytes>(const std::filesystem::path&, const image::RawDisplayOptions&)>
      get_cached_preview_bytes{};

  static PreviewSources defaults();
  // The same table with every empty member taken from `defaults()`.
  PreviewSources completed() &&;
};

}  // namespace vyx::protocol
