// The four answers of the `thumb` and `preview` schemes. Every answer carries the same
// cross-origin headers (the pages load these images from another origin, and the RAW viewer
// reads the X-Raw-* headers from script); image answers take their content type from the bytes.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/scheme.hpp"

namespace vyx::protocol {

// text/plain with the message; no Cache-Control.
framework::SchemeResponse make_error_response(int status, std::string_view message);
// Cache-Control "max-age=31536000, immutable".
framework::SchemeResponse make_image_response(std::vector<std::uint8_t> bytes);
// Cache-Control "no-cache" (RAW answers, whose look depends on the display options).
framework::SchemeResponse make_no_cache_image_response(std::vector<std::uint8_t> bytes);
// The no-cache answer with X-Raw-Source, X-Raw-Embedded-Unavailable, X-Raw-Pair exposed to script.
framework::SchemeResponse make_raw_preview_response(std::vector<std::uint8_t> bytes, std::string_view source,
                                                    bool embedded_unavailable, std::string_view pair_label);

}  // namespace vyx::protocol
