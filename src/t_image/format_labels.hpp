// The words the interface shows for a file's format: the short label stored with each file
// ("JPG", "HEIC", "MP4"), detected from the file's first bytes or normalised from its
// extension, and the display names of the extension choices ("CR3 (Canon RAW 3)").
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::image {

// ASCII upper case, then JPEG/JPE/JFIF → "JPG", TIF → "TIFF", MPG → "MPEG", M4V → "MP4".
std::string normalize_format_label(std::string_view text);

// The label from the start of a file; `file_type` 3 (RAW) makes TIFF-structured files "RAW".
// None when no rule matches (the caller then uses the extension).
std::optional<std::string> detect_format_label(std::span<const std::uint8_t> head, std::int64_t file_type);

struct ExtensionOption {
  std::string value;  // the extension as given
  std::string label;  // "CR3 (Canon RAW 3)"; "XYZ (File Format)" for an extension not in the table
};

// The display name of a lower-case extension ("Canon RAW 3"), "File Format" when unknown.
std::string_view format_display_name(std::string_view extension);
// Appends the extension's choice to `options`.
void format_display_name(std::vector<ExtensionOption>& options, std::string_view extension);

}  // namespace vyx::image
