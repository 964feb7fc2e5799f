// The sidecar editor: the new text of an XMP sidecar from its current text and the library's
// values for one file. It never rebuilds the packet from a tree: it records the byte span of
// every element and computes a list of edits, so that everything it does not own (other
// schemas, other Descriptions, comments, the xpacket wrapper, white space, foreign attributes,
// other languages) stays byte for byte. What it owns is removed from the unnamed Descriptions
// and written again into one new Description at the end of rdf:RDF; title-like text
// properties in element form are edited where they stand. Structures it cannot edit safely make
// it refuse, and the caller then leaves the file alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::xmp {

// A property the editor writes: namespace URI, the prefix it is written with, local name.
struct XmpProperty {
  std::string_view ns;
  std::string_view prefix;
  std::string_view name;
};

// A title field to write with its library value.
struct TitleWrite {
  XmpProperty property;
  std::string value;
};

struct MergeInputs {
  std::string_view packet;
  std::int64_t rating = 0;
  std::int32_t culling = 0;  // 0 unreviewed, 1 pick, 2 reject
  bool favorite = false;
  std::vector<std::string> subjects;  // leaf names, case-insensitive duplicates already removed
  std::vector<std::string> paths;     // valid tag paths, levels joined by "|"
  std::string comments;
  std::vector<TitleWrite> titles;  // in the order title, headline, creator, copyright
};

// Replace [start, end) by `text`; an insertion has start == end, a removal an empty text.
struct XmpEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  bool operator==(const XmpEdit&) const = default;
};

struct MergeOutput {
  std::string text;
  std::vector<XmpEdit> edits;  // sorted, as applied to the input
};

// Refusal texts.
inline constexpr std::string_view kUnboundNamespace = "Unbound XML namespace";
inline constexpr std::string_view kUnexpectedClosingTag = "Unexpected closing tag";
inline constexpr std::string_view kPacketReadOnly = "XMP packet is marked read-only";
inline constexpr std::string_view kExpectedOneRdf = "Expected one RDF metadata container";
inline constexpr std::string_view kNamedSubjects =
    "Named RDF subjects require manual resolution; original sidecar retained";
inline constexpr std::string_view kMultipleEditable = "Multiple editable XMP properties require manual resolution";
inline constexpr std::string_view kUnsupportedStructure =
    "Unsupported editable XMP structure; original sidecar retained";
inline constexpr std::string_view kInvalidRdfName = "Invalid RDF name";
inline constexpr std::string_view kOverlappingEdits = "Overlapping XMP properties";

Result<MergeOutput> merge_xmp_sidecar(const MergeInputs& in);

// The element text of a text property, on one line: a language alternative with one
// x-default item (dc:description, dc:title, dc:rights), a sequence with one item per
// non-blank trimmed line (dc:creator), else the escaped text.
std::string write_xmp_alt_or_seq(const XmpProperty& property, std::string_view value);
// "<rdf:li>{}</rdf:li>" with the value escaped.
std::string write_rdf_li(std::string_view value);

// The packet a new sidecar starts from: x:xmpmeta holding an empty rdf:RDF.
std::string empty_xmp_packet();

}  // namespace vyx::xmp
