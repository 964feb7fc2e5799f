// The file-name sort key stored as `afiles.name_pinyin`: Han characters become their toneless
// Mandarin syllable (中国 -> zhongguo), so Chinese names sort by pronunciation among Latin ones,
// and every run of 1 to 9 ASCII digits is zero-padded to 10 (IMG_2 -> IMG_0000000002) so that
// numbers sort by value. Other characters are kept as they are (the key is not lower-cased;
// callers pass the lower-cased name). The table is generated at build time.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vyx::utils {

std::string pinyin_sort_key(std::string_view name);

// The syllable of one code point, when the table has one.
std::optional<std::string_view> pinyin_of(char32_t code_point);

}  // namespace vyx::utils
