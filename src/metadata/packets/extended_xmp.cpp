// JPEG XMP: the marker walk, and Extended XMP reassembled from the chunks whose GUID the first
// standard packet naming one gives in xmpNote:HasExtendedXMP.
#include <algorithm>
#include <cstdint>

#include "metadata/packets/byte_order.hpp"
#include "metadata/packets/jpeg_segments.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/vocabulary.hpp"
#include "metadata/xmp/xml_tokenizer.hpp"

namespace vyx::packets {
namespace {

// Sorts a JPEG's APP1 payloads into standard packets and extension chunks, and joins the chunks of
// one GUID into a packet. jpeg_xmp_segments gathers views into the content, which must outlive
// them. From these, jpeg_extended_xmp decodes the standard packets in order, lets extended_guid
// search each, and takes the first well-formed GUID. The chunks carrying it are sorted by offset
// and accepted if they fill the stated length exactly.
bool is_guid(std::string_view g) {
  if (g.size() != 32) return false;
  return std::all_of(g.begin(), g.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Folds ASCII letters alone, which is enough for hex digits, so a GUID matches even if the packet
// and the chunks write it in different case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Goes by the namespace the prefix is bound to, not by the prefix itself, so the element's scope
// must be open before this is called.
bool is_has_extended(const xmp::NamespaceScopes& scopes, std::string_view qname) {
  if (xmp::xml_local_name(qname) != "HasExtendedXMP") return false;
  auto ns = scopes.resolve(xmp::xml_prefix(qname));
  return ns && *ns == xmp::ns::xmpNote;
}

// The first HasExtendedXMP value of a packet; none when it has none or does not parse.
std::optional<std::string> extended_guid(std::string_view packet) {
  xmp::XmlTokenizer tok(packet);
  xmp::NamespaceScopes scopes;
  std::optional<std::string> found;
  int in_guid_element = 0;  // depth inside a HasExtendedXMP element, 0 outside
  std::string text;
  for (;;) {
    auto e = tok.next();
    // The scan runs on to the end of the packet even after a value is found, so a later syntax
    // error discards that value too.
    if (!e) return std::nullopt;
    switch (e->kind) {
      case xmp::XmlEventKind::start:
      case xmp::XmlEventKind::empty: {
        if (!scopes.open(tok.attributes())) return std::nullopt;
        if (!found) {
          for (const auto& a : tok.attributes()) {
            // A default namespace does not apply to attributes, so one without a prefix cannot
            // match.
            if (xmp::is_namespace_declaration(a.name) || xmp::xml_prefix(a.name).empty()) continue;
            if (is_has_extended(scopes, a.name)) {
              auto v = xmp::xml_unescape(a.raw_value, a.value_begin);
              if (!v) return std::nullopt;
              found = std::move(*v);
              break;
            }
          }
        }
        // A child element raises the depth to 2, which keeps its text out of the value; its end
        // brings the depth back to 1 and gathering resumes.
        if (in_guid_element) ++in_guid_element;
        else if (!found && e->kind == xmp::XmlEventKind::start && is_has_extended(scopes, e->name)) in_guid_element = 1;
        // An empty element has no end event of its own, so its scope and depth are undone here.
        if (e->kind == xmp::XmlEventKind::empty) {
          scopes.close();
          if (in_guid_element) --in_guid_element;
        }
        break;
      }
      case xmp::XmlEventKind::end:
        scopes.close();
        if (in_guid_element && --in_guid_element == 0) found = text;
        break;
      case xmp::XmlEventKind::text:
        if (in_guid_element == 1) {
          if (!xmp::xml_unescape_append(e->content, e->begin, text)) return std::nullopt;
        }
        break;
      case xmp::XmlEventKind::cdata:
        if (in_guid_element == 1) text.append(e->content);
        break;
      case xmp::XmlEventKind::eof:
        return found;
      default:
        break;
    }
  }
}

}  // namespace

void walk_jpeg_segments(std::string_view c, const std::function<bool(unsigned char, std::string_view)>& visit) {
  if (c.size() < 2 || !c.starts_with("\xFF\xD8")) return;
  std::size_t pos = 2;
  // Several 0xFF bytes may precede a marker as fill; the inner loop skips them all.
  while (pos < c.size() && static_cast<unsigned char>(c[pos]) == 0xFF) {
    while (pos < c.size() && static_cast<unsigned char>(c[pos]) == 0xFF) ++pos;
    if (pos >= c.size()) break;
    unsigned char marker = static_cast<unsigned char>(c[pos++]);
    if (marker == 0xD9 || marker == 0xDA) break;
    // These markers stand alone; reading a length after them would take the next marker's bytes
    // for one.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (c.size() - pos < 2) break;
    // The length counts its own two bytes: a value of 2 means an empty payload, and anything less
    // would make len - 2 wrap.
    std::size_t len = u16(c, pos, true);
    if (len < 2 || len > c.size() - pos) break;
    std::string_view payload = c.substr(pos + 2, len - 2);
    pos += len;
    if (!visit(marker, payload)) break;
  }
}

JpegXmpSegments jpeg_xmp_segments(std::string_view c) {
  // The lengths 29 and 35 include the closing NUL, which is part of each signature.
  constexpr std::string_view kStandard("http://ns.adobe.com/xap/1.0/\0", 29);
  constexpr std::string_view kExtended("http://ns.adobe.com/xmp/extension/\0", 35);
  JpegXmpSegments out;
  walk_jpeg_segments(c, [&](unsigned char marker, std::string_view payload) {
    if (marker != 0xE1) return true;
    if (payload.size() >= kStandard.size() && payload.starts_with(kStandard)) {
      out.standard.push_back(payload.substr(kStandard.size()));
    } else if (payload.size() >= kExtended.size() && payload.starts_with(kExtended) &&
               payload.size() - kExtended.size() >= 40 && out.chunks.size() < kMaxExtendedChunks) {
      // A chunk kept here holds at least 40 bytes: 32 of GUID, 4 of full length and 4 of offset.
      // The reads at 32 and 36 during reassembly depend on this.
      out.chunks.push_back(payload.substr(kExtended.size()));
    }
    return true;
  });
  return out;
}

std::optional<std::string> jpeg_extended_xmp(std::string_view content) {
  return jpeg_extended_xmp(jpeg_xmp_segments(content));
}

std::optional<std::string> jpeg_extended_xmp(const JpegXmpSegments& seg) {
  if (seg.chunks.empty()) return std::nullopt;
  std::optional<std::string> guid;
  for (auto standard : seg.standard) {
    auto text = decode_xmp_bytes(standard);
    if (!text) continue;
    auto g = extended_guid(*text);
    // A packet with no usable GUID does not end the search; the next standard packet is tried.
    if (g && is_guid(*g)) {
      guid = std::move(g);
      break;
    }
  }
  if (!guid) return std::nullopt;
  std::vector<std::string_view> mine;
  for (auto ch : seg.chunks)
    if (iequals(ch.substr(0, 32), *guid)) mine.push_back(ch);
  if (mine.empty()) return std::nullopt;
  std::stable_sort(mine.begin(), mine.end(),
                   [](std::string_view a, std::string_view b) { return be32(a, 36) < be32(b, 36); });
  std::uint32_t full = be32(mine.front(), 32);
  // Tested before assembly, so the stated length bounds what the joined packet can take.
  if (full > kMaxPacketBytes) return std::nullopt;
  std::string assembled;
  for (auto ch : mine) {
    // Each offset must equal the number of bytes joined so far: after a first chunk of 60 bytes
    // the next must say 60. A gap or an overlap therefore gives no packet.
    if (be32(ch, 32) != full || be32(ch, 36) != assembled.size()) return std::nullopt;
    std::string_view data = ch.substr(40);
    // assembled is at most full at this point, so the subtraction cannot wrap, and this check
    // keeps it so for the next round.
    if (data.size() > full - assembled.size()) return std::nullopt;
    assembled.append(data);
  }
  if (assembled.size() != full) return std::nullopt;
  return assembled;
}

}  // namespace vyx::packets
