// The byte-pattern searches: the first whole match at or after the start, and the last whole
// match, with the first byte met many times beside it, at either end, cut short by an end, and
// none.
#include <gtest/gtest.h>

#include <vector>

#include "t_utils/byte_search.hpp"

namespace vyx::utils {
namespace {

TEST(BytePatternSearch, FirstWholeMatchFromTheStart) {
  const struct {
    const char* name;
    // Strings with zero bytes are built with an explicit length, since a plain literal would end
    // at the first zero.
    std::string hay, needle;
    // A search without a match returns the length of the bytes, not a special value: "xxxxfty"
    // gives 7. This also holds for a start past the end, where 3 bytes searched from 5 give 3.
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
      // Longer bytes, searched many places at a time.
      {"after many blocks", std::string(100, 'x') + "ftypxx", "ftyp", 0, 100},
      {"first and last byte without the middle", std::string(40, 'x') + "fxxp" + std::string(30, 'x') + "ftyp", "ftyp", 0,
       74},
      {"two in one block, the first wins", std::string(35, 'x') + "ftypftyp" + std::string(30, 'x'), "ftyp", 0, 35},
      {"at the last place", std::string(61, 'x') + "ftyp", "ftyp", 0, 61},
      {"start inside a block", "ftyp" + std::string(20, 'x') + "ftyp" + std::string(20, 'x'), "ftyp", 1, 24},
      {"two bytes", std::string(33, 'a') + "ab", "ab", 0, 33},
      {"one byte", std::string(50, 'x') + "y", "y", 0, 50},
      {"long needle, none", std::string(64, 'M') + "MotionPhoto_Dat", "MotionPhoto_Data", 0, 79},
  };
  // The longer rows put matches and near matches at different offsets. In "fxxp" after 40 bytes
  // the first and last byte fit but the middle does not, so the search must go on to 40 + 4 + 30 =
  // 74.
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> hay(c.hay.begin(), c.hay.end());
    EXPECT_EQ(find_byte_pattern(hay, c.needle, c.from), c.want) << c.name;
  }
}

TEST(BytePatternSearch, LastWholeMatch) {
  const struct {
    const char* name;
    std::string hay, needle;
    // As in the forward search, no match gives the length, and an empty needle does too: "abc"
    // gives 3. Overlapping matches count, so "aa" in "aaaa" is found at 2, the last place where it
    // fits whole.
    std::size_t want;
  } cases[] = {
      {"first byte met often after", "ftypxfftyfftffff", "ftyp", 0},
      {"the later of two", "ftypxxftypxx", "ftyp", 6},
      {"at the very end", "xxxxftyp", "ftyp", 4},
      {"at the very start", "ftypxxxx", "ftyp", 0},
      {"overlapping matches", "aaaa", "aa", 2},
      {"cut short by the end", "xxxxfty", "ftyp", 7},
      {"with zero bytes", std::string("\0\x02\0\x02\0\0", 6), std::string("\x02\0", 2), 3},
      {"needle as long as the bytes", "abc", "abc", 0},
      {"needle longer than the bytes", "ab", "abc", 2},
      {"empty needle", "abc", "", 3},
      {"none", std::string(200, 'f'), "ftyp", 200},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> hay(c.hay.begin(), c.hay.end());
    // The name is printed on failure, because the bytes themselves may be unreadable.
    EXPECT_EQ(find_last_byte_pattern(hay, c.needle), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vyx::utils
