/*
 * Builds tag records and single values straight from bytes: XMP properties from a packet, and the
 * ICC description, JPEG precision and PNG bit depth from fixed binary layouts. The functions are
 * independent and share no state. Input that is malformed or of another format yields nothing
 * instead of an error, and offsets read from the ICC profile are checked against its size before
 * use.
 */
#include "metadata/embedded/format_records.hpp"

#include <cstdint>

#include "metadata/packets/byte_order.hpp"
#include "metadata/packets/jpeg_segments.hpp"
#include "metadata/xmp/utf8.hpp"
#include "metadata/xmp/vocabulary.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

// The prefix a packet declares for a namespace it uses, for namespaces we have no prefix for.
std::string declared_prefix(std::string_view packet, std::string_view uri) {
  // Searches the raw text for the quoted URI after an equals sign, then walks back to whitespace
  // to get the attribute name. With xmlns:foo="U" and the URI U, the result is "foo".
  for (char q : {'"', '\''}) {
    std::string needle = std::string("=") + q + std::string(uri) + q;
    std::size_t at = packet.find(needle);
    while (at != std::string_view::npos) {
      std::size_t b = at;
      while (b > 0 && packet[b - 1] != ' ' && packet[b - 1] != '\t' && packet[b - 1] != '\n' && packet[b - 1] != '\r')
        --b;
      std::string_view attr = packet.substr(b, at - b);
      if (attr.starts_with("xmlns:")) return std::string(attr.substr(6));
      // The URI was the value of some other attribute, so the search goes on behind it.
      at = packet.find(needle, at + 1);
    }
  }
  return "unknown";
}

std::string_view known_prefix(std::string_view uri) {
  static constexpr std::pair<std::string_view, std::string_view> kMore[] = {
      {"http://ns.adobe.com/tiff/1.0/", "tiff"},
      {"http://cipa.jp/exif/1.0/", "exifEX"},
      {"http://ns.adobe.com/exif/1.0/aux/", "aux"},
      {"http://ns.adobe.com/camera-raw-settings/1.0/", "crs"},
      {"http://ns.adobe.com/xap/1.0/mm/", "xmpMM"},
      {"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "iptcCore"},
      {"http://iptc.org/std/Iptc4xmpExt/2008-02-29/", "iptcExt"},
      {"http://ns.microsoft.com/photo/1.0/", "microsoft"},
      {"http://ns.google.com/photos/1.0/camera/", "GCamera"},
      {"http://ns.google.com/photos/1.0/container/", "Container"},
  };
  // The shared vocabulary is asked first; this table only adds to it. An empty result tells the
  // caller to look for the packet's own prefix.
  if (auto p = xmp::namespace_prefix(uri); !p.empty()) return p;
  for (auto [u, p] : kMore)
    if (u == uri) return p;
  return {};
}

bool has_element_children(const xmp::XmpNode& n) { return !n.children.empty(); }

}  // namespace

void append_xmp_records(std::string_view packet, TagRecords& out) {
  auto doc = xmp::parse_xmp(packet);
  if (!doc) return;
  for (const xmp::XmpNode* p : xmp::rdf_properties(*doc)) {
    if (p->ns == xmp::kRdfNs || p->ns.empty() || p->name.empty()) continue;
    // This property only links a JPEG's main packet to its extended part and describes nothing
    // about the picture.
    if (p->ns == xmp::ns::xmpNote && p->name == "HasExtendedXMP") continue;
    TagRecord r;
    r.group0 = "XMP";
    std::string_view prefix = known_prefix(p->ns);
    r.group1 = "XMP-" + (prefix.empty() ? declared_prefix(packet, p->ns) : std::string(prefix));
    r.name = p->name;
    // Only an ASCII lower-case first letter changes: "title" becomes "Title".
    if (r.name[0] >= 'a' && r.name[0] <= 'z') r.name[0] = static_cast<char>(r.name[0] - 'a' + 'A');
    const xmp::XmpNode* container = nullptr;
    for (const auto& c : p->children)
      if (c.is_rdf("Bag") || c.is_rdf("Seq") || c.is_rdf("Alt")) container = &c;
    if (container && !container->is_rdf("Alt")) {
      std::vector<TagValue> items;
      std::string printed;
      for (const auto& li : container->children) {
        // Items with child elements are structures without a single text, so they are left out
        // while their plain siblings stay.
        if (!li.is_rdf("li") || has_element_children(li)) continue;
        if (!printed.empty()) printed += ", ";
        printed += li.text;
        items.push_back(TagValue::make_text(li.text));
      }
      r.raw = TagValue::make_list(std::move(items));
      r.printed = std::move(printed);
    } else if (container || !has_element_children(*p)) {
      // With a container, which can only be an Alt here, the helper picks the language text from
      // the property node; otherwise the property's own text is the value.
      std::string text = container ? xmp::xmp_node_text(*p) : p->text;
      r.raw = TagValue::make_text(text);
      r.printed = std::move(text);
    } else {
      continue;  // a structure: its fields are not single tags here
    }
    out.push_back(std::move(r));
  }
}

