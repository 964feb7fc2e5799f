/*
 * Finds EXIF data by trying structured parsing first and cruder searches after. `read_file_exif`
 * walks JPEG segments, then falls back to `parse_exif_from_bytes` on a prefix, which tries the
 * container parser and then raw signatures. `read_exif_orientation` goes straight to the prefix
 * and ends with `scan_orientation_tag`, a byte search that needs no parsable directory. A failed
 * step shows as an empty optional and hands over to the next.
 */
#include "t_image/exif/exif_readers.hpp"

#include <algorithm>
#include <cstring>

#include "t_image/exif/byte_order.hpp"
#include "t_image/exif/containers.hpp"
#include "t_image/exif/file_reader.hpp"
#include "t_image/exif/tiff_reader.hpp"
#include "t_utils/byte_search.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The head of a photo is mostly compressed image data: a byte-at-a-time search of it showed in
// every import, where memchr on the first byte skips most of it.
std::optional<std::size_t> find(Bytes hay, std::string_view needle) {
  const std::size_t at = utils::find_byte_pattern(hay, needle);
  if (at == hay.size()) return std::nullopt;
  return at;
}

std::optional<ExifData> lenient(Bytes tiff) {
  auto r = parse_exif_lenient(tiff);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The JPEG marker walk: segment by segment up to the first APP1 whose EXIF parses.
std::optional<ExifData> jpeg_walk(FileReader& f) {
  auto soi = f.read_exact(2);
  if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) return std::nullopt;
  for (;;) {
    auto marker = f.read_exact(2);
    if (!marker || (*marker)[0] != 0xFF || (*marker)[1] == 0xD9 || (*marker)[1] == 0xDA) return std::nullopt;
    auto len_bytes = f.read_exact(2);
    if (!len_bytes) return std::nullopt;
    std::size_t length = load16(len_bytes->data(), ByteOrder::big);
    // The length includes its own two bytes, so a smaller value would wrap in `length - 2`.
    if (length < 2) return std::nullopt;
    if ((*marker)[1] == 0xE1) {
      auto segment = f.read_exact(length - 2);
      if (!segment) return std::nullopt;
      // APP1 also carries other payloads such as XMP, so a segment with another identifier, or one
      // whose block does not parse, lets the walk go on.
      if (segment->size() >= 6 && std::memcmp(segment->data(), kExifId, 6) == 0)
        if (auto exif = lenient(Bytes(*segment).subspan(6))) return exif;
    } else if (!f.skip(length - 2)) {
      return std::nullopt;
    }
  }
}

}  // namespace

Result<ExifData> parse_exif_lenient(Bytes tiff) {
  auto parsed = parse_tiff(tiff);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::move(parsed->data);  // a partial result: the fields read, the errors dropped
}

std::optional<ExifData> read_file_exif(const std::filesystem::path& path) {
  if (!utils::is_local_regular_file(path)) return std::nullopt;
  {
    // The walk moves this reader forward, so the fallback opens a fresh one to get the prefix from
    // the start.
    auto f = FileReader::open(path);
    if (!f) return std::nullopt;
    if (auto exif = jpeg_walk(*f)) return exif;
  }
  auto f = FileReader::open(path);
  if (!f) return std::nullopt;
  auto prefix = f->read_up_to(kExifPrefixBytes);
  if (!prefix) prefix.emplace();  // a read error counts as no bytes
  return parse_exif_from_bytes(*prefix);
}

std::optional<ExifData> parse_exif_from_bytes(Bytes bytes) {
  if (auto parsed = parse_container(bytes)) return std::move(parsed->data);
  // At least one byte must follow the identifier; a match that does not parse falls through to the
  // signature searches.
  if (auto at = find(bytes, std::string_view("Exif\0\0", 6)); at && *at + 6 < bytes.size())
    if (auto exif = lenient(bytes.subspan(*at + 6))) return exif;
  if (auto at = find(bytes, std::string_view("II\x2A\0", 4)))
    if (auto exif = lenient(bytes.subspan(*at))) return exif;
  if (auto at = find(bytes, std::string_view("MM\0\x2A", 4)))
    if (auto exif = lenient(bytes.subspan(*at))) return exif;
  return std::nullopt;
}

std::optional<std::uint32_t> scan_orientation_tag(Bytes bytes) {
  // Only the first match of each pattern counts; the match needs the whole 12-byte entry.
  if (auto p = find(bytes, std::string_view("\x12\x01\x03\0\x01\0\0\0", 8)); p && bytes.size() - *p >= 12) {
    // The value follows at +8, low byte first: a match at 100 needs 112 bytes, and 06 00 gives 6.
    // An out-of-range value still lets the big-endian search run.
    std::uint8_t v = bytes[*p + 8];
    if (v >= 1 && v <= 8) return v;
  }
  if (auto p = find(bytes, std::string_view("\x01\x12\0\x03\0\0\0\x01", 8)); p && bytes.size() - *p > 11) {
    // Big-endian puts the SHORT's low byte second, at +9.
    std::uint8_t v = bytes[*p + 9];
    if (v >= 1 && v <= 8) return v;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> primary_orientation(const ExifData& exif) {
  const Field* f = exif.find(274, Ifd::primary, 0);
  if (!f) f = exif.find_in_image(274, 0);
  if (!f) return std::nullopt;
  auto v = f->value.integer(0);
  // Non-integer types and negative values give none, but 0 or 9 passes, so callers must be ready
  // for values outside 1 to 8.
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::uint32_t read_exif_orientation(const std::filesystem::path& path) {
  if (!utils::is_local_regular_file(path)) return 1;
  auto f = FileReader::open(path);
  if (!f) return 1;
  auto prefix = f->read_up_to(kExifPrefixBytes);
  if (!prefix) return 1;
  // A parsed block without a usable orientation does not end the search; the raw scan still runs
  // on the same prefix.
  if (auto exif = parse_exif_from_bytes(*prefix))
    if (auto o = primary_orientation(*exif)) return *o;
  return scan_orientation_tag(*prefix).value_or(1);
}

}  // namespace vyx::exif
