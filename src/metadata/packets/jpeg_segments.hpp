// The XMP parts of a JPEG's APP1 segments: standard packets and Extended XMP chunks (views into
// the content), found by one marker walk.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::packets {

struct JpegXmpSegments {
  std::vector<std::string_view> standard;  // after the standard signature
  std::vector<std::string_view> chunks;    // after the extension signature: GUID, length, offset, data
};

JpegXmpSegments jpeg_xmp_segments(std::string_view content);
// The extended packet reassembled from the segments' chunks (see packets.hpp).
std::optional<std::string> jpeg_extended_xmp(const JpegXmpSegments& segments);

}  // namespace vyx::packets
