// The ISO BMFF box walker. Every count read from a box is checked against the bytes the box
// has left, so a forged count costs a format error, not memory.
#include "t_image/isobmff.hpp"

#include <algorithm>

namespace vyx::image::bmff {
namespace {

std::unexpected<ReadFailure> invalid(const char* what) {
  return std::unexpected(ReadFailure{ReadFailure::malformed, what});
}

// Version and flags of a full box.
struct FullBox {
  std::uint8_t version;
  std::uint32_t flags;
};
// The top byte is the version and the low 24 bits are flags: 0x02000001 is version 2 with flag 1
// set.
ReadResult<FullBox> full_box(BufferedReader& r) {
  VYX_READ(std::uint32_t v, r.u32be());
  return FullBox{std::uint8_t(v >> 24), v & 0xFFFFFF};
}

// An unsigned field of 0, 4 or 8 bytes (iloc's variable sizes).
ReadResult<std::uint64_t> sized(BufferedReader& r, unsigned bytes) {
  // Size 0 means the field is absent: nothing is consumed and the value counts as 0. Other sizes
  // fail only when such a field is actually read.
  switch (bytes) {
    case 0: return 0;
    case 4: { VYX_READ(std::uint32_t v, r.u32be()); return v; }
    case 8: return r.u64be();
    default: return invalid("Invalid iloc field size");
  }
}

// Item ids grew from 16 to 32 bits at a different version in each box, so the caller decides
// `wide` from its own box's version.
ReadResult<std::uint32_t> item_id(BufferedReader& r, bool wide) {
  if (wide) return r.u32be();
  VYX_READ(std::uint16_t v, r.u16be());
  return v;
}

// Finds the item or adds an empty one, so iinf, iloc and ipma can come in any order and still fill
// the same record. The reference points into a vector that may grow on the next call, so finish
// with it before asking for another item.
Item& item_for(Meta& meta, std::uint32_t id) {
  for (Item& i : meta.items)
    if (i.id == id) return i;
  Item& item = meta.items.emplace_back();
  item.id = id;
  return item;
}

// True while `need` more bytes fit before `end`; a count that claims more is forged.
bool fits(const BufferedReader& r, std::uint64_t end, std::uint64_t count, std::uint64_t each) {
  // Dividing the space left avoids the overflow that count * each could cause: with 100 bytes left
  // and 6 per entry, 16 fit and 17 do not. The first test keeps the subtraction from wrapping, and
  // the minimum of 1 prevents a division by zero when all the iloc fields are absent.
  return r.tell() <= end && count <= (end - r.tell()) / std::max<std::uint64_t>(each, 1);
}

ReadResult<void> read_pitm(BufferedReader& r, const Box& box, Meta& meta) {
  VYX_READ(FullBox fb, full_box(r));
  VYX_READ(meta.primary, item_id(r, fb.version != 0));
  return {};
}

ReadResult<void> read_iinf(BufferedReader& r, const Box& box, Meta& meta) {
  VYX_READ(FullBox fb, full_box(r));
  std::uint32_t count;
  if (fb.version == 0) {
    VYX_READ(std::uint16_t c, r.u16be());
    count = c;
  } else {
    VYX_READ(count, r.u32be());
  }
  VYX_READ(auto entries, children(r, r.tell(), box.end));
  for (const Box& e : entries) {
    // The declared count only limits how many child boxes are looked at. A count that is too high
    // does no harm, since the loop also ends with the boxes found.
    if (count-- == 0) break;
    if (e.type != fourcc("infe")) continue;
    r.seek(e.body);
    VYX_READ(FullBox ib, full_box(r));
    if (ib.version < 2) continue;  // the old form names no item type
    VYX_READ(std::uint32_t id, item_id(r, ib.version >= 3));
    r.skip(2);  // protection index
    VYX_READ(std::uint32_t type, r.u32be());
    Item& item = item_for(meta, id);
    item.type = type;
    // Bit 0 of the entry's flags marks an item that is not meant to be shown by itself.
    item.hidden = (ib.flags & 1) != 0;
  }
  return {};
}

ReadResult<void> read_iloc(BufferedReader& r, const Box& box, Meta& meta) {
  VYX_READ(FullBox fb, full_box(r));
  if (fb.version > 2) return invalid("Unsupported iloc version");
  VYX_READ(std::uint16_t sizes, r.u16be());
  // Four 4-bit widths share these 16 bits: 0x4480 means 4-byte offsets, 4-byte lengths, an 8-byte
  // base and no index. Version 0 has no extent index, so its lowest four bits are ignored.
  const unsigned offset_size = sizes >> 12, length_size = (sizes >> 8) & 15,
                 base_size = (sizes >> 4) & 15, index_size = fb.version ? sizes & 15 : 0;
  std::uint32_t count;
  if (fb.version < 2) {
    VYX_READ(std::uint16_t c, r.u16be());
    count = c;
  } else {
    VYX_READ(count, r.u32be());
  }
  // Six bytes is the smallest possible entry: a 16-bit id, the data reference index and the extent
  // count, with no base offset.
  if (!fits(r, box.end, count, 6)) return invalid("Invalid iloc item count");
  for (std::uint32_t i = 0; i < count; ++i) {
    VYX_READ(std::uint32_t id, item_id(r, fb.version == 2));
    std::uint8_t method = 0;
    if (fb.version >= 1) {
      VYX_READ(std::uint16_t m, r.u16be());
      method = std::uint8_t(m & 15);
    }
    r.skip(2);  // data reference index
    VYX_READ(std::uint64_t base, sized(r, base_size));
    VYX_READ(std::uint16_t extents, r.u16be());
    const unsigned each = index_size + offset_size + length_size;
    if (!fits(r, box.end, extents, each)) return invalid("Invalid iloc extent count");
    Item& item = item_for(meta, id);
    item.construction_method = method;
    // A repeated entry for the same id replaces the earlier extents instead of adding to them.
    item.extents.clear();
    for (std::uint16_t e = 0; e < extents; ++e) {
      // The index has to be read even though it is unused, or the offset and length after it would
      // be taken from the wrong bytes.
      VYX_READ(std::uint64_t ignored_index, sized(r, index_size));
      (void)ignored_index;
      VYX_READ(std::uint64_t offset, sized(r, offset_size));
      VYX_READ(std::uint64_t length, sized(r, length_size));
      item.extents.push_back(Extent{base + offset, length});
    }
  }
  return {};
}

// Stores each property in file order, including types it does not decode, because ipma refers to
// properties by position. Leaving one out would shift the later indexes.
ReadResult<void> read_ipco(BufferedReader& r, const Box& box, Meta& meta) {
  VYX_READ(auto props, children(r, box.body, box.end));
  for (const Box& p : props) {
    Property prop{.type = p.type, .box = p};
    r.seek(p.body);
    if (p.type == fourcc("ispe")) {
      VYX_READ(FullBox fb, full_box(r));
      (void)fb;
      VYX_READ(prop.width, r.u32be());
      VYX_READ(prop.height, r.u32be());
    } else if (p.type == fourcc("irot")) {
      VYX_READ(std::uint8_t angle, r.u8());
      // Only the low two bits hold the angle, as a number of quarter turns.
      prop.rotation = angle & 3;
    }
    meta.properties.push_back(prop);
  }
  return {};
}

ReadResult<void> read_ipma(BufferedReader& r, const Box& box, Meta& meta) {
  VYX_READ(FullBox fb, full_box(r));
  VYX_READ(std::uint32_t count, r.u32be());
  // The smallest entry is a 16-bit id and a one-byte association count.
  if (!fits(r, box.end, count, 3)) return invalid("Invalid ipma entry count");
  for (std::uint32_t i = 0; i < count; ++i) {
    VYX_READ(std::uint32_t id, item_id(r, fb.version >= 1));
    VYX_READ(std::uint8_t n, r.u8());
    Item& item = item_for(meta, id);
    for (std::uint8_t a = 0; a < n; ++a) {
      std::uint16_t index;
      if (fb.flags & 1) {
        VYX_READ(std::uint16_t v, r.u16be());
        // The top bit says whether the property is essential and is dropped here; the rest is the
        // index. Both 0x8003 in the wide form and 0x83 in the narrow form give 3.
        index = v & 0x7FFF;
      } else {
        VYX_READ(std::uint8_t v, r.u8());
        index = v & 0x7F;
      }
      // Index 0 means no property. Keeping it out of the list is what lets Meta::property subtract
      // 1 without a check of its own.
      if (index != 0) item.properties.push_back(index);
    }
  }
  return {};
}

}  // namespace

ReadResult<Box> read_box(BufferedReader& r, std::uint64_t limit) {
  Box box;
  box.start = r.tell();
  VYX_READ(std::uint32_t size32, r.u32be());
  VYX_READ(box.type, r.u32be());
  std::uint64_t size = size32;
  // A 32-bit size of 1 announces that the real size follows the type as 64 bits.
  if (size32 == 1) {
    VYX_READ(size, r.u64be());
  } else if (size32 == 0) {
    size = limit - box.start;
  }
  // A uuid box carries a 16-byte extended type, which belongs to the header, so the body starts
  // after it.
  if (box.type == fourcc("uuid")) r.skip(16);
  box.body = r.tell();
  // The size includes the header, so a size of 4 on an 8-byte header is refused. This also ensures
  // that a box ends at least 8 bytes past its start, which keeps the walkers below moving forward.
  if (size < box.body - box.start) return invalid("Invalid box size");
  box.end = box.start + size;
  // The first comparison catches a 64-bit size so large that the sum wraps round.
  if (box.end < box.start || box.end > limit) {
    // Past the end of the file: the file was cut. Past an enclosing box: it is malformed.
    if (limit == r.size()) return std::unexpected(ReadFailure{ReadFailure::end_of_data, {}});
    return invalid("Invalid box size");
  }
  return box;
}

ReadResult<std::vector<Box>> children(BufferedReader& r, std::uint64_t from, std::uint64_t to) {
  std::vector<Box> out;
  std::uint64_t at = from;
  // Fewer than 8 bytes cannot hold a box header, so a short tail is ignored rather than reported.
  while (at + 8 <= to) {
    r.seek(at);
    VYX_READ(Box b, read_box(r, to));
    out.push_back(b);
    at = b.end;
  }
  return out;
}

ReadResult<std::optional<Box>> find_child(BufferedReader& r, std::uint64_t from,
                                          std::uint64_t to, std::uint32_t type) {
  std::uint64_t at = from;
  // Stops at the first match, so damage in later boxes goes unnoticed. Finding nothing gives an
  // empty optional, not an error.
  while (at + 8 <= to) {
    r.seek(at);
    VYX_READ(Box b, read_box(r, to));
    if (b.type == type) return b;
    at = b.end;
  }
  return std::optional<Box>();
}

// Returns a pointer into `items`, or null for an unknown id; it stays valid only while that vector
// is left unchanged.
const Item* Meta::item(std::uint32_t id) const {
  for (const Item& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

const Item* Meta::first_of_type(std::uint32_t type) const {
  for (const Item& i : items)
    if (i.type == type) return &i;
  return nullptr;
}

// Goes through the item's own list, so the order of its associations decides which match comes
// first. Indexes are 1-based: 1 means properties[0], and one beyond the table is skipped.
const Property* Meta::property(const Item& item, std::uint32_t type) const {
  for (std::uint16_t index : item.properties)
    if (index <= properties.size() && properties[index - 1].type == type) return &properties[index - 1];
  return nullptr;
}

ReadResult<std::vector<std::uint32_t>> read_brands(BufferedReader& r) {
  r.seek(0);
  VYX_READ(Box ftyp, read_box(r, r.size()));
  if (ftyp.type != fourcc("ftyp")) return invalid("No ftyp box");
  std::vector<std::uint32_t> brands;
  VYX_READ(std::uint32_t major, r.u32be());
  brands.push_back(major);
  r.skip(4);  // minor version
  // read_box left the reader at the body, so this takes whole 4-byte brands up to the box's end
  // and leaves a shorter remainder alone.
  while (r.tell() + 4 <= ftyp.end) {
    VYX_READ(std::uint32_t b, r.u32be());
    brands.push_back(b);
  }
  return brands;
}

ReadResult<Meta> read_meta(BufferedReader& r) {
  VYX_READ(std::optional<Box> meta_box, find_child(r, 0, r.size(), fourcc("meta")));
  if (!meta_box) return invalid("No meta box");
  r.seek(meta_box->body);
  VYX_READ(FullBox fb, full_box(r));
  (void)fb;
  Meta meta;
  // `meta` is itself a full box, so its children begin after version and flags. They are listed
  // before any is parsed because the handlers move the reader.
  VYX_READ(auto boxes, children(r, r.tell(), meta_box->end));
  for (const Box& b : boxes) {
    r.seek(b.body);
    ReadResult<void> done{};
    if (b.type == fourcc("pitm")) done = read_pitm(r, b, meta);
    else if (b.type == fourcc("iinf")) done = read_iinf(r, b, meta);
    else if (b.type == fourcc("iloc")) done = read_iloc(r, b, meta);
    else if (b.type == fourcc("idat")) meta.idat = b;
    else if (b.type == fourcc("iprp")) {
      VYX_READ(auto parts, children(r, b.body, b.end));
      for (const Box& p : parts) {
        r.seek(p.body);
        if (p.type == fourcc("ipco")) done = read_ipco(r, p, meta);
        else if (p.type == fourcc("ipma")) done = read_ipma(r, p, meta);
        // Leaves only the inner loop; the check after the branches then returns the error.
        if (!done) break;
      }
    }
    if (!done) return std::unexpected(done.error());
  }
  return meta;
}

// Without a `pitm` box the primary id stays 0, and if no item has that id the lookup gives null
// and ends in the same error as a missing `ispe`.
ReadResult<std::pair<std::uint32_t, std::uint32_t>> primary_size(const Meta& meta) {
  const Item* primary = meta.item(meta.primary);
  const Property* ispe = primary ? meta.property(*primary, fourcc("ispe")) : nullptr;
  if (!ispe) return invalid("No image size");
  const Property* irot = meta.property(*primary, fourcc("irot"));
  // One or three quarter turns swap the sides: a stored 4000 x 3000 becomes 3000 x 4000. A half
  // turn leaves them alone.
  if (irot && irot->rotation % 2 == 1) return std::pair{ispe->height, ispe->width};
  return std::pair{ispe->width, ispe->height};
}

}  // namespace vyx::image::bmff
