// file_metadata_view: the tag records and the file's own XMP packets folded into the view.
// Tag rank on the general group: XMP, then IPTC, then EXIF, then the rest; packets override
// what the tags gave for the fields they carry.
#include <charconv>
#include <cmath>

#include "metadata/embedded/details_rows.hpp"
#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/keywords/keywords.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/fields.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

using xmp::xmp_group_rank;

// The trimmed text of a text value that is not blank and holds no NUL.
std::optional<std::string_view> usable(const TagRecord& t) {
  // The returned view points into the record's own text, so it must not outlive the tags. Callers
  // that keep a value copy it into a string.
  if (t.raw.kind != TagValue::Kind::text) return std::nullopt;
  std::string_view v = utils::trim(t.raw.text);
  if (v.empty() || v.find('\0') != std::string_view::npos) return std::nullopt;
  return v;
}

// The lowest rank wins, and the strict comparison keeps the first record among equals. Blank
// values are passed over before ranks are compared, so an empty XMP field does not hide a filled
// EXIF one.
std::optional<std::string> best_value(const TagRecords& tags, std::string_view name) {
  std::optional<std::string_view> best;
  int best_rank = 0;
  for (const auto& t : tags) {
    if (t.name != name) continue;
    auto v = usable(t);
    if (!v) continue;
    int rank = xmp_group_rank(t.group0);
    if (!best || rank < best_rank) {
      best = v;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

// The order of the names outweighs the rank of the groups: an EXIF record under the first name
// beats an XMP record under the second.
std::optional<std::string> first_best(const TagRecords& tags, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (auto v = best_value(tags, n)) return v;
  return std::nullopt;
}

// The whole trimmed text must be a number, so "12.5 m" gives none. The plus sign is cut by hand
// because from_chars does not accept one. Texts such as "inf" and "nan" do parse, so callers must
// test for finite values.
std::optional<double> parse_decimal(std::string_view s) {
  s = utils::trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A list must be exactly degrees, minutes and seconds: 48, 30, 36 becomes 48 + 30/60 + 36/3600 =
// 48.51. A value that is neither a list nor bytes is read as one decimal number, and one bad part
// rejects the whole coordinate.
std::optional<double> coordinate(const TagValue& v) {
  if (v.kind == TagValue::Kind::list) {
    if (v.list.size() != 3) return std::nullopt;
    auto d = parse_decimal(v.list[0].text), m = parse_decimal(v.list[1].text), s = parse_decimal(v.list[2].text);
    if (!d || !m || !s) return std::nullopt;
    return *d + *m / 60 + *s / 3600;
  }
  if (v.kind == TagValue::Kind::bytes) return std::nullopt;
  return parse_decimal(v.text);
}

// The first record with this name and group decides. If its text is not usable the answer is none,
// even when a later record would have one.
std::optional<std::string_view> ref_in(const TagRecords& tags, std::string_view name, const std::string& group1) {
  for (const auto& t : tags)
    if (t.name == name && t.group1 == group1) return usable(t);
  return std::nullopt;
}

// Latitude and longitude must come from the same family-1 group, so that two positions stored in
// one file are never mixed. The first pair that parses and lies in range is taken, and both fields
// are set together or not at all.
void position(const TagRecords& tags, EmbeddedMetadataView& view) {
  for (const auto& lat : tags) {
    if (lat.name != "GPSLatitude") continue;
    const TagRecord* lon = nullptr;
    for (const auto& t : tags)
      if (t.name == "GPSLongitude" && t.group1 == lat.group1) {
        lon = &t;
        break;
      }
    if (!lon) continue;
    auto la = coordinate(lat.raw), lo = coordinate(lon->raw);
    if (!la || !lo) continue;
    auto negative = [](std::optional<std::string_view> r) {
      return r && (*r == "S" || *r == "W" || *r == "South" || *r == "West");
    };
    // The sign is forced rather than flipped: -33.9 with the reference "S" stays -33.9, and 33.9
    // becomes -33.9.
    if (negative(ref_in(tags, "GPSLatitudeRef", lat.group1))) *la = -std::fabs(*la);
    if (negative(ref_in(tags, "GPSLongitudeRef", lat.group1))) *lo = -std::fabs(*lo);
    // The finite test is needed beside the ranges because a NaN compares false with both limits
    // and would pass them.
    if (!std::isfinite(*la) || !std::isfinite(*lo) || std::fabs(*la) > 90 || std::fabs(*lo) > 180) continue;
    view.latitude = *la;
    view.longitude = *lo;
    return;
  }
}

// Whole numbers only: "4" and "+4" parse, while "4.0", "4 stars" and values too large for 32 bits
// give none.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  s = utils::trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The best-ranked usable rating wins, the first one on a tie. Values outside -1 to 5 are skipped,
// not clamped, so a broken XMP rating leaves room for a good EXIF one.
void rating(const TagRecords& tags, EmbeddedMetadataView& view) {
  std::optional<std::int32_t> best;
  int best_rank = 0;
  for (const auto& t : tags) {
    if (t.name != "Rating" || (t.group0 != "XMP" && t.group0 != "EXIF" && t.group0 != "MakerNotes")) continue;
    if (t.raw.kind == TagValue::Kind::list || t.raw.is_bytes()) continue;
    auto v = parse_i32(t.raw.text);
    if (!v || *v < -1 || *v > 5) continue;
    // A maker-note value of 0 or below is not taken as a rating, so alone it leaves the view
    // without one instead of with 0.
    if (t.group0 == "MakerNotes" && *v <= 0) continue;
    int rank = xmp_group_rank(t.group0);
    if (!best || rank < best_rank) {
      best = v;
      best_rank = rank;
    }
  }
  if (!best) return;
  // -1 is the reject mark, not a number of stars: the view gets rating 0 and the reject flag.
  view.rating = *best == -1 ? 0 : *best;
  if (*best == -1) view.culling = xmp::kCullingReject;
}

// Creates the list on first use, so a field that no source touched stays absent, which differs
// from a present but empty list.
std::vector<std::string>& list(std::optional<std::vector<std::string>>& l) {
  if (!l) l.emplace();
  return *l;
}

// Called only when the file's bytes gave no XMP packet. Each known tag is mapped to the namespace
// and property it stands for, and the lookup's answer tells how its texts are to be read. Other
// XMP tags are passed over.
void keywords_from_tags(const TagRecords& tags, EmbeddedMetadataView& view) {
  for (const auto& t : tags) {
    if (t.group0 != "XMP") continue;
    auto group_is = [&](std::string_view prefix) {
      // The 4 is the length of "XMP-". The sizes are compared first so that the rest must match as
      // a whole, in any letter case.
      return t.group1.size() == 4 + prefix.size() && t.group1.starts_with("XMP-") &&
             utils::ascii_iequals(std::string_view(t.group1).substr(4), prefix);
    };
    std::optional<keywords::KeywordSource> source;
    if (t.name == "Subject" && group_is("dc")) source = keywords::keyword_index_lookup(xmp::ns::dc, "subject");
    else if (t.name == "HierarchicalSubject" && group_is("lr"))
      source = keywords::keyword_index_lookup(xmp::ns::lr, "hierarchicalSubject");
    else if (t.name == "TagsList" && group_is("digiKam"))
      source = keywords::keyword_index_lookup(xmp::ns::digiKam, "TagsList");
    else if (t.name == "Categories" && group_is("acdsee"))
      source = keywords::keyword_index_lookup(xmp::ns::acdsee, "categories");
    if (!source) continue;
    std::vector<std::string> texts;
    keywords::keyword_tree_walk(t.raw, texts);
    std::vector<std::string> acdsee;
    // These are views into texts or acdsee, so both vectors must stay alive and unchanged until
    // the paths are collected.
    std::vector<std::string_view> items;
    // The texts of this source are not keywords yet: each is parsed into category paths first, and
    // a text that does not parse adds nothing.
    if (source->row == 3) {
      for (const auto& x : texts)
        if (auto paths = keywords::parse_acdsee_categories(x)) acdsee.insert(acdsee.end(), paths->begin(), paths->end());
      items.assign(acdsee.begin(), acdsee.end());
    } else {
      items.assign(texts.begin(), texts.end());
    }
    // The lists are moved out of the view and back again, so what earlier tags gave is carried
    // through each source. Both must be put back, since the view's own are left moved-from in
    // between.
    keywords::KeywordLists lists{std::move(view.keywords), std::move(view.hierarchical_keywords)};
    keywords::collect_keyword_paths(lists, *source, items);
    view.keywords = std::move(lists.keywords);
    view.hierarchical_keywords = std::move(lists.paths);
  }
}

// The Windows XP fields: text, UTF-16LE bytes, or a list of byte values.
std::optional<std::string> xp_text(const TagValue& v) {
  // Stops at the first zero unit and puts the bytes FF FE in front, the mark by which the decoder
  // knows little-endian UTF-16. An odd number of bytes cannot be whole units and gives none.
  auto from_utf16le = [](const std::string& b) -> std::optional<std::string> {
    if (b.size() % 2) return std::nullopt;
    std::string units;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      // Pairs are tested at even offsets only. In 41 00 00 01 the two middle zeros belong to
      // different units, 0x0041 and 0x0100, and do not end the text.
      if (b[i] == 0 && b[i + 1] == 0) break;
      units.push_back(b[i]);
      units.push_back(b[i + 1]);
    }
    return packets::decode_xmp_bytes("\xFF\xFE" + units);
  };
  if (v.kind == TagValue::Kind::text) {
    std::string s = v.text;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
  if (v.kind == TagValue::Kind::bytes) return from_utf16le(v.text);
  // Each item is one byte written as a number: 72, 0, 105, 0 gives "Hi". An item outside 0 to 255
  // rejects the whole value, since leaving it out would shift all units after it.
  if (v.kind == TagValue::Kind::list) {
    std::string bytes;
    for (const auto& item : v.list) {
      auto n = parse_i32(item.text);
      if (!n || *n < 0 || *n > 255) return std::nullopt;
      bytes.push_back(static_cast<char>(*n));
    }
    return from_utf16le(bytes);
  }
  return std::nullopt;
}

// Gives a depth only when all samples in all matching records agree: "8 8 8" gives 8, "8 8 16"
// gives none, and so does an EXIF 16 beside a PNG 8. Any part that is not a whole number from 1 to
// 64 also gives none for the file.
std::optional<std::uint16_t> bit_depth(const TagRecords& tags) {
  std::optional<int> common;
  bool any = false;
  for (const auto& t : tags) {
    if (t.name != "BitsPerSample" && t.name != "BitDepth") continue;
    if (t.group0 != "EXIF" && t.group0 != "PNG" && t.group0 != "File") continue;
    std::string text;
    if (t.raw.kind == TagValue::Kind::list) {
      for (const auto& i : t.raw.list) text += i.text + " ";
    } else if (!t.raw.is_bytes()) {
      text = t.raw.text;
    }
    std::size_t i = 0;
    // The end counts as a separator: the last part sets i to size + 1, which ends the loop. Empty
    // text makes one pass with an empty part and adds nothing.
    while (i <= text.size()) {
      std::size_t j = text.find_first_of(" \t\n\r;,", i);
      if (j == std::string::npos) j = text.size();
      std::string_view part(text.data() + i, j - i);
      i = j + 1;
      if (part.empty()) continue;
      if (part[0] == '+') part.remove_prefix(1);
      int v = 0;
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      if (part.empty() || part[0] == '-' || ec != std::errc() || p != part.data() + part.size() || v < 1 || v > 64)
        return std::nullopt;
      if (common && *common != v) return std::nullopt;
      common = v;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return static_cast<std::uint16_t>(*common);
}

// Only a name the reader really looked up is of use, so placeholders are skipped.
std::optional<std::string> lens_id(const TagRecords& tags) {
  for (const auto& t : tags) {
    if (t.name != "LensID" || t.group0 != "Composite") continue;
    std::string_view printed = utils::trim(t.printed);
    if (printed.empty() || printed.find('\0') != std::string_view::npos) continue;
    std::string lower = utils::ascii_lower(printed);
    if (lower.starts_with("unknown") || lower == "n/a" || lower == "none") continue;
    // A printed form equal to the raw value means the ID was not translated into a name.
    if (printed == utils::trim(t.raw.text)) continue;
    return std::string(printed);
  }
  return std::nullopt;
}

// Several values become one text, such as "Ann; Bob". A missing row gives none rather than an
// empty string.
std::optional<std::string> joined(const DetailRows& rows, std::string_view key) {
  auto it = rows.find(key);
  if (it == rows.end()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < it->second.values.size(); ++i) {
    if (i) out += "; ";
    out += it->second.values[i];
  }
  return out;
}

void add_all(std::optional<std::vector<std::string>>& into, const std::optional<std::vector<std::string>>& from) {
  if (!from) return;
  auto& l = list(into);
  for (const auto& k : *from) keywords::add_keyword(k, l);
}

}  // namespace

// The tags fill the view first and the packets are laid over it afterwards, so the order of the
// two halves decides who wins. The rating is the exception: it comes from the tags alone.
EmbeddedMetadataView file_metadata_view(std::string_view content, const TagRecords& tags) {
  EmbeddedMetadataView view;
  const std::vector<std::string> packets = packets::find_embedded_xmp(content, &tags);
  position(tags, view);
  rating(tags, view);
  // With a packet present, the XMP keywords are taken from the packets at the end instead.
  if (packets.empty()) keywords_from_tags(tags, view);
  // IPTC keywords are added whether or not there are packets.
  for (const auto& t : tags) {
    if (t.name != "Keywords" || t.group0 != "IPTC") continue;
    std::vector<std::string> texts;
    keywords::keyword_tree_walk(t.raw, texts);
    auto& l = list(view.keywords);
    for (const auto& k : texts) keywords::add_keyword(k, l);
  }
  view.comments = first_best(tags, {"Description", "Caption-Abstract", "ImageDescription"});
  // These two names are asked only when the first three gave nothing, so an XMP Caption still
  // loses to an EXIF ImageDescription.
  if (!view.comments) view.comments = first_best(tags, {"Caption", "UserComment"});
  for (const auto& t : tags) {
    if (t.name != "XPKeywords" && t.name != "XPComment") continue;
    auto text = xp_text(t.raw);
    if (!text) continue;
    if (t.name == "XPKeywords") {
      auto& l = list(view.keywords);
      std::size_t start = 0;
      for (;;) {
        // Splits at semicolons: "sea;sky" gives "sea" and "sky". The last piece has no separator
        // after it and runs to the end of the text.
        std::size_t at = text->find(';', start);
        keywords::add_keyword(std::string_view(*text).substr(start, at == std::string::npos ? std::string::npos : at - start), l);
        if (at == std::string::npos) break;
        start = at + 1;
      }
    } else if (!view.comments || utils::trim(*view.comments).empty()) {
      // Reached only while there is no comment worth keeping. The tags above never give a blank
      // one, so the blank test matters only after an earlier blank XPComment.
      view.comments = std::move(*text);
    }
  }
  DetailRows rows = collect_tag_values(tags, RowMode::view);
  view.title = joined(rows, "title");
  view.headline = joined(rows, "headline");
  view.creator = joined(rows, "creator");
  view.copyright = joined(rows, "copyright");
  view.description = joined(rows, "description");
  view.software = joined(rows, "software");
  view.icc_profile = joined(rows, "iccProfile");
  view.color_space = joined(rows, "colorSpace");
  view.bit_depth = bit_depth(tags);
  view.make = best_value(tags, "Make");
  view.model = best_value(tags, "Model");
  view.lens_make = best_value(tags, "LensMake");
  view.lens_model = best_value(tags, "LensModel");
  view.date_time_original = best_value(tags, "DateTimeOriginal");
  // Must follow the LensModel lookup: the looked-up lens name is only a fallback for it.
  if (!view.lens_model) view.lens_model = lens_id(tags);

  if (packets.empty()) return view;
  std::vector<xmp::XmpNode> docs;
  docs.reserve(packets.size());
  // A packet that does not parse is dropped and the others still count. If none parses, the view
  // keeps what the tags gave.
  for (const auto& p : packets)
    if (auto d = xmp::parse_xmp(p)) docs.push_back(std::move(*d));
  if (docs.empty()) return view;
  xmp::Properties props;
  for (auto it = docs.rbegin(); it != docs.rend(); ++it) xmp::find_rdf_description(*it, props);
  xmp::XmpFlags flags = xmp::read_xmp_flags(props);
  xmp::TitleTexts titles = xmp::text_field_names(props);
  std::optional<std::string> comments;
  // A dc:description in the packets settles the comment. Without one the ranked tags are asked
  // again, and only then the comment found among the packet's flags, so that one never displaces a
  // tag's description.
  if (const xmp::XmpNode* d = xmp::find_property(props, xmp::ns::dc, "description")) comments = xmp::xmp_node_text(*d);
  else if (auto c = first_best(tags, {"Description", "Caption-Abstract", "ImageDescription"})) comments = std::move(c);
  else comments = flags.comments;
  if (comments) view.comments = std::move(comments);
  if (titles.title) view.title = std::move(titles.title);
  if (titles.headline) view.headline = std::move(titles.headline);
  if (titles.creator) view.creator = std::move(titles.creator);
  if (titles.copyright) view.copyright = std::move(titles.copyright);
  if (titles.software) view.software = std::move(titles.software);
  // Culling is replaced only when a packet states it, so a reject derived from a rating of -1
  // survives. The favorite field is taken over as it is, present or not.
  if (flags.culling) view.culling = flags.culling;
  view.favorite = flags.favorite;
  // Keywords are added to those from IPTC and the XP fields, not put in their place.
  add_all(view.keywords, flags.keywords);
  add_all(view.hierarchical_keywords, flags.hierarchical);
  return view;
}

// Only "embedded_metadata" is looked into; other sources are returned unchanged. Plain keywords
// match trimmed and in any letter case, so " Sea" matches "sea", while a hierarchical path must be
// equal to the last character. A keyword found in neither list is reported as "system_metadata".
std::string metadata_source_name(std::string_view source, const std::optional<std::vector<std::string>>& keywords,
                                 const std::optional<std::vector<std::string>>& hierarchical,
                                 std::string_view keyword) {
  if (source != "embedded_metadata") return std::string(source);
  std::string_view k = utils::trim(keyword);
  if (keywords)
    for (const auto& e : *keywords)
      if (utils::ascii_iequals(utils::trim(e), k)) return std::string(source);
  if (hierarchical)
    for (const auto& e : *hierarchical)
      if (e == keyword) return std::string(source);
  return "system_metadata";
}

}  // namespace vyx::metadata
