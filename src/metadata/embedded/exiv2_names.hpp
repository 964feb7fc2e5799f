// Exiv2's groups and names turned into the ones the metadata records use (exiftool's, where
// the two differ): one table for every rename.
#pragma once
#include <string>
#include <string_view>

namespace vyx::metadata {

// Family-0 and family-1 groups of an Exif key's group ("Image" -> "EXIF", "IFD0"; a maker
// group -> "MakerNotes", itself).
struct ExifGroups {
  std::string group0;
  std::string group1;
};
ExifGroups exif_groups(const std::string& exiv2_group);

// The record name of an Exif or IPTC tag.
std::string_view exif_tag_name(std::string_view exiv2_group, std::string_view exiv2_name);
std::string_view iptc_tag_name(std::string_view exiv2_name);

}  // namespace vyx::metadata
