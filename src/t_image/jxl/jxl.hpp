// JPEG XL files through libjxl, fed from an 8 KiB buffered reader in 4 KiB chunks so that the
// header costs a small read. The decoder keeps the stored orientation: the orientation that
// counts is the codestream's when it says 2..8, else the Exif box's Orientation when 2..8,
// else 1; `decode_jxl_image` turns the pixels by it once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "t_image/buffered_reader.hpp"
#include "t_image/image.hpp"

namespace vyx::jxl {

struct JxlHeader {
  std::uint32_t width = 0, height = 0;  // as stored, before any orientation
  std::uint32_t color_channels = 3;     // 1 grey, 3 colour
  bool alpha = false;
  std::uint32_t bits_per_sample = 8;
  bool floating_point = false;
  std::uint32_t codestream_orientation = 1;
};

// An opened decoder whose header has been parsed; decoding continues where parsing stopped.
class JxlSource {
 public:
  struct State;
  explicit JxlSource(std::unique_ptr<State> state);
  ~JxlSource();
  JxlSource(JxlSource&&) noexcept;
  JxlSource& operator=(JxlSource&&) noexcept;
  const JxlHeader& header() const;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

bool is_jxl_extension(const std::filesystem::path& path);  // "jxl", any case
// Errors: "Failed to open JXL image: {}", "reader ended before parsing image header",
// "Failed to initialize JXL decoder: {}".
Result<JxlSource> open_jxl_decoder(const std::filesystem::path& path);
// The orientation that counts (1 when unknown or unreadable).
std::uint32_t read_jxl_orientation(const std::filesystem::path& path);
// The picture in the layout of its header, turned upright. "Failed to decode JXL image: {}".
Result<image::Image> decode_jxl_image(const std::filesystem::path& path);
// The viewer's JPEG of the file: decoded upright and fitted into 4096 pixels.
Result<std::vector<std::uint8_t>> create_jxl_preview(const std::filesystem::path& path);

}  // namespace vyx::jxl
