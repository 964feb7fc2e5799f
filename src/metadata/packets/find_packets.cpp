// The container walks of find_embedded_xmp. The first bytes decide the container; only the
// first matching walk runs. Lengths are checked against the file before anything is read.
#include <algorithm>
#include <cstdint>

#include "metadata/packets/byte_order.hpp"
#include "metadata/packets/jpeg_segments.hpp"
#include "metadata/packets/packets.hpp"
#include "t_utils/inflate.hpp"

namespace vyx::packets {
namespace {

using utils::inflate_limited;

// Picks a container by its leading bytes, gathers raw packets from it, decodes them to UTF-8 and,
// for 8BPS and ftyp files, adds packets from the tag records in front. The walks append through
// packet_scan_step, which applies the size and count limits, so they can offer whatever they find.
// find_embedded_xmp tests a minimum size before choosing a walk, and the walks' first reads depend
// on it. A walk that stops early keeps what it has gathered.
void walk_png(std::string_view c, std::vector<std::string>& raw) {
  constexpr std::string_view kKeyword("XML:com.adobe.xmp\0", 18);
  std::size_t pos = 8;
  // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. The check on len
  // keeps pos within the content, so this subtraction does not wrap.
  while (c.size() - pos >= 12) {
    std::size_t len = be32(c, pos);
    std::string_view type = c.substr(pos + 4, 4);
    if (len > c.size() - pos - 12) break;
    if (type == "IEND") break;
    std::string_view data = c.substr(pos + 8, len);
    // Advanced before the filters below, so that their continue moves on to the next chunk.
    pos += 12 + len;
    if (type != "iTXt" || raw.size() >= kMaxPackets) continue;
    // The keyword and its NUL fill bytes 0 to 17, byte 18 is the compression flag and byte 19 the
    // compression method. The language tag and the translated keyword follow, each ended by a NUL,
    // and then the text.
    if (data.size() < 20 || !data.starts_with(kKeyword) || data[19] != 0) continue;
    char flag = data[18];
    if (flag != 0 && flag != 1) continue;
    std::size_t lang_end = data.find('\0', 20);
    if (lang_end == std::string_view::npos) continue;
    std::size_t key_end = data.find('\0', lang_end + 1);
    if (key_end == std::string_view::npos) continue;
    std::string_view text = data.substr(key_end + 1);
    if (flag == 0) {
      packet_scan_step(raw, text);
    } else if (auto inflated = inflate_limited(text, kMaxPacketBytes + 1); inflated && inflated->size() <= kMaxPacketBytes) {
      packet_scan_step(raw, *inflated);
    }
  }
}

void walk_jpeg(std::string_view c, std::vector<std::string>& raw) {
  JpegXmpSegments seg = jpeg_xmp_segments(c);
  for (auto standard : seg.standard) packet_scan_step(raw, standard);
  // The segments are passed on, so the markers are walked once for both kinds of packet.
  if (auto ext = jpeg_extended_xmp(seg)) packet_scan_step(raw, *ext);
}

void walk_tiff(std::string_view c, std::vector<std::string>& raw) {
  bool big = c[0] == 'M';
  std::uint16_t magic = u16(c, 2, big);
  if (magic != 42 && magic != 0x4F52 && magic != 0x5352) return;
  std::size_t ifd = u32(c, 4, big);
  // Just the first directory is read; the link to a following one is not followed.
  if (ifd > c.size() || c.size() - ifd < 2) return;
  std::size_t count = u16(c, ifd, big);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow a two-byte count: with the directory at 8, entry 1 starts at 8 +
    // 2 + 12 = 22.
    std::size_t e = ifd + 2 + i * 12;
    if (e > c.size() || c.size() - e < 12) break;
    std::uint16_t tag = u16(c, e, big), type = u16(c, e + 2, big);
    std::size_t n = u32(c, e + 4, big);
    if (tag != 700 || (type != 1 && type != 7) || n > kMaxPacketBytes) continue;
    // A value of up to four bytes sits in the entry itself, while a longer one is replaced there
    // by its offset. Types 1 and 7 have one-byte elements, so n is also the size in bytes.
    std::size_t at = n >= 5 ? u32(c, e + 8, big) : e + 8;
    if (at > c.size() || c.size() - at < n) continue;
    packet_scan_step(raw, c.substr(at, n));
  }
}

void walk_webp(std::string_view c, std::vector<std::string>& raw) {
  // The RIFF size leaves out the four-byte tag and the size field itself, hence the 8. A file
  // shorter than it states yields no packets.
  std::size_t riff_end = std::size_t(le32(c, 4)) + 8;
  if (riff_end > c.size()) return;
  std::size_t pos = 12;
  while (riff_end - pos >= 8) {
    std::string_view type = c.substr(pos, 4);
    std::size_t size = le32(c, pos + 4);
    if (size > riff_end - pos - 8) break;
    if (type == "XMP ") packet_scan_step(raw, c.substr(pos + 8, size));
    // Chunks are padded to an even size: one of 5 bytes advances pos by 8 + 5 + 1 = 14. The
    // padding can carry pos one byte past riff_end, where the loop's subtraction would wrap, so
    // the next line stops first.
    pos += 8 + size + (size & 1);
    if (pos > riff_end) break;
  }
}

// Goes by the type of the first box, at bytes 4 to 7, so files that do not open with ftyp are
// walked too.
bool is_bmff(std::string_view c) {
  if (c.size() < 8) return false;
  std::string_view t = c.substr(4, 4);
  return t == "ftyp" || t == "free" || t == "jP  " || t == "mdat" || t == "moov" || t == "skip" || t == "wide";
}

}  // namespace

