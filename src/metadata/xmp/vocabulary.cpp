/*
 * Ties the library's fields to XMP names and values through constant tables and small conversions.
 * On reading, a field key leads to its table row, the row to a namespace and name, and these to
 * the first matching node of the packet, whose text is then cleaned and shortened. On writing,
 * rating, favourite and culling flag become the fixed words of several programs' properties. The
 * culling words written here and the parser at the end must agree, or a saved flag would read back
 * as another. No mutable state is kept, so the functions can be called in any order.
 */
#include "metadata/xmp/vocabulary.hpp"

#include "t_utils/text.hpp"

namespace vyx::xmp {

// The first ten rows have an XMP property and use rule a. From "flash" on, namespace and name are
// empty, so property lookups by key find nothing and only the tag names can match. The array size
// is fixed: with a row too few the last element would be silently empty.
const std::array<TextField, 21> kTextFields{{
    {"title", ns::dc, "title", {"Title", "ObjectName", ""}, 0, true, GroupRule::a},
    {"headline", ns::photoshop, "Headline", {"Headline", "", ""}, 0, true, GroupRule::a},
    {"creator", ns::dc, "creator", {"Creator", "By-line", "Artist"}, 0, true, GroupRule::a},
    {"copyright", ns::dc, "rights", {"Rights", "CopyrightNotice", "Copyright"}, 0, true, GroupRule::a},
    {"description", ns::dc, "description", {"Description", "Caption-Abstract", "ImageDescription"}, 0, true,
     GroupRule::a},
    {"credit", ns::photoshop, "Credit", {"Credit", "", ""}, 0, false, GroupRule::a},
    {"source", ns::photoshop, "Source", {"Source", "", ""}, 0, false, GroupRule::a},
    {"usageTerms", ns::xmpRights, "UsageTerms", {"UsageTerms", "", ""}, 0, false, GroupRule::a},
    {"rightsUrl", ns::xmpRights, "WebStatement", {"WebStatement", "", ""}, 0, false, GroupRule::a},
    {"software", ns::xmp, "CreatorTool", {"CreatorTool", "Software", ""}, 0, true, GroupRule::a},
    {"flash", "", "", {"Flash", "", ""}, 1, false, GroupRule::b},
    {"whiteBalance", "", "", {"WhiteBalance", "", ""}, 1, false, GroupRule::b},
    {"exposureMode", "", "", {"ExposureMode", "", ""}, 1, false, GroupRule::b},
    {"exposureProgram", "", "", {"ExposureProgram", "", ""}, 1, false, GroupRule::b},
    {"meteringMode", "", "", {"MeteringMode", "", ""}, 1, false, GroupRule::b},
    {"focalLength35mm", "", "", {"FocalLengthIn35mmFormat", "", ""}, 1, false, GroupRule::b},
    {"timeZone", "", "", {"OffsetTimeOriginal", "", ""}, 1, false, GroupRule::b},
    {"direction", "", "", {"GPSImgDirection", "", ""}, 2, false, GroupRule::b},
    {"directionRef", "", "", {"GPSImgDirectionRef", "", ""}, 2, false, GroupRule::b},
    {"iccProfile", "", "", {"ProfileDescription", "", ""}, 255, true, GroupRule::b},
    {"colorSpace", "", "", {"ColorSpace", "", ""}, 255, true, GroupRule::b},
}};

const std::array<KeywordProperty, 4> kKeywordProperties{{
    {ns::dc, "subject", "Bag", ""},
    {ns::lr, "hierarchicalSubject", "Bag", "|"},
    {ns::digiKam, "TagsList", "Seq", "/"},
    {ns::acdsee, "categories", "", "xml"},
}};

// The URI must match exactly, including its final slash or "#". The sidecar writer takes its title
// prefixes from here, so a title field in a new namespace needs an entry in this table too.
std::string_view namespace_prefix(std::string_view uri) {
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {ns::rdf, "rdf"},       {ns::xml, "xml"},       {ns::x, "x"},
      {ns::dc, "dc"},         {ns::xmp, "xmp"},       {ns::xmpDM, "xmpDM"},
      {ns::photoshop, "photoshop"}, {ns::xmpRights, "xmpRights"}, {ns::exif, "exif"},
      {ns::lr, "lr"},         {ns::digiKam, "digiKam"}, {ns::acdsee, "acdsee"},
      {ns::darktable, "darktable"}, {ns::xmpNote, "xmpNote"}, {ns::vyx, "vyx"},
  };
  for (auto [u, p] : kPrefixes)
    if (u == uri) return p;
  return {};
}

// The result points into the constant table and stays valid for the whole run; an unknown key
// gives null.
const TextField* find_text_field(std::string_view key) {
  for (const auto& f : kTextFields)
    if (f.key == key) return &f;
  return nullptr;
}

bool group_allowed(GroupRule rule, std::string_view g) {
  if (rule == GroupRule::a) return g == "XMP" || g == "IPTC" || g == "EXIF";
  return g == "EXIF" || g == "XMP" || g == "ICC_Profile" || g == "PNG" || g == "File" || g == "QuickTime";
}

// Under rule b every group but XMP ranks 0, even one that group_allowed refuses, so the caller has
// to filter with that function first.
int group_rank(GroupRule rule, std::string_view g) {
  if (rule == GroupRule::a) return xmp_group_rank(g);
  return g == "XMP" ? 1 : 0;
}

std::string_view xmp_favorite_value(bool favorite) { return favorite ? "True" : "False"; }

// No rating and a negative one both give "0", and 7 gives "5".
std::string xmp_rating_value(std::optional<std::int64_t> rating) {
  std::int64_t r = rating.value_or(0);
  if (r < 0) r = 0;
  if (r > 5) r = 5;
  return std::to_string(r);
}

