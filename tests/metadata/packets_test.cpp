// The embedded XMP packet finder over containers built byte by byte.
#include <gtest/gtest.h>

#include <zlib.h>

#include "metadata/packets/packets.hpp"

namespace vyx::packets {
namespace {

using Packets = std::vector<std::string>;

// Each cast keeps the low eight bits, so 0x01020304 becomes 01 02 03 04. The braces build the
// string from four characters, so zero bytes are kept.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string xmp(const std::string& body) { return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + body + "</x:xmpmeta>"; }

// The length covers the data alone, not the type or the checksum. The last four bytes are the text
// "CRC!" and not a computed checksum, so the cases that expect a packet rely on the finder not
// verifying it.
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!";
}
std::string png(const std::vector<std::string>& chunks) {
  std::string s = "\x89PNG\r\n\x1A\n";
  for (const auto& c : chunks) s += c;
  return s + png_chunk("IEND", "");
}
// The explicit length 18 keeps the NUL after the 17-character keyword. The flag and method bytes
// follow, and then two NULs that end an empty language tag and an empty translated keyword.
std::string itxt(const std::string& text, char flag, char method) {
  return png_chunk("iTXt", std::string("XML:com.adobe.xmp\0", 18) + flag + method + std::string("\0\0", 2) + text);
}
// compressBound gives the worst-case size for the buffer; compress then stores the real length in
// n, and the string is cut to it.
std::string zlib(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
  out.resize(n);
  return out;
}

// The segment length counts its own two bytes but not the marker, hence the + 2. The field has 16
// bits, so a payload can hold at most 65,533 bytes.
std::string app1(const std::string& payload) { return "\xFF\xE1" + be16(static_cast<std::uint16_t>(payload.size() + 2)) + payload; }
std::string standard(const std::string& packet) { return app1(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet); }
// After the signature come the 32-character GUID, the size of the whole extended packet and this
// part's offset in it; the last two let parts be joined in any order.
std::string extended(const std::string& guid, std::uint32_t full, std::uint32_t offset, const std::string& data) {
  return app1(std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid + be32(full) + be32(offset) + data);
}
// Segments come before the start-of-scan marker, whose length of 2 means an empty header, followed
// by some scan bytes and the end marker.
std::string jpeg(const std::vector<std::string>& segments) {
  std::string s = "\xFF\xD8";
  for (const auto& g : segments) s += g;
  return s + "\xFF\xDA" + be16(2) + "scan data" + "\xFF\xD9";
}

// The directory starts at offset 8. The entry count is given separately from the vector, so one
// string may hold many entries. The tail begins at 8 + 2 + 12 × entries + 4, which a single entry
// puts at 26.
std::string tiff_le(std::uint16_t count_of_entries, const std::vector<std::string>& entries, const std::string& tail) {
  std::string s = "II" + le16(42) + le32(8) + le16(count_of_entries);
  for (const auto& e : entries) s += e;
  return s + le32(0) + tail;
}
// value4 must be exactly four bytes, either inline data or an offset, to keep the entry at 12
// bytes.
std::string tiff_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& value4) {
  return le16(tag) + le16(type) + le32(count) + value4;
}

