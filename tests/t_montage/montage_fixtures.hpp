// Small pages and pictures made in memory for the montage tests, and sources that count what
// they were asked for.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "t_image/image.hpp"
#include "t_montage/color.hpp"
#include "t_montage/montage_params.hpp"
#include "t_montage/render_montage.hpp"

namespace vyx::montage::testing {

// The rgba8 layout takes four bytes per pixel, so each step of 4 writes one whole pixel.
inline image::Image solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  image::Image img(image::Layout::rgba8, w, h);
  for (std::size_t i = 0; i < img.bytes().size(); i += 4) std::memcpy(&img.bytes()[i], c.data(), 4);
  return img;
}

// An image without an alpha channel reads as alpha 255, so RGB and RGBA pictures can be compared
// with the same Rgba values. The layout needs at least three channels.
inline Rgba pixel(const image::Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.row(y) + std::size_t(x) * img.channels();
  return {p[0], p[1], p[2], img.channels() == 4 ? p[3] : std::uint8_t(255)};
}

inline MontageItem item(float x, float y, float w, float h) {
  MontageItem it;
  it.path = "/photos/a.jpg";
  it.x = x, it.y = y, it.w = w, it.h = h;
  return it;
}

// The default destination lies in a folder that is not expected to exist, so a test that really
// saves has to pass its own path.
inline MontageParams page(std::uint32_t w, std::uint32_t h, std::string dest = "/nonexistent-folder/out.jpg") {
  MontageParams p;
  p.width = w, p.height = h;
  p.background = "#102030";
  p.border_color = "#ffffff";
  p.dest_file_path = std::move(dest);
  p.output_format = "jpg";
  p.items.push_back(item(0.25f, 0.25f, 0.5f, 0.5f));
  return p;
}

// Every item decodes to `picture`; no stored thumbnails unless `thumb` is set.
struct CountingSources {
  image::Image picture = solid(40, 30, {200, 0, 0, 255});
  std::optional<image::Image> thumb;
  int decodes = 0, thumbnail_reads = 0;

  // The lambdas hold this object's address, so it must outlive the returned sources. They read
  // `thumb` and `picture` at each call, so a later change to either takes effect.
  MontageSources sources() {
    return {[this](const MontageItem&, const image::RawDisplayOptions&) {
              ++thumbnail_reads;
              return thumb;
            },
            [this](const std::string&, std::int32_t) -> Result<image::Image> {
              ++decodes;
              return picture;
            }};
  }
};

}  // namespace vyx::montage::testing
