/*
 * Translates the group and tag names Exiv2 reports into the ones the tag records carry, by
 * scanning two small constant tables and passing unlisted names through unchanged. Canon's AF
 * point masks are also rewritten here, from bit words into point numbers. Apart from that rewrite,
 * which edits a record in place, the functions hold no state.
 */
#include "metadata/embedded/exiv2_names.hpp"

#include <exiv2/tags.hpp>

#include <charconv>
#include <cstdint>
#include <vector>

namespace vyx::metadata {
namespace {

struct Rename {
  std::string_view group;  // empty: any group
  std::string_view from;
  std::string_view to;
};

constexpr Rename kExifRenames[] = {
    {"", "FocalLengthIn35mmFilm", "FocalLengthIn35mmFormat"},
    {"Canon", "AFXPositions", "AFAreaXPositions"},
    {"Canon", "AFYPositions", "AFAreaYPositions"},
    {"Canon", "AFCanonImageWidth", "CanonImageWidth"},
    {"Canon", "AFCanonImageHeight", "CanonImageHeight"},
    {"NikonAf2", "Version", "AFInfo2Version"},
    {"NikonAf21", "Version", "AFInfo2Version"},
    {"NikonAf22", "Version", "AFInfo2Version"},
};

constexpr Rename kIptcRenames[] = {
    {"", "Byline", "By-line"},
    {"", "Caption", "Caption-Abstract"},
    {"", "Copyright", "CopyrightNotice"},
    {"", "BylineTitle", "By-lineTitle"},
    {"", "Writer", "Writer-Editor"},
};

}  // namespace

ExifGroups exif_groups(const std::string& g) {
  if (g == "Image") return {"EXIF", "IFD0"};
  if (g == "Photo") return {"EXIF", "ExifIFD"};
  if (g == "GPSInfo") return {"EXIF", "GPS"};
  if (g == "Iop") return {"EXIF", "InteropIFD"};
  if (g == "Thumbnail") return {"EXIF", "IFD1"};
  if (Exiv2::ExifTags::isMakerGroup(g)) return {"MakerNotes", g};
  return {"EXIF", g};
}

std::string_view exif_tag_name(std::string_view group, std::string_view name) {
  // The group condition keeps a common name such as Version from being renamed outside the AF info
  // groups listed.
  for (const auto& r : kExifRenames)
    if (r.from == name && (r.group.empty() || r.group == group)) return r.to;
  return name;
}

bool is_af_point_mask(std::string_view group, std::string_view name) {
  return group.starts_with("Canon") && (name == "AFPointsInFocus" || name == "AFPointsSelected");
}

// Handles a mask held as a list of words or as one scalar. Words 9 and 1 give bits 0 and 3 of the
// first word and bit 0 of the second, so the points are 0, 3 and 16.
void af_point_mask_to_indexes(TagRecord& r) {
  std::vector<std::string_view> words;
  if (r.raw.kind == TagValue::Kind::list) {
    for (const auto& item : r.raw.list) words.push_back(item.text);
  } else {
    words.push_back(r.raw.text);
  }
  std::vector<TagValue> points;
  std::string printed;
  for (std::size_t w = 0; w < words.size(); ++w) {
    long long v = 0;
    auto [end, ec] = std::from_chars(words[w].data(), words[w].data() + words[w].size(), v);
    // A word that is not a number adds no points, but w still advances, so later words keep their
    // numbering.
    if (ec != std::errc()) continue;
    const auto mask = static_cast<std::uint16_t>(v);  // a signed 16-bit word is the same bits
    for (unsigned bit = 0; bit < 16; ++bit) {
      if (!(mask & (1u << bit))) continue;
      std::string n = std::to_string(w * 16 + bit);
      if (!printed.empty()) printed += ',';
      printed += n;
      points.push_back(TagValue::make_scalar(std::move(n)));
    }
  }
  r.raw = TagValue::make_list(std::move(points));
  r.printed = printed.empty() ? "(none)" : printed;
}

std::string_view iptc_tag_name(std::string_view name) {
  for (const auto& r : kIptcRenames)
    if (r.from == name) return r.to;
  return name;
}

}  // namespace vyx::metadata
