// The decoded picture every image path shares: a pixel layout (grey, grey+alpha, RGB, RGBA at 8
// or 16 bits; RGB and RGBA in 32-bit float), a size and tightly packed rows, top row first.
// Besides the type: the conversions to 8-bit RGB and RGBA, crop, the two mirrors and the three
// quarter turns, from which callers compose the EXIF orientation transform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vyx::image {

enum class Layout : std::uint8_t {
  grey8, grey_alpha8, rgb8, rgba8,
  grey16, grey_alpha16, rgb16, rgba16,
  rgb32f, rgba32f,
};

enum class SampleType : std::uint8_t { u8, u16, f32 };

constexpr unsigned channel_count(Layout l) {
  switch (l) {
    case Layout::grey8: case Layout::grey16: return 1;
    case Layout::grey_alpha8: case Layout::grey_alpha16: return 2;
    case Layout::rgb8: case Layout::rgb16: case Layout::rgb32f: return 3;
    default: return 4;
  }
}
constexpr SampleType sample_type(Layout l) {
  switch (l) {
    case Layout::grey8: case Layout::grey_alpha8: case Layout::rgb8: case Layout::rgba8:
      return SampleType::u8;
    case Layout::rgb32f: case Layout::rgba32f: return SampleType::f32;
    default: return SampleType::u16;
  }
}
constexpr unsigned bytes_per_sample(Layout l) {
  switch (sample_type(l)) {
    case SampleType::u8: return 1;
    case SampleType::u16: return 2;
    default: return 4;
  }
}
constexpr bool has_alpha(Layout l) { return channel_count(l) % 2 == 0; }
constexpr unsigned bytes_per_pixel(Layout l) { return channel_count(l) * bytes_per_sample(l); }

// The picture. Samples are stored in native byte order (16-bit and float samples are read and
// written through memcpy, never through a misaligned cast).
class Image {
 public:
  Image() = default;
  // Zero-filled picture; the caller has checked the size against the pixel budget.
  Image(Layout layout, std::uint32_t width, std::uint32_t height)
      : layout_(layout), width_(width), height_(height),
        data_(std::size_t(width) * height * bytes_per_pixel(layout)) {}
  Image(Layout layout, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> data)
      : layout_(layout), width_(width), height_(height), data_(std::move(data)) {}

  Layout layout() const { return layout_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  unsigned channels() const { return channel_count(layout_); }
  std::size_t row_bytes() const { return std::size_t(width_) * bytes_per_pixel(layout_); }
  bool empty() const { return width_ == 0 || height_ == 0; }

  std::uint8_t* row(std::uint32_t y) { return data_.data() + y * row_bytes(); }
  const std::uint8_t* row(std::uint32_t y) const { return data_.data() + y * row_bytes(); }
  std::vector<std::uint8_t>& bytes() { return data_; }
  const std::vector<std::uint8_t>& bytes() const { return data_; }
  std::vector<std::uint8_t> release() && { return std::move(data_); }

  bool operator==(const Image&) const = default;

 private:
  Layout layout_ = Layout::rgb8;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> data_;
};

// Conversions. 16-bit samples become round(v / 257), float samples clamp(v, 0, 1) × 255 rounded;
// grey is replicated into R, G and B; a missing alpha is 255. A picture already in the target
// layout is copied.
Image to_rgb8(const Image& src);
Image to_rgba8(const Image& src);
Image to_rgba8(Image&& src);
Image to_rgb8(Image&& src);

// The rectangle clipped to the picture (an empty result when it lies outside).
Image crop(const Image& src, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height);
Image flip_horizontal(const Image& src);  // mirror left to right
Image flip_vertical(const Image& src);    // mirror top to bottom
Image rotate90(const Image& src);         // a quarter turn clockwise
Image rotate180(const Image& src);
Image rotate270(const Image& src);        // a quarter turn counter-clockwise
// Turns a picture upright by its EXIF orientation: 2 mirror left-right, 3 half turn, 4 mirror
// top-bottom, 5 quarter turn clockwise then mirror left-right, 6 quarter turn clockwise,
// 7 three quarter turns clockwise then mirror left-right, 8 three quarter turns clockwise;
// any other value leaves it as it is.
Image apply_orientation(Image src, std::uint32_t orientation);

}  // namespace vyx::image
