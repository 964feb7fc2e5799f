// What the thumbnail pipeline needs of the metadata code: finding a file's XMP sidecar, running
// the XMP import of one file again, and telling which parts an import fingerprint covers. The
// program hands in the metadata module's functions; `no_sidecars()` is the set a test without
// XMP uses: no file has a sidecar, the import does nothing, and fingerprints are read by their
// text alone.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx::cache {

struct MetadataSeams {
  // The sidecar of a media file, when one exists.
  std::function<std::optional<std::string>(const std::string& path)> resolve_xmp_sidecar;
  // Imports the file's XMP (embedded and sidecar) into the library again.
  std::function<Status(std::int64_t file_id, const std::string& path)> refresh_xmp_import;
  // Whether a stored import fingerprint includes sidecar parts ("sidecar-gps:", "sidecar-date:").
  std::function<bool(std::string_view fingerprint)> fingerprint_has_sidecar_parts;

  static MetadataSeams no_sidecars();
  // The same seams with every empty member taken from `no_sidecars()`.
  MetadataSeams completed() &&;
};

}  // namespace vyx::cache
