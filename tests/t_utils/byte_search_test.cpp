// The byte-pattern search: the first whole match at or after the start, with the first byte
// met many times before it, at the very end, cut short by the end, and none.
#include <gtest/gtest.h>

#include <vector>

#include "t_utils/byte_search.hpp"

namespace vyx::utils {
namespace {

TEST(BytePatternSearch, FirstWholeMatchFromTheStart) {
  const struct {
    const char* name;
    std::string hay, needle;
    std::size_t from, want;
  } cases[] = {
      {"first byte met often before", "fffftfftyfftyp", "ftyp", 0, 10},
      {"at the very end", "xxxx\x12\x01\x03", "\x12\x01\x03", 0, 4},
      {"cut short by the end", "xxxxfty", "ftyp", 0, 7},
      {"only before the start", "ftypxxxx", "ftyp", 1, 8},
      {"at the start offset", "xxftyp", "ftyp", 2, 2},
      {"with zero bytes", std::string("\0\0\x02\0", 4), std::string("\x02\0", 2), 0, 2},
      {"needle longer than the bytes", "ab", "abc", 0, 2},
      {"start past the end", "abc", "c", 5, 3},
      {"none", std::string(200, 'f'), "ftyp", 0, 200},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> hay(c.hay.begin(), c.hay.end());
    EXPECT_EQ(find_byte_pattern(hay, c.needle, c.from), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vyx::utils
