/*
 * Wraps the BLAKE3 library's incremental hasher behind a pointer, so its header is needed only
 * here. Input is fed through the update functions, which return the object for chaining, and the
 * digest is then read as bytes or as hex.
 */
#include "core/blake3.hpp"

#include <blake3.h>

namespace vyx {

struct Blake3::State {
  blake3_hasher hasher;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
// Defaulted here, where State is complete, as unique_ptr needs for deleting it. A moved-from
// object holds no state and may only be destroyed or assigned to.
Blake3::~Blake3() = default;
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;

Blake3& Blake3::update(std::string_view bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
  return *this;
}

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
  return *this;
}

Blake3& Blake3::update_le(std::uint64_t value, std::size_t bytes) {
  std::uint8_t buf[8];
  // Shifting gives the same byte order on every machine: value 0x0102 with bytes = 4 feeds 02 01
  // 00 00.
  for (std::size_t i = 0; i < 8; ++i) buf[i] = static_cast<std::uint8_t>(value >> (8 * i));
  // Wider fields (a 128-bit count) are the value followed by zero bytes.
  std::size_t n = bytes < 8 ? bytes : 8;
  blake3_hasher_update(&state_->hasher, buf, n);
  static constexpr std::uint8_t zeros[8] = {};
  // A width of 16 feeds the eight value bytes, then eight zeros.
  for (std::size_t left = bytes - n; left > 0;) {
    std::size_t k = left < 8 ? left : 8;
    blake3_hasher_update(&state_->hasher, zeros, k);
    left -= k;
  }
  return *this;
}

Blake3Digest Blake3::digest() const {
  Blake3Digest out;
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

std::string Blake3::hex() const {
  auto d = digest();
  return to_hex(d);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string blake3_hex(std::string_view bytes) { return Blake3().update(bytes).hex(); }
std::string blake3_hex(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).hex(); }

}  // namespace vyx
