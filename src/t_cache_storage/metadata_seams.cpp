#include "t_cache_storage/metadata_seams.hpp"

#include <mutex>

namespace vyx::cache {

namespace {

MetadataSeams default_seams() {
  MetadataSeams s;
  s.resolve_xmp_sidecar = [](const std::string&) { return std::optional<std::string>(); };
  s.refresh_xmp_import = [](std::int64_t, const std::string&) { return ok(); };
  s.fingerprint_has_sidecar_parts = [](std::string_view f) {
    return f.find("sidecar-gps:") != std::string_view::npos || f.find("sidecar-date:") != std::string_view::npos;
  };
  return s;
}

std::mutex seams_mutex;
std::shared_ptr<const MetadataSeams>& seams_slot() {
  static std::shared_ptr<const MetadataSeams> s = std::make_shared<MetadataSeams>(default_seams());
  return s;
}

}  // namespace

void set_metadata_seams(MetadataSeams seams) {
  MetadataSeams d = default_seams();
  if (!seams.resolve_xmp_sidecar) seams.resolve_xmp_sidecar = d.resolve_xmp_sidecar;
  if (!seams.refresh_xmp_import) seams.refresh_xmp_import = d.refresh_xmp_import;
  if (!seams.fingerprint_has_sidecar_parts) seams.fingerprint_has_sidecar_parts = d.fingerprint_has_sidecar_parts;
  std::lock_guard lock(seams_mutex);
  seams_slot() = std::make_shared<MetadataSeams>(std::move(seams));
}

std::shared_ptr<const MetadataSeams> metadata_seams() {
  std::lock_guard lock(seams_mutex);
  return seams_slot();
}

}  // namespace vyx::cache
