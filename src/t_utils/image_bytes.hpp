// Images that arrive as bytes (from a URL or the clipboard): the content-type table, the magic
// number test, and saving them under a fresh "IMG_{time}.{ext}" name.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace vyx::utils {

// "image/jpeg" jpg, "image/png" png, "image/gif" gif, "image/webp" webp, "image/avif" avif,
// "image/bmp" bmp; the type is cut at the first ";" and trimmed, then compared exactly.
std::optional<std::string> image_extension_for_content_type(std::string_view content_type);
// Whether the bytes start as the format of `extension` requires.
bool bytes_match_image_format(std::string_view extension, std::string_view bytes);

// Saves the bytes as a new file "IMG_{%Y%m%d_%H%M%S local}.{ext}" in `folder` and answers its
// path, or nothing (with a line on stderr: "Downloaded bytes do not match expected format for
// .{}", "Failed to create file: {}", "Failed to write file: {}"). Prints "File saved from URL:
// {}". The file is never one that existed: the bytes are written under a temporary name and
// moved to the first free name without replacing anything; a failed write leaves nothing.
std::optional<std::string> save_image_bytes(std::string_view bytes, std::string_view content_type,
                                            const std::filesystem::path& folder,
                                            const Clock& clock = system_clock());
// The name save_image_bytes gives bytes that start with `head`, after the same checks and with
// the same stderr line: for content already written to a file of its own (a streamed download).
std::optional<std::string> image_bytes_file_name(std::string_view head, std::string_view content_type,
                                                 const Clock& clock = system_clock());

}  // namespace vyx::utils
