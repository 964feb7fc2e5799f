// The bounded XMP parser and its immutable node tree. Every XMP packet the program reads (a
// sidecar, a packet inside a media file, the packet the writer just made) goes through
// `parse_xmp`, which refuses input that is too large, too deep, too wide or too costly to
// expand, and any document type declaration. The queries read Descriptions, texts and list
// items; the tree is never edited (the sidecar editor works on the text).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "metadata/tag_record.hpp"

namespace vyx::xmp {

inline constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// Limits, exact.
inline constexpr std::size_t kMaxXmpBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxXmpDepth = 64;
inline constexpr std::size_t kMaxXmpNodes = 100'000;
inline constexpr std::size_t kMaxXmpExpandedText = 32 * 1024 * 1024;

// An element, an attribute (namespace, name and value as text only) or the document (empty
// namespace and name, the root element as its one child).
struct XmpNode {
  std::string ns;    // namespace URI; empty when the name has none
  std::string name;  // local name
  std::string text;  // character data and CDATA directly inside, entities resolved; an attribute's value
  std::vector<XmpNode> attributes;  // namespace declarations excluded
  std::vector<XmpNode> children;
  std::optional<std::string> lang;  // this element's own xml:lang

  bool is(std::string_view n, std::string_view local) const { return ns == n && name == local; }
  bool is_rdf(std::string_view local) const { return is(kRdfNs, local); }
};

Result<XmpNode> parse_xmp(std::string_view text);

// Appends the properties of the unnamed rdf:Description elements under `node`: each
// Description's attribute nodes, then its child elements.
void find_rdf_description(const XmpNode& node, std::vector<const XmpNode*>& properties);
std::vector<const XmpNode*> rdf_properties(const XmpNode& document);

// A property's one text: the x-default (else first) item of an rdf:Alt, else its own text,
// trimmed.
std::string xmp_node_text(const XmpNode& property);
// The items of the first Seq/Bag/Alt child ("[lang] " before items of another language), else
// the rdf:resource attribute, else the node's text.
std::vector<std::string> xmp_container_items(const XmpNode& property);
// The untrimmed texts of the rdf:li items of every Bag and Seq child.
std::vector<std::string_view> iter_rdf_seq_items(const XmpNode& property);

// Tag groups: whether a tag is in the "XMP" group, and the group's position in
// "XMP", "IPTC", "EXIF" (3 for any other).
bool is_xmp_group(const metadata::TagRecord& tag);
int xmp_group_rank(const metadata::TagRecord& tag);
int xmp_group_rank(std::string_view group0);

}  // namespace vyx::xmp
