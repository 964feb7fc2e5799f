/*
 * Builds a set of callbacks that work without any XMP code and uses it to fill the gaps of a
 * partly filled set, so that a completed set can be called without testing its members.
 */
#include "t_cache_storage/metadata_seams.hpp"

namespace vyx::cache {

MetadataSeams MetadataSeams::no_sidecars() {
  MetadataSeams s;
  s.resolve_xmp_sidecar = [](const std::string&) { return std::optional<std::string>(); };
  s.refresh_xmp_import = [](std::int64_t, const std::string&) { return ok(); };
  s.fingerprint_has_sidecar_parts = [](std::string_view f) {
    return f.find("sidecar-gps:") != std::string_view::npos || f.find("sidecar-date:") != std::string_view::npos;
  };
  s.refresh_file_metadata = [](std::int64_t, const std::string&, UnixMillis) -> Result<db::MetadataRefresh> {
    return fail("Metadata refresh is not available");
  };
  return s;
}

// Callable only on an rvalue, since it gives its members away. Callbacks already set are kept; an
// empty one would throw std::bad_function_call when called.
MetadataSeams MetadataSeams::completed() && {
  MetadataSeams d = no_sidecars();
  if (!resolve_xmp_sidecar) resolve_xmp_sidecar = std::move(d.resolve_xmp_sidecar);
  if (!refresh_xmp_import) refresh_xmp_import = std::move(d.refresh_xmp_import);
  if (!fingerprint_has_sidecar_parts) fingerprint_has_sidecar_parts = std::move(d.fingerprint_has_sidecar_parts);
  if (!refresh_file_metadata) refresh_file_metadata = std::move(d.refresh_file_metadata);
  return std::move(*this);
}

}  // namespace vyx::cache
