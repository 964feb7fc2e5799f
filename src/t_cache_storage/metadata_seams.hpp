// What the thumbnail pipeline needs of the metadata code: finding a file's XMP sidecar, running
// the XMP import of one file again, telling which parts an import fingerprint covers, and
// reading a changed file's metadata into its row again (indexing's refresh). The program hands
// in the modules' functions; `no_sidecars()` is the set a test without XMP uses: no file has a
// sidecar, the import does nothing, fingerprints are read by their text alone, and the refresh
// answers "Metadata refresh is not available".
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/folder_info.hpp"

namespace vyx::cache {

struct MetadataSeams {
  // The sidecar of a media file, when one exists.
  std::function<std::optional<std::string>(const std::string& path)> resolve_xmp_sidecar;
  // Imports the file's XMP (embedded and sidecar) into the library again.
  std::function<Status(std::int64_t file_id, const std::string& path)> refresh_xmp_import;
  // Whether a stored import fingerprint includes sidecar parts ("sidecar-gps:", "sidecar-date:").
  std::function<bool(std::string_view fingerprint)> fingerprint_has_sidecar_parts;
  // Reads the file's metadata into its row again; the scan time is stored as last_scan_time.
  std::function<Result<db::MetadataRefresh>(std::int64_t file_id, const std::string& path, UnixMillis scan_time)>
      refresh_file_metadata;

  static MetadataSeams no_sidecars();
  // The same seams with every empty member taken from `no_sidecars()`.
  MetadataSeams completed() &&;
};

}  // namespace vyx::cache
