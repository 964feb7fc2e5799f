// Records the Exiv2 adapter makes itself: XMP properties read with our parser, the ICC
// profile's description, a JPEG's sample precision and a PNG's bit depth.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "metadata/tag_record.hpp"

namespace vyx::metadata {

// One record per property of the packet's unnamed Descriptions: group "XMP", family 1
// "XMP-" + prefix, the local name with its first letter upper-cased; Bag and Seq give a list,
// Alt its x-default text. A packet that does not parse gives none.
void append_xmp_records(std::string_view packet, TagRecords& out);

// The description text of an ICC profile ('desc' of type 'desc' or 'mluc').
std::optional<std::string> icc_profile_description(std::string_view profile);
// The sample precision of a JPEG's first SOF marker.
std::optional<int> jpeg_sample_precision(std::string_view content);
// The bit depth of a PNG's IHDR.
std::optional<int> png_bit_depth(std::string_view content);

}  // namespace vyx::metadata
