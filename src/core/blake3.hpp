// BLAKE3 content hashes: thumbnail keys, preview cache names, import fingerprints and the
// duplicate scan all name things by the lower-case hex of a 32-byte BLAKE3 digest.
//
//   std::string key = blake3_hex("some text");
//   Blake3 h; h.update(a); h.update(b); std::string hex = h.hex();
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vyx {

using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();
  ~Blake3();
  Blake3(Blake3&&) noexcept;
  Blake3& operator=(Blake3&&) noexcept;
  Blake3(const Blake3&) = delete;
  Blake3& operator=(const Blake3&) = delete;

  Blake3& update(std::string_view bytes);
  Blake3& update(std::span<const std::uint8_t> bytes);
  // Little-endian integers, as the thumbnail key is fed.
  Blake3& update_le(std::uint64_t value, std::size_t bytes);

  // The digest of everything fed so far; the hasher may be fed further afterwards.
  Blake3Digest digest() const;
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string blake3_hex(std::string_view bytes);
std::string blake3_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace vyx
