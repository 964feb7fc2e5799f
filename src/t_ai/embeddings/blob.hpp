// The stored form of an image-search vector (`afiles.embeds`): the values in order, each a
// 4-byte little-endian IEEE 754 single, with no header; the dimension is the length / 4. A
// reader takes floor(length / 4) values and ignores a shorter tail. Vectors are kept exactly
// as the encoder gave them (not scaled to length 1).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vyx::ai {

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> values);
std::vector<float> embedding_from_blob(std::span<const std::uint8_t> blob);

// The value at `index` of a blob holding at least index + 1 values.
float blob_value(const std::uint8_t* blob, std::size_t index);

}  // namespace vyx::ai
