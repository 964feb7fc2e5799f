#include "metadata/embedded/exiv2_names.hpp"

#include <exiv2/tags.hpp>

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
  for (const auto& r : kExifRenames)
    if (r.from == name && (r.group.empty() || r.group == group)) return r.to;
  return name;
}

std::string_view iptc_tag_name(std::string_view name) {
  for (const auto& r : kIptcRenames)
    if (r.from == name) return r.to;
  return name;
}

}  // namespace vyx::metadata
