/*
 * Builds the database record of one file by asking the bound readers in a fixed order and merging
 * their answers. file_info_read does the work for both public entry points: it takes the file
 * system facts, reads the head of an image or RAW file once, and passes the record through the
 * apply functions. Most later sources fill only columns that are still empty, so the order of
 * calls is the order of precedence. A taken-date candidate travels beside the record and is
 * settled after the last source. Position lookup and the width and height swap also wait for final
 * values.
 */
#include "t_cmds/indexing/file_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/fd.hpp"
#include "t_cmds/fileops/content_identifier.hpp"
#include "t_cmds/indexing/exif_text.hpp"
#include "t_utils/byte_search.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace {

using db::AFile;

// The merge rule for later sources: a column that has a value keeps it, and an empty text does not
// count as a value.
void fill(OptText& column, const OptText& value) {
  if (!column && value && !value->empty()) column = value;
}

OptText non_empty(const OptText& t) {
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// Called again after each stage that may bring a lens model. A maker that is already set stays,
// whether read or guessed, so repeated calls do no harm.
void apply_lens_maker(AFile& f) {
  if (!f.e_lens_make && f.e_lens_model) f.e_lens_make = lens_maker_from_model(*f.e_lens_model);
}

// The EXIF texts, flash, GPS and orientation of an image or RAW file; the DateTimeOriginal
// text's value is the taken-date candidate.
void apply_exif(AFile& f, const FileReaders& r, const ParsedExif* exif, const std::optional<std::vector<std::uint8_t>>& head,
                std::optional<std::int64_t>& candidate) {
  // Absent when the head could not be read or no scanner is bound, so callers keep the orientation
  // they have.
  auto scan_head = [&]() -> std::optional<std::uint32_t> {
    if (!head || !r.scan_orientation_tag) return std::nullopt;
    return r.scan_orientation_tag(*head);
  };
  // The order is the parsed tag, then the head scan, then 1. A parsed 1 is also what a default
  // looks like, so the scan may overrule it: tag 1 with scan 6 gives 6, while tag 6 is kept
  // without a scan.
  std::uint32_t orientation = 1;
  const ExifField* tag = exif ? exif->find(kTagOrientation, ExifDir::main) : nullptr;
  if (tag && !tag->numbers.empty()) {
    orientation = static_cast<std::uint32_t>(tag->numbers[0]);
    if (orientation == 1)
      if (auto scanned = scan_head()) orientation = *scanned;
  } else if (auto scanned = scan_head()) {
    orientation = *scanned;
  }
  f.e_orientation = orientation;
  // The orientation is already stored at this point, so a file with no parsed EXIF still has one.
  // All columns below need the parsed block.
  if (!exif) return;

  f.e_flash = format_exif_value(*exif, kTagFlash, ExifDir::exif);
  if (r.read_exif_gps) {
    GpsPosition gps = r.read_exif_gps(*exif);
    f.gps_latitude = gps.latitude;
    f.gps_longitude = gps.longitude;
    f.gps_altitude = gps.altitude;
  }
  f.e_make = format_exif_value(*exif, kTagMake, ExifDir::main);
  f.e_model = format_exif_value(*exif, kTagModel, ExifDir::main);
  f.e_date_time = format_exif_value(*exif, kTagDateTimeOriginal, ExifDir::exif);
  if (f.e_date_time) candidate = utils::parse_date_to_timestamp(*f.e_date_time);
  f.e_software = format_exif_value(*exif, kTagSoftware, ExifDir::main);
  f.e_artist = format_exif_value(*exif, kTagArtist, ExifDir::main);
  f.e_copyright = format_exif_value(*exif, kTagCopyright, ExifDir::main);
  f.e_description = format_exif_value(*exif, kTagDescription, ExifDir::main);
  f.e_lens_make = format_exif_value(*exif, kTagLensMake, ExifDir::exif);
  f.e_lens_model = format_exif_value(*exif, kTagLensModel, ExifDir::exif);
  f.e_exposure_bias = format_exif_value(*exif, kTagExposureBias, ExifDir::exif);
  f.e_exposure_time = format_exif_value(*exif, kTagExposureTime, ExifDir::exif);
  f.e_f_number = format_exif_value(*exif, kTagFNumber, ExifDir::exif);
  f.e_focal_length = format_exif_value(*exif, kTagFocalLength, ExifDir::exif);
  f.e_iso_speed = format_exif_value(*exif, kTagIso, ExifDir::exif);
}

// JPEG files whose exposure values are all missing get them from the second reader.
void apply_exposure_values(AFile& f, const FileReaders& r, const std::string& path) {
  // One value present is enough to skip the second reader, which goes over the whole file again.
  if (f.e_exposure_time || f.e_f_number || f.e_focal_length || f.e_iso_speed || !r.read_exposure_values) return;
  auto v = r.read_exposure_values(path);
  if (!v) return;
  fill(f.e_exposure_time, exposure_time_text(v->exposure_time));
  fill(f.e_f_number, f_number_text(v->f_number));
  fill(f.e_focal_length, focal_length_text(v->focal_length));
  // An ISO of "0" counts as missing. With "0" in tag 34855 and "200" in tag 34867 the column
  // becomes "200".
  if (v->iso_34855 && *v->iso_34855 != "0")
    fill(f.e_iso_speed, v->iso_34855);
  else if (v->iso_34867 && *v->iso_34867 != "0")
    fill(f.e_iso_speed, v->iso_34867);
}

// Runs after the EXIF texts, so the camera record only closes gaps they left.
void apply_raw_record(AFile& f, const RawRecord& record, std::optional<std::int64_t>& candidate) {
  const image::RawMetadata& raw = record.metadata;
  fill(f.e_make, raw.make);
  fill(f.e_model, raw.model);
  fill(f.e_software, raw.software);
  fill(f.e_artist, raw.artist);
  fill(f.e_description, raw.description);
  fill(f.e_iso_speed, raw.iso);
  fill(f.e_exposure_time, raw.shutter);
  fill(f.e_f_number, raw.aperture);
  fill(f.e_focal_length, raw.focal_length);
  fill(f.e_flash, raw.flash);
  fill(f.e_lens_make, raw.lens_make);
  fill(f.e_lens_model, raw.lens);
  // A candidate equal to the modification time says nothing about the capture, so the camera's
  // timestamp replaces it just as it fills an absent one. Any other candidate stays.
  if (raw.timestamp && (!candidate || candidate == f.modified_at)) candidate = raw.timestamp;
}

// Texts the EXIF parser missed, read straight from the TIFF entries in the head.
void apply_byte_fallbacks(AFile& f, const FileReaders& r, Bytes head) {
  // When all six texts are present the head is not searched at all, and the orientation stays as
  // it is.
  const bool wanted = !f.e_make || !f.e_model || !f.e_date_time || !f.e_software || !f.e_lens_make || !f.e_lens_model;
  if (!wanted) return;
  if (r.find_tiff_header && r.scan_exif_ascii_tag) {
    if (auto tiff = r.find_tiff_header(head)) {
      // An absent tag becomes an empty text, which clean_exif_text turns back into an absent
      // value.
      auto scan = [&](std::uint16_t tag) { return clean_exif_text(r.scan_exif_ascii_tag(head, *tiff, tag).value_or("")); };
      if (!f.e_make) f.e_make = scan(kTagMake);
      if (!f.e_model) f.e_model = scan(kTagModel);
      // The original date is preferred and the general DateTime is the substitute. The text does
      // not touch the candidate; resolve_optional_value parses it later if it is needed.
      if (!f.e_date_time) {
        f.e_date_time = scan(kTagDateTimeOriginal);
        if (!f.e_date_time) f.e_date_time = scan(kTagDateTime);
      }
      if (!f.e_software) f.e_software = scan(kTagSoftware);
      if (!f.e_lens_model) f.e_lens_model = scan(kTagLensModel);
      if (!f.e_lens_make) f.e_lens_make = scan(kTagLensMake);
    }
  }
  // Only an orientation of 1 is looked up again, and a scan without a valid result leaves it at 1.
  if (f.e_orientation.value_or(1) == 1) f.e_orientation = scan_orientation_entry(head).value_or(1);
  apply_lens_maker(f);
}

// Profile, colour space, bit depth, title and headline are assigned outright, since no earlier
// step sets them. The other texts only fill what EXIF, the camera record or the probe left empty.
void apply_embedded(AFile& f, const EmbeddedMetadata& m) {
  f.icc_profile = non_empty(m.icc_profile);
  f.color_space = non_empty(m.color_space);
  f.bit_depth = m.bit_depth;
  f.e_title = non_empty(m.title);
  f.e_headline = non_empty(m.headline);
  fill(f.e_make, m.make);
  fill(f.e_model, m.model);
  fill(f.e_artist, m.artist);
  fill(f.e_copyright, m.copyright);
  fill(f.e_description, m.description);
  fill(f.e_software, m.software);
  fill(f.e_lens_make, m.lens_make);
  fill(f.e_lens_model, m.lens_model);
  fill(f.e_date_time, m.date_text);
  // Latitude and longitude are taken together, and only when both are missing, so a position never
  // mixes two sources. Altitude is filled on its own.
  if (!f.gps_latitude && !f.gps_longitude) {
    f.gps_latitude = m.latitude;
    f.gps_longitude = m.longitude;
  }
  if (!f.gps_altitude) f.gps_altitude = m.altitude;
  apply_lens_maker(f);
}

// The content decides before the name: the extension is used only when no detector is bound, the
// file cannot be read or its bytes give no label.
OptText format_label_from_lead(const FileReaders& r, const std::string& path, std::int64_t kind) {
  if (r.detect_format_label) {
    if (auto lead = read_file_prefix(path, kLeadBytes))
      if (auto label = r.detect_format_label(*lead, kind)) return label;
  }
  auto ext = utils::extension_string(path);
  if (!ext || ext->empty() || !r.normalize_format_label) return std::nullopt;
  return r.normalize_format_label(*ext);
}

}  // namespace

