#include "t_image/exif/bmff_exif.hpp"

#include <cstring>

namespace vyx::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A bounds-checked big-endian cursor: every read past the end fails the cursor for good.
struct Cursor {
  Bytes b;
  std::size_t pos = 0;
  bool ok = true;

  std::uint64_t read(std::size_t n) {
    if (!ok || n > b.size() - pos) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[pos + i];
    pos += n;
    return v;
  }
  void skip(std::size_t n) {
    if (!ok || n > b.size() - pos) ok = false;
    else pos += n;
  }
};

struct Box {
  char type[4];
  Bytes body;
};

// The next box of `c`, or none at the end or on a damaged size.
std::optional<Box> next_box(Cursor& c) {
  std::size_t start = c.pos;
  std::uint64_t size = c.read(4);
  Box box{};
  for (char& ch : box.type) ch = static_cast<char>(c.read(1));
  if (!c.ok) return std::nullopt;
  if (size == 1) size = c.read(8);
  else if (size == 0) size = c.b.size() - start;
  std::size_t header = c.pos - start;
  if (!c.ok || size < header || size > c.b.size() - start) return std::nullopt;
  box.body = c.b.subspan(c.pos, size - header);
  c.pos = start + size;
  return box;
}

std::optional<Bytes> find_child(Bytes within, const char* type) {
  Cursor c{within};
  while (auto box = next_box(c))
    if (std::memcmp(box->type, type, 4) == 0) return box->body;
  return std::nullopt;
}

std::optional<std::uint32_t> exif_item_id(Bytes iinf) {
  Cursor c{iinf};
  std::uint64_t version = c.read(1);
  c.skip(3);
  c.skip(version == 0 ? 2 : 4);  // entry count: the boxes that follow are walked instead
  while (c.ok) {
    auto box = next_box(c);
    if (!box) break;
    if (std::memcmp(box->type, "infe", 4) != 0) continue;
    Cursor e{box->body};
    std::uint64_t v = e.read(1);
    e.skip(3);
    if (v < 2) continue;
    std::uint64_t id = e.read(v == 2 ? 2 : 4);
    e.skip(2);  // protection index
    std::uint64_t type = e.read(4);
    if (e.ok && type == 0x45786966)  // "Exif"
      return static_cast<std::uint32_t>(id);
  }
  return std::nullopt;
}

// Offset and length in the file of the item's first extent.
std::optional<std::pair<std::uint64_t, std::uint64_t>> item_location(Bytes iloc, std::uint32_t item) {
  Cursor c{iloc};
  std::uint64_t version = c.read(1);
  c.skip(3);
  std::uint64_t sizes = c.read(2);
  std::size_t offset_size = sizes >> 12 & 15, length_size = sizes >> 8 & 15;
  std::size_t base_size = sizes >> 4 & 15, index_size = version >= 1 ? (sizes & 15) : 0;
  std::uint64_t count = c.read(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && c.ok; ++i) {
    std::uint64_t id = c.read(version < 2 ? 2 : 4);
    std::uint64_t method = version >= 1 ? (c.read(2) & 15) : 0;
    c.skip(2);  // data reference index
    std::uint64_t base = c.read(base_size);
    std::uint64_t extents = c.read(2);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first;
    for (std::uint64_t e = 0; e < extents && c.ok; ++e) {
      c.skip(index_size);
      std::uint64_t off = c.read(offset_size);
      std::uint64_t len = c.read(length_size);
      if (e == 0) first = {base + off, len};
    }
    if (c.ok && id == item) {
      if (method != 0 || !first) return std::nullopt;
      return first;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> bmff_exif(Bytes bytes) {
  auto meta = find_child(bytes, "meta");
  if (!meta || meta->size() < 4) return std::nullopt;
  Bytes children = meta->subspan(4);  // version and flags
  auto iinf = find_child(children, "iinf");
  auto iloc = find_child(children, "iloc");
  if (!iinf || !iloc) return std::nullopt;
  auto id = exif_item_id(*iinf);
  if (!id) return std::nullopt;
  auto loc = item_location(*iloc, *id);
  if (!loc || loc->first > bytes.size() || loc->second > bytes.size() - loc->first || loc->second < 4)
    return std::nullopt;
  Bytes item = bytes.subspan(loc->first, loc->second);
  std::uint64_t header = std::uint64_t(item[0]) << 24 | item[1] << 16 | item[2] << 8 | item[3];
  if (header > item.size() - 4) return std::nullopt;
  return item.subspan(4 + header);
}

}  // namespace vyx::exif
