// The prompt some generators hide in the least significant bits of an RGBA PNG's alpha
// channel: the bits column by column, "stealth_pngcomp", a 32-bit bit count and a gzip stream
// of JSON whose "Comment" holds the settings. Pixels are decoded only under a memory cap
// (67,108,864 bytes of RGBA), and only the alpha bits that can carry the payload are kept.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "t_ai_png/png_source.hpp"

namespace vyx::ai_png {

inline constexpr std::uint64_t kMaxDecodeBytes = 67108864;
inline constexpr std::uint64_t kMaxPayloadBits = 4194304;
// The signature, the bit count and the largest payload.
inline constexpr std::uint64_t kMaxHiddenBits = 15 * 8 + 32 + kMaxPayloadBits;

// Bits most significant first within each byte.
class HiddenBitReader {
 public:
  HiddenBitReader(std::vector<std::uint8_t> bits, std::uint64_t count) : bits_(std::move(bits)), count_(count) {}
  std::optional<bool> next();

 private:
  std::vector<std::uint8_t> bits_;
  std::uint64_t count_;
  std::uint64_t at_ = 0;
};

// `count` bytes of 8 bits each; none when the stream ends first.
std::optional<std::vector<std::uint8_t>> collect_packed_bits(HiddenBitReader& reader, std::size_t count);

// The alpha bits of an 8-bit, non-interlaced RGBA PNG in payload order; none for any other
// picture, a damaged one or one above the memory cap.
std::optional<HiddenBitReader> read_alpha_bits(PngSource& source);

// The prompt text of the hidden payload, or none.
std::optional<std::string> hidden_alpha_prompt(PngSource& source);

}  // namespace vyx::ai_png
