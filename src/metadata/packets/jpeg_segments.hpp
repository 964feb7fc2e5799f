// The XMP parts of a JPEG's APP1 segments: standard packets and Extended XMP chunks (views into
// the content), found by one marker walk.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::packets {

// Walks a JPEG's marker segments up to the start of scan, calling `visit(marker, payload)` for
// each one that has a length; `visit` returns false to stop.
void walk_jpeg_segments(std::string_view content,
                        const std::function<bool(unsigned char marker, std::string_view payload)>& visit);

struct JpegXmpSegments {
  std::vector<std::string_view> standard;  // after the standard signature
  std::vector<std::string_view> chunks;    // after the extension signature: GUID, length, offset, data
};

JpegXmpSegments jpeg_xmp_segments(std::string_view content);
// The extended packet reassembled from the segments' chunks (see packets.hpp).
std::optional<std::string> jpeg_extended_xmp(const JpegXmpSegments& segments);

}  // namespace vyx::packets