bool is_jpeg_extension(const std::string& e) { return e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif"; }
bool is_heif_extension(const std::string& e) { return e == "heic" || e == "heif" || e == "hif"; }
bool is_tiff_extension(const std::string& e) { return e == "tif" || e == "tiff"; }

// Returns up to limit bytes, fewer for a shorter file and an empty buffer for an empty one. Absent
// means that opening or reading failed; O_NOFOLLOW makes a symbolic link as the last path
// component fail too.
std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::string& path, std::size_t limit) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  std::vector<std::uint8_t> buf(limit);
  std::size_t got = 0;
  // read may deliver less than was asked for, so it is repeated until the limit or the end of the
  // file. A call interrupted by a signal is retried; any other error discards what was read so
  // far.
  while (got < limit) {
    const ssize_t n = ::read(fd.get(), buf.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  return buf;
}

std::optional<std::uint32_t> scan_orientation_entry(Bytes head) {
  // The value ends ten bytes after the start of an entry, so shorter heads cannot hold one. For a
  // head of 100 bytes the search range is 94: a four-byte pattern can start at 90 at the latest,
  // and p[9] is then the last byte, 99.
  if (head.size() < 10) return std::nullopt;
  // The first entry of either byte order that starts where ten bytes still follow.
  const Bytes starts = head.first(head.size() - 10 + 4);
  // Each pattern is tag 274 followed by type 3 (SHORT), once in each byte order. This searches raw
  // bytes without following the TIFF directories, so it also works where the parser found no
  // block.
  const std::size_t le_at = utils::find_byte_pattern(starts, std::string_view("\x12\x01\x03\x00", 4));
  const std::size_t be_at = utils::find_byte_pattern(starts, std::string_view("\x01\x12\x00\x03", 4));
  const std::size_t i = std::min(le_at, be_at);
  // A pattern that is not found yields the size of the range, so the minimum picks the earlier
  // match and equals the size only when both are missing.
  if (i == starts.size()) return std::nullopt;
  const std::uint8_t* p = head.data() + i;
  // Bytes 4 to 7 hold the count and the value starts at byte 8. The bytes 06 00 in little endian
  // and 00 06 in big endian both give 6.
  const std::uint32_t v = i == le_at ? (p[8] | (p[9] << 8)) : ((p[8] << 8) | p[9]);
  // EXIF defines orientations 1 to 8; anything else is treated as a chance match and dropped.
  if (v >= 1 && v <= 8) return v;
  return std::nullopt;
}

// The modification time stands in for a missing candidate. A result equal to that time is weak
// evidence, so a date text that parses wins over it: candidate 1000, modified 1000 and text 900
// give 900, while candidate 950 with modified 1000 stays 950.
std::optional<std::int64_t> resolve_optional_value(std::optional<std::int64_t> candidate,
                                                   std::optional<std::int64_t> modified, const OptText& date_text) {
  auto parsed = [&]() -> std::optional<std::int64_t> {
    if (!date_text) return std::nullopt;
    return utils::parse_date_to_timestamp(*date_text);
  };
  const std::optional<std::int64_t> c = candidate ? candidate : modified;
  if (!c) return parsed();
  if (modified && *c == *modified)
    if (auto p = parsed()) return p;
  return c;
}

namespace {

Result<AFile> file_info_read(const FileReaders& r, std::int64_t folder_id, const std::string& path, std::int64_t kind,
                             std::optional<RawRecord> raw, std::shared_ptr<const EmbeddedView>* view) {
  // A record handed in by the caller saves this read. A failure here is not an error, because the
  // later readers can still fill the columns; a failed dimension read does end the whole record.
  if (kind == utils::kKindRaw && !raw && r.read_raw_metadata_record) {
    if (auto record = r.read_raw_metadata_record(path)) raw = std::move(*record);
  }
  VYX_TRY(db::FolderInfo facts, db::read_folder_info(path));

  AFile f;
  f.folder_id = folder_id;
  f.name = facts.name;
  f.size = facts.size;
  f.file_type = kind;
  f.created_at = facts.created_at;
  f.modified_at = facts.modified_at;
  f.inode = facts.identity;
  f.duration = 0;
  f.rating = 0;
  f.culling_flag = 0;
  f.has_faces = 0;
  f.has_tags = false;
  f.last_scan_time = 0;
  f.album_accessible = true;
  f.album_visible = true;

  const std::string ext = utils::lowercase_extension(path);
  const bool image = kind == utils::kKindImage;
  const bool raw_kind = kind == utils::kKindRaw;
  const bool video = kind == utils::kKindVideo;
  std::optional<std::vector<std::uint8_t>> head;
  // The head is read once and shared by the identifier, label, EXIF, orientation and byte searches
  // below.
  if (image || raw_kind) head = read_file_prefix(path, kHeadBytes);

  std::optional<std::int64_t> candidate;
  if (video) {
    if (r.probe_media_blocking) {
      VYX_TRY(VideoProbe p, r.probe_media_blocking(path));
      // Rounded to whole seconds, so 12.6 is stored as 13; a value that is not finite has no
      // integer form and leaves the 0 set above.
      if (p.duration && std::isfinite(*p.duration)) f.duration = static_cast<std::int64_t>(std::llround(*p.duration));
      f.width = p.width;
      f.height = p.height;
      f.gps_latitude = p.latitude;
      f.gps_longitude = p.longitude;
      f.gps_altitude = p.altitude;
      f.e_make = non_empty(p.make);
      f.e_model = non_empty(p.model);
      f.e_date_time = non_empty(p.creation_time);
      f.e_software = non_empty(p.software);
      f.content_identifier = non_empty(p.content_identifier);
      if (f.e_date_time) candidate = utils::parse_date_to_timestamp(*f.e_date_time);
    }
  } else if (raw_kind) {
    // The camera record's size counts only when both sides are non-zero; otherwise the dimension
    // reader is asked.
    if (raw && raw->dimensions && raw->dimensions->first && raw->dimensions->second) {
      f.width = raw->dimensions->first;
      f.height = raw->dimensions->second;
    } else if (r.read_raw_dimensions) {
      VYX_TRY(Dimensions d, r.read_raw_dimensions(path));
      f.width = d.width;
      f.height = d.height;
    }
    // The label is fixed for RAW files, and the detection step further down leaves them out.
    f.format_label = "RAW";
  } else if (image) {
    if (head && (ext == "heic" || ext == "heif" || ext == "hif" || ext == "jpg" || ext == "jpeg")) {
      auto ids = fileops::parse_content_identifier(*head);
      if (!ids.empty()) f.content_identifier = ids.front();
    }
    // Without a detector the offset stays absent, so the first rescan after one is installed
    // still looks for the embedded video.
    if (is_jpeg_extension(ext) && r.detect_motion_photo) {
      if (auto offset = r.detect_motion_photo(path)) {
        f.media_subtype = "motion_photo";
        f.motion_photo_offset = static_cast<std::int64_t>(*offset);
      } else {
        // Zero records that a detector looked and found nothing, which differs from an absent
        // offset.
        f.motion_photo_offset = 0;
      }
    }
    if (r.read_image_dimensions) {
      VYX_TRY(Dimensions d, r.read_image_dimensions(path));
      f.width = d.width;
      f.height = d.height;
    }
  }

  if (image && head) {
    if (r.detect_format_label) f.format_label = r.detect_format_label(*head, utils::kKindImage);
  } else if (!raw_kind) {
    f.format_label = format_label_from_lead(r, path, kind);
  }

  if (image || raw_kind) {
    std::optional<ParsedExif> exif;
    if (head) {
      // The head in memory is tried first. A second read of the whole file is kept for JPEG images
      // whose head gave no block, and for files whose head could not be read.
      if (r.parse_exif_from_bytes) exif = r.parse_exif_from_bytes(*head);
      if (!exif && image && is_jpeg_extension(ext) && r.read_file_exif) exif = r.read_file_exif(path);
    } else if (r.read_file_exif) {
      exif = r.read_file_exif(path);
    }
    apply_exif(f, r, exif ? &*exif : nullptr, head, candidate);
    // These calls go from the preferred source to the weakest. Moving one changes which value
    // lands in a column, because a later one seldom replaces what is set.
    if (is_jpeg_extension(ext)) apply_exposure_values(f, r, path);
    apply_lens_maker(f);
    if (raw_kind && raw) apply_raw_record(f, *raw, candidate);
    if (head) apply_byte_fallbacks(f, r, *head);
  }
  if ((image || raw_kind || video) && r.read_embedded_metadata) {
    // A failed embedded read is no error; the record keeps what it has and the caller's view is
    // not touched. The view is moved out only after its metadata has been applied.
    if (auto m = r.read_embedded_metadata(path)) {
      apply_embedded(f, *m);
      if (view) *view = std::move(m->view);
    }
  }

  // This waits for the byte search and the embedded reader, since either may have supplied the
  // date text it falls back on.
  if (image || raw_kind || video) f.taken_date = resolve_optional_value(candidate, f.modified_at, f.e_date_time);
  if (f.gps_latitude && f.gps_longitude && r.reverse_geocode) {
    Place place = r.reverse_geocode(*f.gps_latitude, *f.gps_longitude);
    f.geo_name = place.name;
    f.geo_admin1 = place.admin1;
    f.geo_admin2 = place.admin2;
    f.geo_cc = place.cc;
  }
  if (r.read_ai_prompt_metadata) f.comments = non_empty(r.read_ai_prompt_metadata(path));
  f.name_pinyin = utils::pinyin_sort_key(utils::unicode_lower(f.name));

  // Orientations 5 to 8 include a quarter turn, so the displayed sides are exchanged: 4000 by 3000
  // with orientation 6 is stored as 3000 by 4000. It needs the final orientation. HEIF, TIFF and
  // RAW files keep the size their reader gave.
  if (image && f.e_orientation.value_or(1) >= 5 && !is_heif_extension(ext) && !is_tiff_extension(ext) && f.width &&
      f.height)
    std::swap(f.width, f.height);
  return f;
}

}  // namespace

// For callers that do not need the embedded view; they may pass a camera record they already hold.
Result<AFile> file_info_from_path(const FileReaders& readers, std::int64_t folder_id, const std::string& path,
                                  std::int64_t kind, std::optional<RawRecord> raw) {
  return file_info_read(readers, folder_id, path, kind, std::move(raw), nullptr);
}

// The view is an output and is set only when the embedded read succeeds, so the caller should
// start with an empty pointer.
Result<AFile> file_info_with_view(const FileReaders& readers, std::int64_t folder_id, const std::string& path,
                                  std::int64_t kind, std::shared_ptr<const EmbeddedView>& view) {
  return file_info_read(readers, folder_id, path, kind, std::nullopt, &view);
}

}  // namespace vyx::indexing
