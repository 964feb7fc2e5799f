// Apple content identifiers: the asset id a Live Photo still and its video share. Stills carry
// it in their metadata text ("ContentIdentifier ..."), videos under
// "com.apple.quicktime.content.identifier"; both are found by scanning bytes, so no metadata
// reader is needed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::fileops {

inline constexpr std::size_t kContentIdentifierReadLimit = 2'097'152;
// At most this many identifiers are taken from one file.
inline constexpr std::size_t kMaxContentIdentifiers = 64;

// 32 to 64 characters: a UUID form (hex digits, '-' at 8, 13, 18, 23) or letters, digits, '-', '_'.
bool is_content_identifier(std::string_view text);

// The identifiers found in the bytes, the one after a marker first, each once (ASCII case
// ignored), at most kMaxContentIdentifiers; none found gives an empty list.
std::vector<std::string> parse_content_identifier(std::span<const std::uint8_t> bytes);

// The identifiers in the first 2 MiB of a local regular file; empty when it cannot be read.
std::vector<std::string> read_content_identifier(const std::filesystem::path& path);

}  // namespace vyx::fileops
