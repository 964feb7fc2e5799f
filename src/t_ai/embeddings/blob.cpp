/*
 * Converts float vectors to and from their stored bytes by copying bit patterns, swapped on
 * big-endian machines, so no value is rounded or reformatted.
 */
#include "t_ai/embeddings/blob.hpp"

#include <bit>
#include <cstring>

namespace vyx::ai {

float blob_value(const std::uint8_t* blob, std::size_t index) {
  std::uint32_t bits;
  // Copied because a blob need not be aligned for a float. Index 2 reads bytes 8 to 11, with no
  // bounds check.
  std::memcpy(&bits, blob + index * 4, 4);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<float>(bits);
}

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(out.data() + i * 4, &bits, 4);
  }
  return out;
}

std::vector<float> embedding_from_blob(std::span<const std::uint8_t> blob) {
  // A blob of 10 bytes gives 2 values.
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = blob_value(blob.data(), i);
  return out;
}

}  // namespace vyx::ai
