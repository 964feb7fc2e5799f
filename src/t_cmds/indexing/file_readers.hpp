// The readers a file record is built from, one slot per reader. The program binds the image,
// video and metadata modules' functions into its services (indexing_services.hpp); tests bind
// fakes. A slot that
// nobody bound answers "absent": its columns stay empty and the record is still made (an
// unbound dimension reader or probe leaves width, height and duration empty; only a bound
// reader's failure fails the record).
//
// The shapes here are what the record needs of each reader where the reader's module lies beside
// or above this one (the bindings adapt those); a RAW file's camera record is the image module's
// own.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_image/raw.hpp"

namespace vyx::indexing {

using OptText = std::optional<std::string>;
using Bytes = std::span<const std::uint8_t>;

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The directories of an EXIF block that the record reads.
enum class ExifDir { main, exif, gps };

// One parsed EXIF field: an ASCII field keeps its strings as stored (NULs included); any other
// field carries its display text with its unit ("1/200 s", "f/2.8", "50 mm", "0.7 EV", "200")
// and its numeric components.
struct ExifField {
  bool ascii = false;
  std::vector<std::string> strings;
  std::string display;
  std::vector<double> numbers;
};

struct GpsPosition {
  std::optional<double> latitude, longitude, altitude;
};

struct ParsedExif {
  std::map<std::pair<ExifDir, std::uint16_t>, ExifField> fields;
  GpsPosition gps;  // the block's position, read by the parser's own GPS reader
  const ExifField* find(std::uint16_t tag, ExifDir dir) const {
    auto it = fields.find({dir, tag});
    return it == fields.end() ? nullptr : &it->second;
  }
};

// A RAW file's camera record (capture time in Unix seconds) and its picture's size.
using RawRecord = image::RawFileInfo;

// What the video probe tells of a file.
struct VideoProbe {
  std::optional<double> duration;  // seconds
  std::optional<std::uint32_t> width, height;
  std::optional<double> latitude, longitude, altitude;
  OptText make, model, creation_time, software, content_identifier;
};

// The embedded-metadata reader's whole view of a file, opaque here: the record takes what
// EmbeddedMetadata holds, and the XMP import of the same bytes may take the view instead of
// reading the file again.
struct EmbeddedView;

struct EmbeddedMetadata {
  std::optional<double> latitude, longitude, altitude;
  OptText title, headline, make, model, artist, copyright, description, software, icc_profile, color_space,
      lens_make, lens_model, date_text;
  std::optional<std::uint16_t> bit_depth;
  std::shared_ptr<const EmbeddedView> view;  // when the binding keeps it
};

// The exposure values of the second EXIF reader, as numbers; ISO as the texts of tags 34855 and
// 34867.
struct ExposureValues {
  std::optional<double> exposure_time, f_number, focal_length;
  OptText iso_34855, iso_34867;
};

struct Place {
  OptText name, admin1, admin2, cc;
};

struct TiffHeader {
  std::size_t offset = 0;
  bool little_endian = true;
};

// The embedded descriptive texts a new or refreshed file hands to the XMP import.
struct EmbeddedTexts {
  OptText title, headline, artist, copyright, comments;
};

struct XmpImportRequest {
  std::int64_t file_id = 0;
  std::string path;
  bool refresh = false;          // an existing file (re-run in full)
  OptText software;              // the file's own software text
  std::optional<EmbeddedTexts> embedded;  // present for a new file
  std::shared_ptr<const EmbeddedView> embedded_view;  // the file's view, read already from the same bytes
};

struct FileReaders {
  std::function<Result<Dimensions>(const std::string& path)> read_image_dimensions;
  std::function<Result<Dimensions>(const std::string& path)> read_raw_dimensions;
  std::function<Result<RawRecord>(const std::string& path)> read_raw_metadata_record;
  std::function<Result<VideoProbe>(const std::string& path)> probe_media_blocking;
  std::function<std::optional<ParsedExif>(Bytes head)> parse_exif_from_bytes;
  std::function<std::optional<ParsedExif>(const std::string& path)> read_file_exif;
  std::function<std::optional<std::uint32_t>(Bytes head)> scan_orientation_tag;
  std::function<OptText(Bytes lead, std::int64_t kind)> detect_format_label;
  std::function<OptText(const std::string& extension)> normalize_format_label;
  std::function<Result<EmbeddedMetadata>(const std::string& path)> read_embedded_metadata;
  std::function<GpsPosition(const ParsedExif& exif)> read_exif_gps;
  std::function<std::optional<TiffHeader>(Bytes head)> find_tiff_header;
  std::function<OptText(Bytes head, TiffHeader header, std::uint16_t tag)> scan_exif_ascii_tag;
  std::function<Place(double latitude, double longitude)> reverse_geocode;
  std::function<std::optional<std::uint64_t>(const std::string& path)> detect_motion_photo;
  std::function<OptText(const std::string& path)> read_ai_prompt_metadata;
  // The second EXIF reader, over the whole file (JPEG files whose exposure values are missing).
  std::function<std::optional<ExposureValues>(const std::string& path)> read_exposure_values;
  // The XMP import of one file (a new file with its embedded texts, or a refresh); whether the
  // row changed. Unbound, the embedded texts fill empty columns only.
  std::function<Result<bool>(const XmpImportRequest& request)> import_xmp;
};

// Names of the slots that are bound, for the benchmark's report.
std::vector<std::string> bound_reader_names(const FileReaders& readers);

}  // namespace vyx::indexing
