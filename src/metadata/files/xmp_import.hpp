// The import of a file's XMP sidecar and embedded metadata into its library row: rating,
// culling, favourite, comments, titles, keywords as tags, capture date and position. It never
// overwrites what the user changed in the library (the dirty bits), fills titles only where the
// library has none, and runs again only when its inputs change: a fingerprint of them is kept
// per file in axmp_imports.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vyx::sqlite {
class Connection;
}
namespace vyx::metadata {
struct EmbeddedMetadataView;
}

namespace vyx::xmp_import {

// BLAKE3 of empty input: the digest of an empty system-metadata summary.
inline constexpr std::string_view kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
inline constexpr std::string_view kFingerprintPrefix = "embedded-v11:";

enum class ImportMode : std::uint8_t { new_row = 0, rescan = 1, refresh = 2 };

// What the caller knows of the file's system metadata; `digest` covers it.
struct SystemSummary {
  std::string digest;
  std::vector<std::string> keywords;
  std::optional<std::string> description;
  std::optional<std::int32_t> rating;
};

// The caller's fresh record of the file: position and capture date.
struct FileRecordFacts {
  std::optional<double> latitude, longitude, altitude;
  std::optional<std::string> e_date_time;
  std::optional<std::int64_t> taken_date;
};

// What the media probe says of a video.
struct MediaProbeSummary {
  std::optional<double> latitude, longitude, altitude;
  std::optional<std::string> make, model, creation_time, software, content_identifier;
  std::optional<double> duration;
  std::optional<std::uint32_t> width, height;
};

struct GpsFix {
  std::optional<double> latitude, longitude, altitude;
};

struct Place {
  std::optional<std::string> name, admin1, admin2, cc;
};

// The neighbours the import asks. Unset members fail (probe, record) or answer nothing (GPS,
// place), which the import handles: the value is not restored and the retry form is stored.
struct ImportNeighbours {
  std::function<Result<MediaProbeSummary>(const std::filesystem::path&)> probe_media;
  std::function<Result<FileRecordFacts>(const std::filesystem::path&, std::int32_t file_type)> file_info_from_path_default;
  std::function<GpsFix(const std::filesystem::path&)> read_exif_gps;
  std::function<Place(double latitude, double longitude)> reverse_geocode;
};

struct ImportRequest {
  std::int64_t file_id = 0;
  std::filesystem::path path;
  ImportMode mode = ImportMode::new_row;
  const SystemSummary* summary = nullptr;
  std::optional<std::string> software;
  const FileRecordFacts* file_record = nullptr;
  std::optional<std::string> comments;
  // The file's embedded view, when the caller read it already from the same bytes.
  const metadata::EmbeddedMetadataView* embedded_view = nullptr;
  // Who the import asks; none: every neighbour unset.
  const ImportNeighbours* neighbours = nullptr;
};

// True when the import ran, false when skipped (unchanged inputs, or no file and no sidecar).
Result<bool> import_xmp_metadata(sqlite::Connection& c, const ImportRequest& request);
// The same for a file imported before: its comments are left as they are.
Result<bool> refresh_xmp_import(sqlite::Connection& c, ImportRequest request);

// Whether a stored fingerprint carries the "sidecar-gps:" and "sidecar-date:" markers.
std::pair<bool, bool> fingerprint_kind(std::string_view fingerprint);

// "Some(SystemTime { intervals: N })", N in 100-ns intervals since 1601-01-01.
std::string system_time_text(std::int64_t unix_nanoseconds);

}  // namespace vyx::xmp_import
