/*
 * Builds TIFF directories and small image containers in memory, byte by byte. The TiffEntry
 * factories store their numbers little-endian, and TiffWriter turns them into its own byte order
 * as it lays out a directory. The finished block can then be wrapped by the JPEG, PNG, WebP and
 * HEIF functions, which add just enough structure around it and hold no pixel data. Sizes and
 * offsets are computed from the bytes already laid out, so the order of the appends matters.
 */
#include "tiff_bytes.hpp"

#include <zlib.h>

#include <cstring>

namespace vyx::testkit {
namespace {

void le16(ByteVec& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(ByteVec& b, std::uint32_t v) {
  b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
void be16(ByteVec& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void be32(ByteVec& b, std::uint32_t v) {
  b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
void put(ByteVec& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Reverses each word in place for big-endian output: with word 2, the bytes 34 12 become 12 34.
// Single-byte data such as text stays as it is.
ByteVec in_order(const TiffEntry& e, bool little) {
  ByteVec out = e.le;
  if (!little && e.word > 1)
    for (std::size_t i = 0; i + e.word <= out.size(); i += e.word)
      for (std::size_t a = 0, z = e.word - 1; a < z; ++a, --z) std::swap(out[i + a], out[i + z]);
  return out;
}

// The size field counts its own four bytes and the four of the type, so an empty body gives 8.
ByteVec box(std::string_view type, const ByteVec& body) {
  ByteVec b;
  be32(b, static_cast<std::uint32_t>(body.size() + 8));
  put(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace

TiffEntry TiffEntry::shorts(std::uint16_t tag, std::vector<std::uint16_t> v) {
  TiffEntry e{tag, 3, static_cast<std::uint32_t>(v.size()), {}, 2};
  for (auto x : v) le16(e.le, x);
  return e;
}
TiffEntry TiffEntry::longs(std::uint16_t tag, std::vector<std::uint32_t> v) {
  TiffEntry e{tag, 4, static_cast<std::uint32_t>(v.size()), {}, 4};
  for (auto x : v) le32(e.le, x);
  return e;
}
// The count includes the terminating NUL: "abc" gives 4, which still fits in the value field.
TiffEntry TiffEntry::ascii(std::uint16_t tag, std::string_view s) {
  TiffEntry e{tag, 2, static_cast<std::uint32_t>(s.size() + 1), {s.begin(), s.end()}, 1};
  e.le.push_back(0);
  return e;
}
// The count is in pairs, while the word size stays 4: numerator and denominator are swapped
// separately, and reversing all 8 bytes would exchange them.
TiffEntry TiffEntry::rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
  TiffEntry e{tag, 5, static_cast<std::uint32_t>(v.size()), {}, 4};
  for (auto [n, d] : v) {
    le32(e.le, n);
    le32(e.le, d);
  }
  return e;
}
TiffEntry TiffEntry::undefined(std::uint16_t tag, ByteVec v) {
  return TiffEntry{tag, 7, static_cast<std::uint32_t>(v.size()), std::move(v), 1};
}
TiffEntry TiffEntry::raw_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  TiffEntry e{tag, type, count, {}, 1};
  e.raw_value = true;
  e.raw = value;
  return e;
}

TiffWriter::TiffWriter(bool little_endian) : little_(little_endian) {
  if (little_) put(b_, std::string_view("II\x2A\x00", 4));
  else put(b_, std::string_view("MM\x00\x2A", 4));
  u32(8);
}

void TiffWriter::u16(std::uint16_t v) { little_ ? le16(b_, v) : be16(b_, v); }
void TiffWriter::u32(std::uint32_t v) { little_ ? le32(b_, v) : be32(b_, v); }

// Overwrites four bytes that must already exist; `at` is an offset such as those dir() returns in
// value_fields and next_field.
void TiffWriter::patch32(std::size_t at, std::uint32_t v) {
  ByteVec tmp;
  little_ ? le32(tmp, v) : be32(tmp, v);
  std::memcpy(b_.data() + at, tmp.data(), 4);
}

std::size_t TiffWriter::append(const ByteVec& bytes) {
  if (b_.size() & 1) b_.push_back(0);
  std::size_t at = b_.size();
  b_.insert(b_.end(), bytes.begin(), bytes.end());
  return at;
}

TiffWriter::Dir TiffWriter::dir(const std::vector<TiffEntry>& entries) {
  if (b_.size() & 1) b_.push_back(0);
  Dir d;
  d.offset = b_.size();
  u16(static_cast<std::uint16_t>(entries.size()));
  // Values start after the entry count, the 12-byte entries and the next-directory link. Two
  // entries at offset 8 give 8 + 2 + 24 + 4 = 38.
  std::size_t values_at = d.offset + 2 + 12 * entries.size() + 4;
  std::vector<ByteVec> out_of_line;
  for (const auto& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    d.value_fields.push_back(b_.size());
    ByteVec v = in_order(e, little_);
    if (e.raw_value) {
      u32(e.raw);
    } else if (v.size() <= 4) {
      // Short values sit at the start of the field in either byte order, so padding follows the
      // swap: a big-endian short 0x0012 becomes 00 12 00 00.
      v.resize(4, 0);
      b_.insert(b_.end(), v.begin(), v.end());
    } else {
      u32(static_cast<std::uint32_t>(values_at));
      // This advance must match the padding written in the loop below, or later entries would
      // point at the wrong bytes.
      values_at += v.size() + (v.size() & 1);
      out_of_line.push_back(std::move(v));
    }
  }
  d.next_field = b_.size();
  u32(0);
  for (auto& v : out_of_line) {
    b_.insert(b_.end(), v.begin(), v.end());
    if (v.size() & 1) b_.push_back(0);
  }
  return d;
}

ByteVec jpeg_with_segments(const std::vector<std::pair<std::uint8_t, ByteVec>>& segments) {
  ByteVec b{0xFF, 0xD8};
  for (const auto& [marker, payload] : segments) {
    b.push_back(0xFF);
    b.push_back(marker);
    // The segment length counts its own two bytes but not the marker, so a payload may have at
    // most 65533 bytes.
    be16(b, static_cast<std::uint16_t>(payload.size() + 2));
    b.insert(b.end(), payload.begin(), payload.end());
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

ByteVec tiny_jpeg(std::uint16_t width, std::uint16_t height, const ByteVec& exif_block, std::size_t min_size) {
  std::vector<std::pair<std::uint8_t, ByteVec>> segs;
  if (!exif_block.empty()) {
    ByteVec app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif_block.begin(), exif_block.end());
    segs.push_back({0xE1, app1});
  }
  ByteVec sof{8};
  // A JPEG frame header holds the height before the width.
  be16(sof, height);
  be16(sof, width);
  sof.insert(sof.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  segs.push_back({0xC0, sof});
  ByteVec probe = jpeg_with_segments(segs);
  // The comment segment itself costs 4 bytes. Without EXIF the probe is 23 bytes, so a min_size of
  // 100 adds 73 bytes of filler: 23 + 4 + 73 = 100.
  if (probe.size() + 4 < min_size) segs.push_back({0xFE, ByteVec(std::min<std::size_t>(min_size - probe.size() - 4, 65533), 'x')});
  return jpeg_with_segments(segs);
}

ByteVec png_with_exif(const ByteVec& block) {
  ByteVec b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](std::string_view type, const ByteVec& data) {
    be32(b, static_cast<std::uint32_t>(data.size()));
    // Taken after the length field, because a PNG checksum covers the type and the data but not
    // the length.
    std::size_t start = b.size();
    put(b, type);
    b.insert(b.end(), data.begin(), data.end());
    be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + start, static_cast<uInt>(b.size() - start))));
  };
  ByteVec ihdr;
  be32(ihdr, 1);
  be32(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("eXIf", block);
  chunk("IEND", {});
  return b;
}

ByteVec webp_with_exif(const ByteVec& block) {
  ByteVec body;
  put(body, "WEBP");
  put(body, "VP8X");
  le32(body, 10);
  // The flag 0x08 announces EXIF metadata. The canvas sides are stored minus one, so the zeros
  // mean 1 by 1.
  body.insert(body.end(), {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  put(body, "EXIF");
  le32(body, static_cast<std::uint32_t>(block.size()));
  body.insert(body.end(), block.begin(), block.end());
  // The pad byte keeps chunks at even offsets. It is left out of the chunk's own size but counted
  // in the RIFF size.
  if (block.size() & 1) body.push_back(0);
  ByteVec b;
  put(b, "RIFF");
  le32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

ByteVec heif_with_exif(const ByteVec& block) {
  ByteVec ftyp;
  put(ftyp, "heic");
  be32(ftyp, 0);
  put(ftyp, "mif1heic");
  ByteVec infe{2, 0, 0, 0};  // version 2
  be16(infe, 7);             // item id
  be16(infe, 0);
  put(infe, "Exif");
  infe.push_back(0);
  ByteVec iinf{0, 0, 0, 0};
  be16(iinf, 1);
  ByteVec infe_box = box("infe", infe);
  iinf.insert(iinf.end(), infe_box.begin(), infe_box.end());
  // iloc version 1: offset 4, length 4, base 0, index 0 bytes; one item with one extent.
  auto make_iloc = [&](std::uint32_t at, std::uint32_t len) {
    ByteVec l{1, 0, 0, 0, 0x44, 0x00};
    be16(l, 1);
    be16(l, 7);
    be16(l, 0);  // construction method 0
    be16(l, 0);  // data reference
    be16(l, 1);  // one extent
    be32(l, at);
    be32(l, len);
    return l;
  };
  // The leading 6 is the distance from the end of this field to the TIFF header, skipping "Exif"
  // and its two zero bytes.
  ByteVec item{0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
  item.insert(item.end(), block.begin(), block.end());
  auto build = [&](std::uint32_t at) {
    ByteVec meta{0, 0, 0, 0};
    ByteVec a = box("iinf", iinf), c = box("iloc", make_iloc(at, static_cast<std::uint32_t>(item.size())));
    meta.insert(meta.end(), a.begin(), a.end());
    meta.insert(meta.end(), c.begin(), c.end());
    ByteVec b = box("ftyp", ftyp), m = box("meta", meta);
    b.insert(b.end(), m.begin(), m.end());
    return b;
  };
  // The item's offset depends on the size of the boxes that contain it. The first build, with
  // offset 0, only measures them; the field has a fixed width, so the second build has the same
  // size. The added 8 skips the mdat header.
  ByteVec head = build(0);
  ByteVec b = build(static_cast<std::uint32_t>(head.size() + 8));
  ByteVec mdat = box("mdat", item);
  b.insert(b.end(), mdat.begin(), mdat.end());
  return b;
}

}  // namespace vyx::testkit
