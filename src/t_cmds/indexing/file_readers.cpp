/*
 * Lists which reader slots of a FileReaders are bound, by testing each one in the order the struct
 * declares them.
 */
#include "t_cmds/indexing/file_readers.hpp"

namespace vyx::indexing {

std::vector<std::string> bound_reader_names(const FileReaders& r) {
  std::vector<std::string> names;
  // The lambda is generic because the slots are std::function objects of different signatures;
  // their conversion to bool tells whether a target is set.
  auto add = [&](const auto& slot, const char* name) {
    if (slot) names.emplace_back(name);
  };
  // The names are written out by hand, so a new slot is reported only once it has a line here too.
  add(r.read_image_dimensions, "read_image_dimensions");
  add(r.read_raw_dimensions, "read_raw_dimensions");
  add(r.read_raw_metadata_record, "read_raw_metadata_record");
  add(r.probe_media_blocking, "probe_media_blocking");
  add(r.parse_exif_from_bytes, "parse_exif_from_bytes");
  add(r.read_file_exif, "read_file_exif");
  add(r.scan_orientation_tag, "scan_orientation_tag");
  add(r.detect_format_label, "detect_format_label");
  add(r.normalize_format_label, "normalize_format_label");
  add(r.read_embedded_metadata, "read_embedded_metadata");
  add(r.read_exif_gps, "read_exif_gps");
  add(r.find_tiff_header, "find_tiff_header");
  add(r.scan_exif_ascii_tag, "scan_exif_ascii_tag");
  add(r.reverse_geocode, "reverse_geocode");
  add(r.detect_motion_photo, "detect_motion_photo");
  add(r.read_ai_prompt_metadata, "read_ai_prompt_metadata");
  add(r.read_exposure_values, "read_exposure_values");
  add(r.import_xmp, "import_xmp");
  return names;
}

}  // namespace vyx::indexing
