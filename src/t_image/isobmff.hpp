// ISO base media file format boxes (HEIF, AVIF), read from a BufferedReader: the box walker and
// the parts of the `meta` box that locate and describe items — the primary item (`pitm`), item
// types (`iinf`), item locations (`iloc`, with `idat`), item properties (`iprp`: `ipco` and
// `ipma`; `ispe` sizes and `irot` turns decoded). The size reader uses it for the primary
// picture's size; the EXIF reader for the `Exif` item's bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "t_image/buffered_reader.hpp"

namespace vyx::image::bmff {

// "ftyp" as the big-endian number a box header holds.
constexpr std::uint32_t fourcc(std::string_view s) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

struct Box {
  std::uint32_t type = 0;
  std::uint64_t start = 0;  // offset of the size field
  std::uint64_t body = 0;   // offset after the header (size, type, largesize, uuid)
  std::uint64_t end = 0;    // offset after the box
};

// The box whose header starts at the reader's position and must end by `limit`. A box of size
// 0 runs to `limit`. Leaves the reader at `body`. A box that does not fit is not end_of_data but
// a format error ("Invalid box size").
ReadResult<Box> read_box(BufferedReader& reader, std::uint64_t limit);
// The boxes directly inside [from, to), in order.
ReadResult<std::vector<Box>> children(BufferedReader& reader, std::uint64_t from, std::uint64_t to);
// The first box of `type` directly inside [from, to).
ReadResult<std::optional<Box>> find_child(BufferedReader& reader, std::uint64_t from,
                                          std::uint64_t to, std::uint32_t type);

struct Extent {
  std::uint64_t offset = 0;  // absolute in the file (construction method 0) or within idat (1)
  std::uint64_t length = 0;  // 0: to the end of the file / idat
};
struct Item {
  std::uint32_t id = 0;
  std::uint32_t type = 0;  // "hvc1", "av01", "Exif", "mime", "grid", ...
  bool hidden = false;
  std::uint8_t construction_method = 0;  // 0 file offset, 1 inside idat, 2 item reference
  std::vector<Extent> extents;
  std::vector<std::uint16_t> properties;  // 1-based indexes into Meta::properties
};
struct Property {
  std::uint32_t type = 0;
  Box box;
  // Decoded for the two properties the size reader needs.
  std::uint32_t width = 0, height = 0;  // ispe
  std::uint8_t rotation = 0;            // irot: anticlockwise quarter turns 0..3
};
struct Meta {
  std::uint32_t primary = 0;
  std::vector<Item> items;
  std::vector<Property> properties;
  std::optional<Box> idat;

  const Item* item(std::uint32_t id) const;
  const Item* first_of_type(std::uint32_t type) const;
  // The item's properties of `type`, first one wins.
  const Property* property(const Item& item, std::uint32_t type) const;
};

// The file's brands: the major brand and the compatible ones of a leading `ftyp` box.
ReadResult<std::vector<std::uint32_t>> read_brands(BufferedReader& reader);
// The top-level `meta` box; a file without one is a format error ("No meta box").
ReadResult<Meta> read_meta(BufferedReader& reader);

// The primary item's displayed size: its `ispe`, swapped by an `irot` of 90 or 270 degrees.
// Format error "No image size" when the primary item has no `ispe`.
ReadResult<std::pair<std::uint32_t, std::uint32_t>> primary_size(const Meta& meta);

}  // namespace vyx::image::bmff
