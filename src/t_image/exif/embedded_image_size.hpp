// Width and height of an embedded image from its header alone (JPEG start-of-frame, PNG IHDR),
// read from a sequential byte source, so that the candidates of a thumbnail search cost only
// their headers.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace vyx::exif {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool read(std::uint8_t* out, std::size_t n) = 0;
  virtual bool skip(std::uint64_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> b) : b_(b) {}
  bool read(std::uint8_t* out, std::size_t n) override;
  bool skip(std::uint64_t n) override;

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// (width, height) of a JPEG or PNG, or none for another format or a damaged header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> embedded_image_size(ByteSource& src);

}  // namespace vyx::exif
