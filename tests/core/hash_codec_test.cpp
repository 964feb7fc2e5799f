/*
 * Pins the BLAKE3 and Base64 helpers to fixed expected results, and checks that hashing in pieces
 * agrees with hashing in one call.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/blake3.hpp"

namespace vyx {
namespace {

TEST(Blake3, ReferenceVectorsOneShotAndIncremental) {
  EXPECT_EQ(blake3_hex(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex(std::string_view("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // Long enough to go through the SIMD paths (many chunks).
  std::string big(1 << 20, 'x');
  // Pieces of 4097 bytes straddle BLAKE3's 1024-byte chunks; 255 full ones leave a last piece of
  // 3841.
  Blake3 h;
  for (std::size_t i = 0; i < big.size(); i += 4097) h.update(std::string_view(big).substr(i, 4097));
  EXPECT_EQ(h.hex(), blake3_hex(big));
}

TEST(Base64, EncodesWithPaddingAndDecodesLeniently) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xd8\xff", "/9j/"}};
  for (auto [raw, text] : table) {
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(base64_decode(text).value(), raw);
  }
  // The line break is skipped and the missing padding accepted: "YmE" still yields "ba".
  EXPECT_EQ(base64_decode("Zm9v\nYmE").value(), "fooba");
  EXPECT_FALSE(base64_decode("Zm9v*"));
  // One character carries six bits, too few for a byte.
  EXPECT_FALSE(base64_decode("Z"));
}

}  // namespace
}  // namespace vyx