// The caller supplies the size field, so a test can state a size that does not fit the file. A
// correct one counts "WEBP" and the chunks.
std::string riff(std::uint32_t size_field, const std::string& chunks) { return "RIFF" + le32(size_field) + "WEBP" + chunks; }
// Odd data gets a padding byte that the size field leaves out.
std::string webp_chunk(const std::string& type, const std::string& data) {
  return type + le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// Unlike PNG and RIFF lengths, a box size includes its own 8-byte header.
std::string box(const std::string& type, const std::string& payload) {
  return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
// Wraps from the inside out, alternating the two types: nest(2, x) is a moov holding a udta
// holding x. The number of levels is the depth at which the inner box lies.
std::string nest(int levels, const std::string& inner) {
  std::string s = inner;
  for (int i = 0; i < levels; ++i) s = box(i % 2 ? "moov" : "udta", s);
  return s;
}

const std::string kGuid = "0123456789ABCDEF0123456789ABCDEF";
// Builds the standard packet that names the GUID of its extended packet; extended segments are
// joined only if their GUID matches it.
std::string with_guid(const std::string& guid) {
  return xmp("<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
             "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' xmpNote:HasExtendedXMP='" +
             guid + "'/></rdf:RDF>");
}

// Works for ASCII only, as it puts a zero high byte before each character after the big-endian
// mark.
std::string utf16be_with_mark(const std::string& ascii) {
  std::string s = "\xFE\xFF";
  for (char c : ascii) s += std::string(1, '\0') + c;
  return s;
}

struct Case {
  const char* label;
  std::string file;
  Packets want;
};

TEST(PacketFinder, Containers) {
  const std::string a = xmp("a"), b = xmp("b"), ext = xmp(std::string(100, 'e'));
  std::string full = ext;
  // The parts start at offsets 0, 40 and 80. The cases pass them out of order, or leave out the
  // middle one, which must drop the extended packet but keep the standard one.
  std::string part1 = full.substr(0, 40), part2 = full.substr(40, 40), part3 = full.substr(80);
  const auto n = static_cast<std::uint32_t>(full.size());
  std::string forty;
  // Each entry holds its one-byte packet "A" inline, so the file needs no tail. Forty of them
  // exceed the 32 packets the finder returns.
  for (int i = 0; i < 40; ++i) forty += tiff_entry(700, 7, 1, std::string("A\0\0\0", 4));

  // Most container kinds pair a readable file with near misses. A wrong size, flag, type or depth
  // yields no packet rather than an error: the UTF-16 case cut by one byte ends in half a code
  // unit, and XMP_ is found at depth 8 but not at 9.
  const std::vector<Case> cases = {
      {"PNG plain iTXt", png({itxt(a, 0, 0)}), {a}},
      {"PNG zlib iTXt", png({itxt(zlib(a), 1, 0)}), {a}},
      {"PNG compression method 1", png({itxt(zlib(a), 1, 1)}), {}},
      {"PNG flag 2", png({itxt(a, 2, 0)}), {}},
      {"PNG chunk past the end", png({itxt(a, 0, 0)}).substr(0, 30), {}},
      {"JPEG standard", jpeg({standard(a)}), {a}},
      {"JPEG extended out of order",
       jpeg({standard(with_guid(kGuid)), extended(kGuid, n, 80, part3), extended(kGuid, n, 0, part1),
             extended(kGuid, n, 40, part2)}),
       {with_guid(kGuid), full}},
      {"JPEG extended with a missing chunk",
       jpeg({standard(with_guid(kGuid)), extended(kGuid, n, 0, part1), extended(kGuid, n, 80, part3)}),
       {with_guid(kGuid)}},
      {"JPEG chunk GUIDs in other letter case",
       jpeg({standard(with_guid(kGuid)), extended("0123456789abcdef0123456789abcdef", n, 0, full)}),
       {with_guid(kGuid), full}},
      {"JPEG GUID of 31 characters",
       jpeg({standard(with_guid(kGuid.substr(1))), extended(kGuid.substr(1) + "0", n, 0, full)}),
       {with_guid(kGuid.substr(1))}},
      {"JPEG GUID with a non-hex character",
       jpeg({standard(with_guid("G" + kGuid.substr(1))), extended("G" + kGuid.substr(1), n, 0, full)}),
       {with_guid("G" + kGuid.substr(1))}},
      {"JPEG UTF-16BE packet with a mark", jpeg({standard(utf16be_with_mark(a))}), {a}},
      {"JPEG UTF-16BE packet cut by one byte", jpeg({standard(utf16be_with_mark(a).substr(0, 2 * a.size() + 1))}), {}},
      {"JPEG invalid UTF-8 dropped", jpeg({standard("\xFF\xFF"), standard(b)}), {b}},
      {"TIFF inline count 4", tiff_le(1, {tiff_entry(700, 1, 4, "abcd")}, ""), {"abcd"}},
      {"TIFF offset", tiff_le(1, {tiff_entry(700, 7, static_cast<std::uint32_t>(a.size()), le32(8 + 2 + 12 + 4))}, a), {a}},
      {"TIFF other type", tiff_le(1, {tiff_entry(700, 2, 4, "abcd")}, ""), {}},
      {"TIFF 40 entries give 32", tiff_le(40, {forty}, ""), Packets(32, "A")},
      {"WebP", riff(4 + 8 + static_cast<std::uint32_t>(a.size() + a.size() % 2), webp_chunk("XMP ", a)), {a}},
      {"WebP RIFF size past the end", riff(1000, webp_chunk("XMP ", a)), {}},
      {"MP4 XMP_ at depth 2", box("ftyp", "isom") + box("moov", box("udta", box("XMP_", a))), {a}},
      {"MP4 XMP_ at depth 9", box("ftyp", "isom") + nest(9, box("XMP_", a)), {}},
      {"MP4 XMP_ at depth 8", box("ftyp", "isom") + nest(8, box("XMP_", a)), {a}},
      {"MP4 uuid box",
       box("ftyp", "isom") +
           box("uuid", std::string("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16) + a),
       {a}},
      {"unknown container", "GIF89a" + a, {}},
  };
  // EXPECT lets the remaining rows run after a failure, and the label names the row that failed.
  // No reader records are passed, so the results come from the bytes alone.
  for (const auto& c : cases) EXPECT_EQ(find_embedded_xmp(c.file, nullptr), c.want) << c.label;
}

TEST(PacketFinder, ReaderRecordsForPsdAndFtyp) {
  const std::string a = xmp("a"), b = xmp("b");
  metadata::TagRecords tags;
  auto record = [](const std::string& text, std::string group3 = "Main") {
    metadata::TagRecord r;
    r.name = "XMP";
    r.group0 = r.group1 = "XMP";
    r.group3 = std::move(group3);
    r.raw = metadata::TagValue::make_text(text);
    return r;
  };
  tags = {record(a), record(b, "Doc1")};
  // The record from the embedded document "Doc1" is left out; only the one in group "Main" counts.
  EXPECT_EQ(find_embedded_xmp("8BPS rest of a Photoshop file", &tags), (Packets{a}));
  // Met last in tag order comes first; a duplicate of a packet already found is not added.
  std::string mp4 = box("ftyp", "heic") + box("moov", box("udta", box("XMP_", a)));
  tags = {record(a), record(b)};
  // The box gives a; of the records, b is new and goes in front, while a is already there and is
  // not repeated.
  EXPECT_EQ(find_embedded_xmp(mp4, &tags), (Packets{b, a}));
  // Other files ignore the records.
  EXPECT_EQ(find_embedded_xmp("GIF89a", &tags), Packets{});
}

TEST(DecodeXmpBytes, Encodings) {
  EXPECT_EQ(decode_xmp_bytes("\xEF\xBB\xBFok"), "ok");
  // FF FE also opens little-endian UTF-16, so the longer UTF-32 mark has to be tried first;
  // otherwise the two zero bytes after it would be read as a character.
  EXPECT_EQ(decode_xmp_bytes(std::string("\xFF\xFE\0\0o\0\0\0", 8)), "o");  // UTF-32 before UTF-16
  EXPECT_EQ(decode_xmp_bytes(std::string("\0\0\xFE\xFF\0\x01\xF6\x00", 8)), "\xF0\x9F\x98\x80");
  // D83D and DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the same character as in
  // the UTF-32 line above.
  EXPECT_EQ(decode_xmp_bytes(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_FALSE(decode_xmp_bytes(std::string("\xFF\xFE\x00\xD8", 4)));  // a lone surrogate
  // Surrogate values are refused in UTF-32 as well, where they can never form a pair.
  EXPECT_FALSE(decode_xmp_bytes(std::string("\0\0\xFE\xFF\0\0\xD8\0", 8)));
  // C3 opens a two-byte UTF-8 sequence whose second byte is absent.
  EXPECT_FALSE(decode_xmp_bytes("\xC3"));
  // One byte over the limit is refused although the text itself is valid.
  EXPECT_FALSE(decode_xmp_bytes(std::string(kMaxPacketBytes + 1, 'a')));
}

}  // namespace
}  // namespace vyx::packets
