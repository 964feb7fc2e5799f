/*
 * Fills the slots of a reader table with captureless lambdas that call the image, EXIF, video,
 * motion and place modules and reshape their results into the indexing types, so indexing code
 * depends on the table and not on those modules. Both EXIF entry points, from bytes and from a
 * path, end in the same conversion, which copies a fixed list of tags and resolves the GPS
 * position once. The GPS slot later just hands back that stored position. Readers that return a
 * Result pass errors on, while the EXIF ones report failure as an empty optional.
 */
#include "main/image_bindings.hpp"

#include <cmath>

#include <fmt/format.h>

#include "t_cmds/indexing/file_readers.hpp"
#include "t_image/dimensions/dimensions.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/format_labels.hpp"
#include "t_image/raw.hpp"
#include "t_image/raw_preview/raw_previews.hpp"
#include "t_motion_photo/motion_photo.hpp"
#include "t_image/exif/exif_gps.hpp"
#include "t_utils/reverse_geocoder.hpp"
#include "t_video/media_probe.hpp"

namespace vyx::app {

namespace {

using indexing::ExifDir;

// Drops a trailing ".0" so that whole values read as integers: 50.0 gives "50", while 2.8 stays
// "2.8".
std::string number_text(double v) {
  std::string s = fmt::format("{}", v);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// The display text with its unit of the numeric fields the record shows.
std::string display_text(std::uint16_t tag, const exif::Value& v) {
  // Only the first value is shown; a field without a readable number, or with an infinite or NaN
  // one, gets an empty text.
  const std::optional<double> n = v.number(0);
  if (!n || !std::isfinite(*n)) return "";
  switch (tag) {
    case 33434:  // ExposureTime
      // Exposures under a second become a rounded fraction: 0.004 gives 1 / 0.004 = 250, so "1/250
      // s". Zero fails the first test, which also keeps it out of the division, and prints as "0
      // s".
      if (*n > 0 && *n < 1) return fmt::format("1/{} s", number_text(std::round(1.0 / *n)));
      return fmt::format("{} s", number_text(*n));
    case 33437: return fmt::format("f/{}", number_text(*n));           // FNumber
    case 37386: return fmt::format("{} mm", number_text(*n));          // FocalLength
    case 37380: return fmt::format("{} EV", number_text(*n));          // ExposureBiasValue
    default: return number_text(*n);
  }
}

indexing::ParsedExif adapt(const exif::ExifData& data) {
  indexing::ParsedExif out;
  // Each tag is paired with the directory it is looked up in, and the same pair becomes its key in
  // the result. A tag missing from this list never reaches the record builder.
  static constexpr std::pair<std::uint16_t, ExifDir> kWanted[] = {
      {271, ExifDir::main},   {272, ExifDir::main},   {274, ExifDir::main},   {305, ExifDir::main},
      {315, ExifDir::main},   {33432, ExifDir::main}, {270, ExifDir::main},   {36867, ExifDir::exif},
      {42035, ExifDir::exif}, {42036, ExifDir::exif}, {37380, ExifDir::exif}, {33434, ExifDir::exif},
      {33437, ExifDir::exif}, {37386, ExifDir::exif}, {34855, ExifDir::exif}, {37385, ExifDir::exif}};
  for (const auto& [tag, dir] : kWanted) {
    const exif::Field* f = data.find_primary_first(tag, dir == ExifDir::main ? exif::Ifd::primary : exif::Ifd::exif);
    // An absent tag gets no entry at all, so a lookup can tell it from a field that is present but
    // empty.
    if (!f) continue;
    indexing::ExifField field;
    // Text is copied byte for byte into a single string; nothing is trimmed or split here, so
    // terminators or padding in the data stay in it.
    if (f->value.type == exif::Type::ascii) {
      field.ascii = true;
      field.strings.emplace_back(f->value.data.begin(), f->value.data.end());
    } else {
      field.display = display_text(tag, f->value);
      // Values that can't be read as numbers are skipped, so a position in `numbers` equals the
      // index in the file only when all earlier values were readable.
      for (std::uint32_t i = 0; i < f->value.count(); ++i)
        if (auto n = f->value.number(i)) field.numbers.push_back(*n);
    }
    out.fields[{dir, tag}] = std::move(field);
  }
  // The position is worked out now, while the full parsed data is at hand; the result keeps just
  // the listed tags, from which it could not be derived later.
  const exif::ExifGps gps = exif::read_exif_gps(&data);
  out.gps = {gps.latitude, gps.longitude, gps.altitude};
  return out;
}

}  // namespace

void bind_image_readers(indexing::FileReaders& r) {
  r.read_image_dimensions = [](const std::string& path) -> Result<indexing::Dimensions> {
    VYX_TRY(image::Sides sides, image::read_image_dimensions(path));
    return indexing::Dimensions{sides.first, sides.second};
  };
  r.read_raw_dimensions = [](const std::string& path) -> Result<indexing::Dimensions> {
    VYX_TRY(auto sides, image::read_raw_dimensions(path));
    return indexing::Dimensions{sides.first, sides.second};
  };
  r.read_raw_metadata_record = [](const std::string& path) { return image::read_raw_metadata_record(path); };
  r.probe_media_blocking = [](const std::string& path) -> Result<indexing::VideoProbe> {
    VYX_TRY(video::MediaProbeSummary s, video::probe_media_blocking(path));
    indexing::VideoProbe p;
    p.duration = static_cast<double>(s.duration);
    // A size that tests false leaves the probe's default in place instead of overwriting it.
    if (s.width) p.width = s.width;
    if (s.height) p.height = s.height;
    if (s.location) {
      p.latitude = s.location->latitude;
      p.longitude = s.location->longitude;
      p.altitude = s.location->altitude;
    }
    p.make = s.make;
    p.model = s.model;
    p.creation_time = s.creation_time;
    p.software = s.software;
    p.content_identifier = s.content_identifier;
    return p;
  };
  r.parse_exif_from_bytes = [](indexing::Bytes head) -> std::optional<indexing::ParsedExif> {
    auto data = exif::parse_exif_from_bytes(head);
    if (!data) return std::nullopt;
    return adapt(*data);
  };
  r.read_file_exif = [](const std::string& path) -> std::optional<indexing::ParsedExif> {
    auto data = exif::read_file_exif(path);
    if (!data) return std::nullopt;
    return adapt(*data);
  };
  r.scan_orientation_tag = [](indexing::Bytes head) { return exif::scan_orientation_tag(head); };
  // No parsing happens here: `adapt` has already stored the position.
  r.read_exif_gps = [](const indexing::ParsedExif& e) { return e.gps; };
  r.find_tiff_header = [](indexing::Bytes head) -> std::optional<indexing::TiffHeader> {
    auto at = exif::find_tiff_header(head);
    if (!at) return std::nullopt;
    // The offset counts from the start of `head`. In TIFF an 'I' marks little-endian data and an
    // 'M' big-endian, so the flag is true for little-endian.
    return indexing::TiffHeader{*at, head[*at] == 'I'};
  };
  r.scan_exif_ascii_tag = [](indexing::Bytes head, indexing::TiffHeader h, std::uint16_t tag) {
    // Only the offset is handed on; the byte order flag in `h` is not used by this call.
    return exif::scan_exif_ascii_tag(head, h.offset, tag);
  };
  r.detect_format_label = [](indexing::Bytes lead, std::int64_t kind) { return image::detect_format_label(lead, kind); };
  r.normalize_format_label = [](const std::string& ext) -> indexing::OptText { return image::normalize_format_label(ext); };
  r.reverse_geocode = [](double lat, double lon) -> indexing::Place {
    auto place = utils::reverse_geocode(lat, lon);
    // A position with no known place gives an empty Place, not an error.
    if (!place) return {};
    return {place->name, place->admin1, place->admin2, place->cc};
  };
  r.detect_motion_photo = [](const std::string& path) { return motion::detect_motion_photo(path); };
}

}  // namespace vyx::app
