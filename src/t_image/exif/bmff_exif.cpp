#include "t_image/exif/bmff_exif.hpp"

#include "t_image/isobmff.hpp"

namespace vyx::exif {

std::optional<std::span<const std::uint8_t>> bmff_exif(std::span<const std::uint8_t> bytes) {
  namespace bmff = image::bmff;
  image::BufferedReader reader(bytes);
  auto meta = bmff::read_meta(reader);
  if (!meta) return std::nullopt;
  const bmff::Item* item = meta->first_of_type(bmff::fourcc("Exif"));
  if (!item || item->extents.empty()) return std::nullopt;
  // The first extent, in the file (method 0) or inside the meta box's idat (method 1).
  std::uint64_t base = 0, limit = bytes.size();
  if (item->construction_method == 1) {
    if (!meta->idat) return std::nullopt;
    base = meta->idat->body;
    limit = meta->idat->end;
  } else if (item->construction_method != 0) {
    return std::nullopt;
  }
  const bmff::Extent& e = item->extents.front();
  if (limit > bytes.size() || base > limit || e.offset > limit - base) return std::nullopt;
  std::uint64_t start = base + e.offset;
  std::uint64_t length = e.length == 0 ? limit - start : e.length;
  if (length > limit - start || length < 4) return std::nullopt;
  auto data = bytes.subspan(start, length);
  // The item starts with the offset of the TIFF header from the end of this 4-byte field.
  std::uint64_t header = std::uint64_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  if (header > data.size() - 4) return std::nullopt;
  return data.subspan(4 + header);
}

}  // namespace vyx::exif
