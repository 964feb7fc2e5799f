#include "t_utils/pinyin.hpp"

#include <algorithm>
#include <cstdint>

#include "t_utils/text.hpp"

namespace vyx::utils {

namespace {

struct PinyinEntry {
  std::uint32_t code_point;
  std::uint16_t syllable;
};

#include "pinyin_table.inc"

// Decodes one code point of valid UTF-8 at s[i]; advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (b(i + static_cast<std::size_t>(k)) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

void pad_digits(std::string& out, std::string_view run) {
  if (run.size() < 10) out.append(10 - run.size(), '0');
  out.append(run);
}

}  // namespace

std::optional<std::string_view> pinyin_of(char32_t cp) {
  auto it = std::lower_bound(std::begin(kPinyinEntries), std::end(kPinyinEntries), cp,
                             [](const PinyinEntry& e, char32_t v) { return e.code_point < v; });
  if (it == std::end(kPinyinEntries) || it->code_point != cp) return std::nullopt;
  return std::string_view(kPinyinSyllables[it->syllable]);
}

std::string pinyin_sort_key(std::string_view name) {
  // Names come from the file system and may be invalid UTF-8; their text form is what is stored.
  std::string text = utf8_lossy(name);
  std::string key;
  key.reserve(text.size() + 16);
  std::size_t digits_start = std::string::npos;
  std::string transliterated;
  transliterated.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (cp >= 0x3007) {
      if (auto syl = pinyin_of(cp)) {
        transliterated.append(*syl);
        continue;
      }
    }
    transliterated.append(text, start, i - start);
  }
  // Digit runs are found after transliteration (syllables hold no digits, so this is the same).
  for (std::size_t i = 0; i <= transliterated.size(); ++i) {
    bool digit = i < transliterated.size() && transliterated[i] >= '0' && transliterated[i] <= '9';
    if (digit) {
      if (digits_start == std::string::npos) digits_start = i;
      continue;
    }
    if (digits_start != std::string::npos) {
      pad_digits(key, std::string_view(transliterated).substr(digits_start, i - digits_start));
      digits_start = std::string::npos;
    }
    if (i < transliterated.size()) key.push_back(transliterated[i]);
  }
  return key;
}

}  // namespace vyx::utils
