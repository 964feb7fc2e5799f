/*
 * Carries EXIF into a finished output file by one of two mechanisms: the Exiv2-based writer, or a
 * copier that parses the source, filters its fields, encodes a new block and splices it into the
 * JPEG bytes. The copier tries ever shorter field lists until a block fits one APP1 segment.
 * Finding no EXIF, or no list that fits, counts as success and leaves the destination as it was.
 * The destination must already be complete, since it is read back and rewritten.
 */
#include "t_image/edit/carry_over.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "metadata/packets/jpeg_segments.hpp"
#include "t_image/edit/exiv2_writer.hpp"
#include "t_image/edit/write_in_place.hpp"
#include "t_image/exif/containers.hpp"
#include "t_image/exif/encoder.hpp"
#include "t_image/exif/tiff_reader.hpp"
#include "t_image/file_bytes.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::edit {
namespace {

using exif::Ifd;

// TIFF tags for sizes, orientation, strip and tile layout, the thumbnail's position, and the
// offsets of the Exif and GPS directories. They describe the source file's own structure, and
// copied offsets would point at the wrong bytes in a new block.
constexpr std::array<std::uint16_t, 11> kDroppedPrimary = {256, 257, 273, 274, 279, 324, 325, 513, 514, 34665, 34853};
// The Exif directory's pixel width and height, and its offset to the interoperability directory.
constexpr std::array<std::uint16_t, 3> kDroppedExif = {40962, 40963, 40965};
constexpr std::uint16_t kMakerNote = 37500, kUserComment = 37510;

bool is_one_of(std::uint16_t tag, std::span<const std::uint16_t> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The last resort: camera make and model, exposure, aperture, ISO, capture dates, exposure bias,
// focal length, lens, and GPS position with altitude. The same tag number means different things
// in different directories, so each directory has its own list.
bool is_essential(const exif::Field& f) {
  static constexpr std::uint16_t primary[] = {271, 272};
  static constexpr std::uint16_t photo[] = {33434, 33437, 34855, 36867, 36868, 37380, 37386, 42035, 42036};
  static constexpr std::uint16_t gps[] = {1, 2, 3, 4, 5, 6};
  switch (f.ifd) {
    case Ifd::primary: return is_one_of(f.tag, primary);
    case Ifd::exif: return is_one_of(f.tag, photo);
    case Ifd::gps: return is_one_of(f.tag, gps);
    default: return false;
  }
}

bool is_raw(const std::filesystem::path& p) { return utils::file_type_from_extension(p) == 3; }

// Looks only at the two-byte start marker, so a damaged JPEG still passes.
bool is_jpeg(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

Result<std::vector<std::uint8_t>> read_all(const std::filesystem::path& p) { return image::read_file_bytes(p); }

}  // namespace

bool keep_exif_field(const exif::Field& f) {
  // Only fields of image 0 are carried; this test comes before the directory is looked at.
  if (f.image != 0) return false;
  switch (f.ifd) {
    case Ifd::primary: return !is_one_of(f.tag, kDroppedPrimary);
    case Ifd::exif: return !is_one_of(f.tag, kDroppedExif);
    default: return true;
  }
}

std::vector<exif::Field> kept_fields(const exif::ExifData& data, KeepList list) {
  std::vector<exif::Field> out;
  for (const auto& f : data.fields) {
    // Applied under every list, so the shorter lists can only remove fields, never bring back a
    // structural one.
    if (!keep_exif_field(f)) continue;
    if (list == KeepList::without_notes && f.ifd == Ifd::exif && (f.tag == kMakerNote || f.tag == kUserComment)) continue;
    if (list == KeepList::essentials && !is_essential(f)) continue;
    out.push_back(f);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> build_exif_block(exif::ByteOrder order, const std::vector<exif::Field>& fields) {
  exif::ExifEncoder encoder;
  for (const auto& f : fields) encoder.add(f);
  auto block = encoder.write(order);
  // The limit comes from the 16-bit segment length, which also counts 8 bytes of overhead: a block
  // of 65,527 bytes gives 65,535, the largest value that fits, and one more byte would wrap to 0.
  if (!block || block->size() >= kMaxExifBlock) return std::nullopt;
  return std::move(*block);
}

std::optional<std::vector<std::uint8_t>> carried_exif_block(const exif::ExifData& data) {
  // An encoder refusal and an oversized block both lead to the next list.
  for (KeepList list : {KeepList::full, KeepList::without_notes, KeepList::essentials})
    if (auto block = build_exif_block(data.order, kept_fields(data, list))) return block;
  std::fputs("EXIF metadata still too large even after stripping, skipping\n", stderr);
  return std::nullopt;
}

Result<std::optional<exif::ExifData>> read_source_exif(const std::filesystem::path& source) {
  auto bytes = read_all(source);
  if (!bytes) return failf("Failed to open source metadata file: {}", bytes.error());
  // Only a failed read is an error. Bytes that neither parser accepts are reported as having no
  // EXIF.
  if (auto parsed = exif::parse_container(*bytes)) return std::optional(std::move(parsed->data));
  if (auto bare = exif::parse_tiff(*bytes)) return std::optional(std::move(bare->data));
  return std::optional<exif::ExifData>{};
}

Result<std::vector<std::uint8_t>> insert_exif_segment(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& block) {
  // Every earlier Exif APP1 goes, so that exactly one remains.
  std::vector<std::pair<std::size_t, std::size_t>> drop;  // [begin, end) of whole segments
  std::string_view content(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  packets::walk_jpeg_segments(content, [&](unsigned char marker, std::string_view payload) {
    if (marker == 0xE1 && payload.size() >= 6 && std::equal(payload.begin(), payload.begin() + 6, exif::kExifId)) {
      // The payload follows two marker bytes and two length bytes, so stepping back 4 reaches the
      // segment's FF.
      std::size_t begin = static_cast<std::size_t>(payload.data() - content.data()) - 4;
      drop.emplace_back(begin, begin + 4 + payload.size());
    }
    return true;
  });
  // Erasing from the back keeps the earlier recorded offsets valid. The view in content must not
  // be used from here on, because its bytes move.
  for (auto it = drop.rbegin(); it != drop.rend(); ++it)
    jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(it->first), jpeg.begin() + static_cast<std::ptrdiff_t>(it->second));
  if (!is_jpeg(jpeg)) return fail("Destination file is not a valid JPEG");
  // Two length bytes, six identifier bytes and the block; the marker itself is not counted. A
  // block of 1,000 bytes gives 1,008, stored high byte first as 03 F0. The caller must keep the
  // block below kMaxExifBlock, or the length is cut to 16 bits.
  const std::size_t length = block.size() + 8;
  std::vector<std::uint8_t> out;
  out.reserve(jpeg.size() + length + 2);
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
  out.insert(out.end(), std::begin(exif::kExifId), std::end(exif::kExifId));
  out.insert(out.end(), block.begin(), block.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Status copy_image_metadata(const std::filesystem::path& source, const std::filesystem::path& destination) {
  VYX_TRY(auto data, read_source_exif(source));
  if (!data) return ok();
  auto block = carried_exif_block(*data);
  if (!block) return ok();
  // The destination is read only once there is a block to insert.
  auto dest = read_all(destination);
  if (!dest) return failf("Failed to read destination JPEG: {}", dest.error());
  VYX_TRY(auto composed, insert_exif_segment(std::move(*dest), *block));
  if (auto written = write_in_place(destination, composed); !written)
    return failf("Failed to write destination JPEG: {}", written.error());
  return ok();
}

Status carry_metadata_over(const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (is_raw(source)) {
    auto head = read_all(destination);
    // An unreadable destination also goes on to the copier below, which reads the file again for
    // itself.
    if (head && !is_jpeg(*head)) {
      // A WebP (or other non-JPEG) output: the copier's block, written by the EXIF writer.
      auto data = read_source_exif(source);
      if (!data) return failf("RAW metadata extraction failed: {}", data.error());
      if (!*data) return ok();
      auto block = carried_exif_block(**data);
      if (!block) return ok();
      if (auto w = exiv2_write_exif_block(*block, destination); !w) return failf("RAW metadata extraction failed: {}", w.error());
      return ok();
    }
    if (auto copied = copy_image_metadata(source, destination); !copied)
      return failf("RAW metadata extraction failed: {}", copied.error());
    return ok();
  }
  // The copier runs only after the writer fails, and an error is returned only when both fail. The
  // copier also succeeds when the source holds nothing to carry.
  auto written = exiv2_copy_exif(source, destination);
  if (written) return ok();
  auto copied = copy_image_metadata(source, destination);
  if (copied) return ok();
  return failf("Metadata copy failed. EXIF writer: {}; copier: {}", written.error(), copied.error());
}

}  // namespace vyx::edit