std::optional<std::string> icc_profile_description(std::string_view icc) {
  // An ICC profile has a 128-byte header, then a four-byte tag count, then 12-byte entries of
  // signature, offset and size. The loop also stops at the end of the data, so an inflated count
  // does no harm.
  if (icc.size() < 132) return std::nullopt;
  std::size_t count = packets::be32(icc, 128);
  for (std::size_t i = 0; i < count && 132 + i * 12 + 12 <= icc.size(); ++i) {
    std::size_t e = 132 + i * 12;
    if (icc.substr(e, 4) != "desc") continue;
    std::size_t off = packets::be32(icc, e + 4), size = packets::be32(icc, e + 8);
    // Subtracting from the total avoids the overflow that off + size could have. The minimum of 12
    // covers the type, the reserved bytes and the length field at 8.
    if (off > icc.size() || size > icc.size() - off || size < 12) return std::nullopt;
    std::string_view tag = icc.substr(off, size);
    if (tag.starts_with("desc")) {
      std::size_t n = packets::be32(tag, 8);
      if (n > tag.size() - 12) return std::nullopt;
      std::string_view text = tag.substr(12, n);
      while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      return utils::utf8_lossy(text);
    }
    if (tag.starts_with("mluc")) {
      // 28 bytes hold the 16-byte header and one record: language and country at 16, text length
      // at 20, text offset at 24. Only the first record is read, whatever its language; its offset
      // counts from the start of the tag.
      if (tag.size() < 28) return std::nullopt;
      std::size_t records = packets::be32(tag, 8), rec_size = packets::be32(tag, 12);
      if (records == 0 || rec_size < 12) return std::nullopt;
      std::size_t len = packets::be32(tag, 16 + 4), at = packets::be32(tag, 16 + 8);
      if (at > tag.size() || len > tag.size() - at) return std::nullopt;
      std::u16string units;
      // The length is in bytes, two per UTF-16 unit, so an odd last byte is ignored.
      for (std::size_t k = 0; k + 1 < len; k += 2) {
        auto u = static_cast<char16_t>(packets::read_uint(tag, at + k, 2, true));
        if (u == 0) break;
        units.push_back(u);
      }
      return xmp::utf16_to_utf8(units);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> jpeg_sample_precision(std::string_view c) {
  std::optional<int> precision;
  packets::walk_jpeg_segments(c, [&](unsigned char m, std::string_view payload) {
    // Start-of-frame markers run from C0 to CF, except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditions).
    bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (!sof) return true;
    if (!payload.empty()) precision = static_cast<unsigned char>(payload[0]);
    // Returning false ends the walk at the first frame header, even if its payload is empty and
    // gives no precision.
    return false;
  });
  return precision;
}

std::optional<int> png_bit_depth(std::string_view c) {
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4. Width and height fill bytes 16 to 23, so the depth is byte 24.
  if (c.size() < 33 || !c.starts_with("\x89PNG\r\n\x1A\n") || c.substr(12, 4) != "IHDR") return std::nullopt;
  return static_cast<unsigned char>(c[24]);
}

}  // namespace vyx::metadata
