// Exiv2's groups and names turned into the ones the metadata records use (exiftool's, where
// the two differ): one table for every rename.
#pragma once
#include <string>
#include <string_view>

#include "metadata/tag_record.hpp"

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

// Canon's in-focus and selected AF points, which Exiv2 gives as 16-bit masks (bit 0 of the
// first word is point 0) and exiftool as point numbers: the record's value becomes the list of
// point numbers ("0,3,5").
bool is_af_point_mask(std::string_view exiv2_group, std::string_view name);
void af_point_mask_to_indexes(TagRecord& record);

}  // namespace vyx::metadata
