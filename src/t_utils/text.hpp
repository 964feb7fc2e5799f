// Text helpers for names and paths: UTF-8 checks, lossy path text, ASCII and Unicode case.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vyx::utils {

bool is_valid_utf8(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid part).
std::string utf8_lossy(std::string_view s);
// A path as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& p);

// Unicode lower case of UTF-8 text (locale-independent).
std::string unicode_lower(std::string_view s);
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_iends_with(std::string_view s, std::string_view suffix);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace vyx::utils
