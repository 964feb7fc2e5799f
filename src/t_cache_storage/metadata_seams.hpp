// What the thumbnail pipeline needs of the metadata code: finding a file's XMP sidecar, running
// the XMP import of one file again, and telling which parts an import fingerprint covers. The
// metadata module installs the real functions; until then no file has a sidecar, the import
// does nothing, and fingerprints are read by their text alone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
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
};

// Installs the seams; empty members keep the defaults.
void set_metadata_seams(MetadataSeams seams);
std::shared_ptr<const MetadataSeams> metadata_seams();

}  // namespace vyx::cache
