// The XMP vocabulary the program reads and writes: namespaces, the 21-row text-field table
// (also the rows of the metadata details panel), the library fields as XMP values, the keyword
// property table, the culling words, and the small readers over a packet's property list.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/xmp/xmp_node.hpp"

namespace vyx::xmp {

namespace ns {
inline constexpr std::string_view rdf = kRdfNs;
inline constexpr std::string_view xml = kXmlNs;
inline constexpr std::string_view x = "adobe:ns:meta/";
inline constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view xmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view xmpDM = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
inline constexpr std::string_view photoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr std::string_view xmpRights = "http://ns.adobe.com/xap/1.0/rights/";
inline constexpr std::string_view exif = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view lr = "http://ns.adobe.com/lightroom/1.0/";
inline constexpr std::string_view digiKam = "http://www.digikam.org/ns/1.0/";
inline constexpr std::string_view acdsee = "http://ns.acdsee.com/iptc/1.0/";
inline constexpr std::string_view darktable = "http://darktable.sf.net/";
inline constexpr std::string_view xmpNote = "http://ns.adobe.com/xmp/note/";
// The program's own namespace. It is written into users' sidecars: never change it.
inline constexpr std::string_view vyx = "http://vorenta.com/vorenta/vyx/ns/1.0/";
}  // namespace ns

// The prefix the program writes for a namespace URI; empty for one it does not know.
std::string_view namespace_prefix(std::string_view uri);

enum class GroupRule : char { a = 'A', b = 'B' };

struct TextField {
  std::string_view key;
  std::string_view xmp_ns;    // empty when the row has no XMP property
  std::string_view xmp_name;
  std::array<std::string_view, 3> tag_names;  // unused places are empty
  std::uint8_t section;  // 0 source, 1 capture, 2 location, 255 none
  bool view;             // used by the embedded metadata view
  GroupRule rule;

  bool has_xmp() const { return !xmp_name.empty(); }
  bool matches_tag(std::string_view tag_name) const {
    for (auto n : tag_names)
      if (!n.empty() && n == tag_name) return true;
    return false;
  }
};

inline constexpr std::uint8_t kSectionSource = 0, kSectionCapture = 1, kSectionLocation = 2,
                              kSectionNone = 255;

extern const std::array<TextField, 21> kTextFields;
const TextField* find_text_field(std::string_view key);
// Whether a tag group takes part under a rule, and its rank there (lower wins).
bool group_allowed(GroupRule rule, std::string_view group0);
int group_rank(GroupRule rule, std::string_view group0);

// The text-field keys of the four title fields the library stores and writes back, in the order
// of their columns (db::kXmpTitleColumns, with their dirty bits).
inline constexpr std::array<std::string_view, 4> kTitleFieldKeys{"title", "headline", "creator", "copyright"};

// Library values as XMP texts.
inline constexpr std::int32_t kCullingUnreviewed = 0, kCullingPick = 1, kCullingReject = 2;
std::string_view xmp_favorite_value(bool favorite);          // "True" / "False"
std::string xmp_rating_value(std::optional<std::int64_t> rating);  // clamped to 0..5
std::string_view xmp_pick_value(std::int32_t culling);       // "1" / "-1" / "0"
std::optional<std::string_view> xmp_good_value(std::int32_t culling);  // "True" / "False" / none
std::string_view darktable_rejected_value(std::int32_t culling);       // "1" / "0"
// digiKam's pick label; for unreviewed "2" when the packet had "2", else "0".
std::string_view digikam_pick_label_value(std::int32_t culling, std::optional<std::string_view> existing);

// Keyword properties, in the order the writer walks them.
struct KeywordProperty {
  std::string_view ns;
  std::string_view name;
  std::string_view container;  // "Bag", "Seq" or empty (a text value)
  std::string_view separator;  // empty for leaf names; "|" "/"; "xml" for ACDSee categories
};
extern const std::array<KeywordProperty, 4> kKeywordProperties;

// "pick", "select", "reject", "rejected", compared trimmed and lower-cased.
bool is_culling_word(std::string_view label);

using Properties = std::vector<const XmpNode*>;

const XmpNode* lookup_xmp_property_table(const Properties& properties, std::string_view key);
std::optional<std::string> xmp_property_text(const Properties& properties, std::string_view key);
std::optional<std::string> xmp_property_value(const Properties& properties, std::string_view key);
std::optional<std::string> exif_property_text(const Properties& properties, std::string_view name);
std::optional<std::string> xmp_property_by_name(const Properties& properties, std::string_view ns,
                                                std::string_view name);
const XmpNode* find_property(const Properties& properties, std::string_view ns, std::string_view name);

// NUL characters removed, cut after 32,768 characters.
inline constexpr std::size_t kMaxXmpTextChars = 32'768;
std::string limit_xmp_text(std::string_view text);
// The first `max_chars` characters of UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

struct CullingDecision {
  bool decided = false;
  std::int32_t flag = kCullingUnreviewed;
};
CullingDecision parse_xmp_bool_or_number(std::optional<std::string_view> pick, std::optional<std::string_view> good,
                                         std::optional<std::string_view> rejected,
                                         std::optional<std::string_view> label, bool rating_rejected);

}  // namespace vyx::xmp