// Once the list is full, later packets are dropped silently and the earlier ones stay.
void packet_scan_step(std::vector<std::string>& packets, std::string_view packet) {
  if (packet.size() <= kMaxPacketBytes && packets.size() < kMaxPackets) packets.emplace_back(packet);
}

void scan_packets(std::string_view range, int depth, std::vector<std::string>& packets) {
  // Bounds the recursion, since boxes can nest far more deeply than any real file needs.
  if (depth > kMaxBoxDepth) return;
  constexpr std::string_view kXmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
  std::size_t pos = 0;
  while (range.size() - pos >= 8) {
    std::uint64_t size = be32(range, pos);
    std::string_view type = range.substr(pos + 4, 4);
    std::size_t header = 8;
    // Size 1 means that a 64-bit size follows the type, making the header 16 bytes; size 0 means
    // that the box runs to the end of the range.
    if (size == 1) {
      if (range.size() - pos < 16) break;
      size = (std::uint64_t(be32(range, pos + 8)) << 32) | be32(range, pos + 12);
      header = 16;
    } else if (size == 0) {
      size = range.size() - pos;
    }
    // The lower bound makes each box advance pos by at least 8, so the loop ends. The upper bound
    // keeps pos within range, so the subtraction above does not wrap and the casts to size_t lose
    // nothing.
    if (size < header || size > range.size() - pos) break;
    std::string_view payload = range.substr(pos + header, static_cast<std::size_t>(size) - header);
    if (type == "XMP_" || type == "xml ") {
      packet_scan_step(packets, payload);
    } else if (type == "uuid") {
      if (payload.size() >= 16 && payload.starts_with(kXmpUuid)) packet_scan_step(packets, payload.substr(16));
    } else if (type == "moov" || type == "udta") {
      scan_packets(payload, depth + 1, packets);
    }
    pos += static_cast<std::size_t>(size);
  }
}

std::vector<std::string> find_embedded_xmp(std::string_view c, const metadata::TagRecords* tags) {
  std::vector<std::string> raw;
  if (c.size() >= 8 && c.starts_with("\x89PNG\r\n\x1A\n")) walk_png(c, raw);
  else if (c.size() >= 2 && c.starts_with("\xFF\xD8")) walk_jpeg(c, raw);
  else if (c.size() >= 8 && (c.starts_with("II") || c.starts_with("MM"))) walk_tiff(c, raw);
  else if (c.size() >= 12 && c.starts_with("RIFF") && c.substr(8, 4) == "WEBP") walk_webp(c, raw);
  else if (is_bmff(c)) scan_packets(c, 0, raw);

  std::vector<std::string> out;
  for (const auto& r : raw)
    if (auto text = decode_xmp_bytes(r)) out.push_back(std::move(*text));

  // No walk above handles 8BPS, so for such files the tag records are the sole source. An ftyp
  // file may supply the same packet both ways, hence the comparison of decoded texts below.
  bool from_reader = c.starts_with("8BPS") || (c.size() >= 8 && c.substr(4, 4) == "ftyp");
  if (from_reader && tags) {
    for (const auto& t : *tags) {
      if (t.name != "XMP" || t.group1 != "XMP" || t.group3 != "Main") continue;
      if (t.raw.kind != metadata::TagValue::Kind::text && t.raw.kind != metadata::TagValue::Kind::bytes) continue;
      auto text = decode_xmp_bytes(t.raw.text);
      if (!text || out.size() >= kMaxPackets) continue;
      if (std::find(out.begin(), out.end(), *text) != out.end()) continue;
      out.insert(out.begin(), std::move(*text));
    }
  }
  return out;
}

}  // namespace vyx::packets
