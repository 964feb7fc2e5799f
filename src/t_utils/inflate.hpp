// zlib and gzip streams inflated under an output cap, for text hidden in media files (PNG
// text chunks, XMP packets, prompt payloads): a hostile stream cannot make us allocate more
// than the cap.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyx::utils {

enum class StreamFormat { zlib, gzip };

// The inflated bytes of the stream's first complete member; none when the stream is damaged,
// ends early or inflates to more than `limit` bytes. Bytes after the end of the stream are
// not looked at.
std::optional<std::string> inflate_limited(std::string_view in, std::size_t limit,
                                           StreamFormat format = StreamFormat::zlib);

}  // namespace vyx::utils
