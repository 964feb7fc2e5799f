// Build-time generator of the pinyin table behind the file-name sort key.
//
//   gen_pinyin_table <pinyin_dict.go> <out.inc>
//
// Input: the character dictionary that Debian's golang-github-mozillazg-go-pinyin-dev ships
// (lines `\t0x4E2D: "zhōng,zhòng",`: a code point and its readings, most common first).
// Output: a C++ fragment with the toneless syllables and a table sorted by code point that maps
// each character to its first reading. Tone marks are dropped and ü is written "v", so every
// syllable is plain lower-case ASCII. An unknown letter in a reading stops the build instead of
// producing a wrong key.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every accented letter the dictionary uses, by its UTF-8 form, and its plain form.
const std::map<std::string, std::string> kPlain = {
    {"ā", "a"}, {"á", "a"}, {"ǎ", "a"}, {"à", "a"}, {"ē", "e"}, {"é", "e"}, {"ě", "e"},
    {"è", "e"}, {"ê", "e"}, {"ế", "e"}, {"ề", "e"}, {"ī", "i"}, {"í", "i"}, {"ǐ", "i"},
    {"ì", "i"}, {"ō", "o"}, {"ó", "o"}, {"ǒ", "o"}, {"ò", "o"}, {"ū", "u"}, {"ú", "u"},
    {"ǔ", "u"}, {"ù", "u"}, {"ü", "v"}, {"ǖ", "v"}, {"ǘ", "v"}, {"ǚ", "v"}, {"ǜ", "v"},
    {"ń", "n"}, {"ň", "n"}, {"ǹ", "n"}, {"ḿ", "m"}, {"m̀", "m"}};

bool plain_syllable(const std::string& reading, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < reading.size();) {
    unsigned char c = static_cast<unsigned char>(reading[i]);
    if (c < 0x80) {
      if (c < 'a' || c > 'z') return false;
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    bool found = false;
    // Longest match first (m̀ is two code points).
    for (std::size_t len = 4; len >= 2 && !found; --len) {
      if (i + len > reading.size()) continue;
      auto it = kPlain.find(reading.substr(i, len));
      if (it != kPlain.end()) {
        out += it->second;
        i += len;
        found = true;
      }
    }
    if (!found) return false;
  }
  return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_pinyin_table <pinyin_dict.go> <out.inc>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "gen_pinyin_table: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::regex line_re(R"(^\s*0x([0-9A-Fa-f]+):\s*"([^"]*)\",?\s*$)");
  std::map<std::uint32_t, std::string> table;  // code point -> plain syllable
  std::string line, plain;
  std::size_t lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) continue;
    auto cp = static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    std::string readings = m[2].str();
    std::string first = readings.substr(0, readings.find(','));
    if (!plain_syllable(first, plain)) {
      std::cerr << "gen_pinyin_table: " << argv[1] << ":" << lineno << ": unknown reading '"
                << first << "'\n";
      return 1;
    }
    table[cp] = plain;
  }
  if (table.size() < 20000) {
    std::cerr << "gen_pinyin_table: only " << table.size() << " characters read from " << argv[1]
              << "\n";
    return 1;
  }

  std::map<std::string, std::uint32_t> syllables;
  for (auto& [cp, s] : table) syllables.emplace(s, 0);
  std::uint32_t next = 0;
  for (auto& [s, idx] : syllables) idx = next++;

  std::ostringstream out;
  out << "// Generated at build time by scripts/gen_pinyin_table.cpp from\n// " << argv[1]
      << "; do not edit.\n";
  out << "static constexpr const char* kPinyinSyllables[" << syllables.size() << "] = {\n";
  for (auto& [s, idx] : syllables) out << "\"" << s << "\",\n";
  out << "};\n";
  out << "static constexpr PinyinEntry kPinyinEntries[" << table.size() << "] = {\n";
  for (auto& [cp, s] : table) out << "{0x" << std::hex << cp << std::dec << "," << syllables[s] << "},\n";
  out << "};\n";

  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f.flush()) {
      std::cerr << "gen_pinyin_table: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "gen_pinyin_table: cannot rename " << tmp << "\n";
    return 1;
  }
  return 0;
}