std::string_view xmp_pick_value(std::int32_t culling) {
  if (culling == kCullingPick) return "1";
  if (culling == kCullingReject) return "-1";
  return "0";
}

// Unreviewed has no value here: parse_xmp_bool_or_number reads "False" as a reject, so writing it
// would turn an unreviewed file into a rejected one.
std::optional<std::string_view> xmp_good_value(std::int32_t culling) {
  if (culling == kCullingPick) return "True";
  if (culling == kCullingReject) return "False";
  return std::nullopt;
}

// A pick also gives "0", which alone reads back as unreviewed; the pick and good values, which the
// parser looks at first, carry the difference.
std::string_view darktable_rejected_value(std::int32_t culling) { return culling == kCullingReject ? "1" : "0"; }

// An existing "2" survives only while the file is unreviewed, and it must match exactly, without
// white space.
std::string_view digikam_pick_label_value(std::int32_t culling, std::optional<std::string_view> existing) {
  if (culling == kCullingPick) return "3";
  if (culling == kCullingReject) return "1";
  return existing && *existing == "2" ? "2" : "0";
}

// These are the same four words that parse_xmp_bool_or_number accepts as a label, so a change
// belongs in both places.
bool is_culling_word(std::string_view label) {
  std::string l = utils::ascii_lower(utils::trim(label));
  return l == "pick" || l == "select" || l == "reject" || l == "rejected";
}

// The first match wins and later duplicates are ignored. The node is not owned by the list, so the
// packet's nodes must outlive the result.
const XmpNode* find_property(const Properties& properties, std::string_view n, std::string_view name) {
  for (const XmpNode* p : properties)
    if (p->ns == n && p->name == name) return p;
  return nullptr;
}

const XmpNode* lookup_xmp_property_table(const Properties& properties, std::string_view key) {
  const TextField* f = find_text_field(key);
  // Without the has_xmp test, a row such as "flash" would search for a property with an empty
  // name.
  if (!f || !f->has_xmp()) return nullptr;
  return find_property(properties, f->xmp_ns, f->xmp_name);
}

std::optional<std::string> xmp_property_text(const Properties& properties, std::string_view key) {
  const XmpNode* p = lookup_xmp_property_table(properties, key);
  if (!p) return std::nullopt;
  return limit_xmp_text(xmp_node_text(*p));
}

// Gives one line per container item, where xmp_property_text takes the text of the node as a
// whole. Blank items are dropped but the others keep their spaces: " a", "  " and "b" give " a", a
// line break and "b". A property with nothing but blank items gives an empty text, not none.
std::optional<std::string> xmp_property_value(const Properties& properties, std::string_view key) {
  const XmpNode* p = lookup_xmp_property_table(properties, key);
  if (!p) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const auto& item : xmp_container_items(*p)) {
    if (utils::trim(item).empty()) continue;
    if (!first) joined.push_back('\n');
    joined += item;
    first = false;
  }
  return limit_xmp_text(joined);
}

std::optional<std::string> exif_property_text(const Properties& properties, std::string_view name) {
  return xmp_property_by_name(properties, ns::exif, name);
}

// Unlike xmp_property_text, this returns the node's text without removing NULs or limiting its
// length.
std::optional<std::string> xmp_property_by_name(const Properties& properties, std::string_view n,
                                                std::string_view name) {
  const XmpNode* p = find_property(properties, n, name);
  if (!p) return std::nullopt;
  return xmp_node_text(*p);
}

// Counts the bytes that start a character, so a cut never falls inside one. "aéb" is 61 C3 A9 62;
// with a limit of 2 the third start is at offset 3, and the first three bytes are returned.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::string limit_xmp_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  // Cut after the NULs are gone, so that they don't use up the limit. Only the size of the view is
  // used, as the resize changes the string it points into.
  out.resize(utf8_prefix(out, kMaxXmpTextChars).size());
  return out;
}

// The sources are asked in a fixed order: pick, good, rejected, label, then the rating. A value
// that can't be read passes the question on: pick "5" with good "true" gives a pick. A readable
// "0" does decide, so pick "0" with the label "reject" stays unreviewed.
CullingDecision parse_xmp_bool_or_number(std::optional<std::string_view> pick, std::optional<std::string_view> good,
                                         std::optional<std::string_view> rejected,
                                         std::optional<std::string_view> label, bool rating_rejected) {
  if (pick) {
    auto v = utils::trim(*pick);
    if (v == "1") return {true, kCullingPick};
    if (v == "-1") return {true, kCullingReject};
    if (v == "0" || v.empty()) return {true, kCullingUnreviewed};
  }
  if (good) {
    auto v = utils::ascii_lower(utils::trim(*good));
    if (v == "true" || v == "1") return {true, kCullingPick};
    // An empty good value falls through to the next source, while an empty pick or rejected value
    // means unreviewed.
    if (v == "false" || v == "0") return {true, kCullingReject};
  }
  if (rejected) {
    auto v = utils::ascii_lower(utils::trim(*rejected));
    if (v == "true" || v == "1") return {true, kCullingReject};
    if (v == "false" || v == "0" || v.empty()) return {true, kCullingUnreviewed};
  }
  if (!label) {
    if (rating_rejected) return {true, kCullingReject};
    return {false, kCullingUnreviewed};
  }
  auto v = utils::ascii_lower(utils::trim(*label));
  // A picking label wins over a rejecting rating, which counts only after the label words have
  // been tried.
  if (v == "pick" || v == "select") return {true, kCullingPick};
  if (v == "reject") return {true, kCullingReject};
  if (v == "rejected" || rating_rejected) return {true, kCullingReject};
  return {false, kCullingReject};
}

}  // namespace vyx::xmp
