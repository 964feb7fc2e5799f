/*
 * Applies a set of edits to a loaded picture in a fixed order: geometry first, then tone, blur and
 * colour, and a named filter last. Steps that change the size or can fail return a new image,
 * while the colour steps work in place. Brightness, contrast, saturation and sepia convert the
 * picture to 8-bit RGBA, so steps after them see that layout; hue rotation, inversion and blur
 * keep the layout they are given. Each result feeds the next step, so reordering them changes the
 * output.
 */
#include "t_image/edit/operations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/runtime.hpp"
#include "t_cache_storage/media_formats.hpp"
#include "t_image/limits.hpp"
#include "t_image/resize.hpp"

namespace vyx::edit {
namespace {

using image::Layout;
using image::SampleType;

// Clamps before converting, since an out-of-range float to integer conversion is undefined. The
// fraction is dropped: 151.5 becomes 151.
std::uint8_t trunc_u8(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Reads and writes one sample of any layout as a float in its own range (0..255, 0..65535, or
// the float value itself).
float get_sample(const std::uint8_t* p, SampleType t) {
  switch (t) {
    case SampleType::u8: return *p;
    case SampleType::u16: {
      std::uint16_t v;
      // Copied bytewise because a byte pointer carries no promise of alignment for wider samples.
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}
// Does not clamp or round: callers must pass a value within the range of an integer sample.
void put_sample(std::uint8_t* p, SampleType t, float v) {
  switch (t) {
    case SampleType::u8: *p = static_cast<std::uint8_t>(v); return;
    case SampleType::u16: {
      auto s = static_cast<std::uint16_t>(v);
      std::memcpy(p, &s, 2);
      return;
    }
    default: std::memcpy(p, &v, 4); return;
  }
}
// Float samples count 1.0 as full intensity here.
float sample_max(SampleType t) { return t == SampleType::u8 ? 255.0f : t == SampleType::u16 ? 65535.0f : 1.0f; }

// Calls fn(pixel pointer) for every pixel.
template <class Fn>
void each_pixel(Image& img, Fn fn) {
  // Walks the pixels as one continuous run, which relies on rows having no padding between them.
  const unsigned bpp = image::bytes_per_pixel(img.layout());
  std::uint8_t* p = img.bytes().data();
  const std::size_t n = std::size_t(img.width()) * img.height();
  for (std::size_t i = 0; i < n; ++i, p += bpp) fn(p);
}

// The RGBA 8-bit steps: converted once, then changed in place.
template <class Fn>
void each_rgba8(Image& img, Fn fn) {
  // Replaces the caller's image, so its layout may differ afterwards.
  if (img.layout() != Layout::rgba8) img = image::to_rgba8(std::move(img));
  each_pixel(img, fn);
}

}  // namespace

// Matches exact values only: 450 leaves the picture unturned here.
Image quarter_turn_unreduced(Image src, std::int32_t rotate) {
  switch (rotate) {
    case 90: case -270: return image::rotate90(src);
    case 180: case -180: return image::rotate180(src);
    case 270: case -90: return image::rotate270(src);
    default: return src;
  }
}

Image rotate_image_quarter_turns(Image src, std::int32_t degrees) {
  // Reduces to 0..359 first, as the remainder keeps its sign: -90 becomes 270 and 450 becomes 90.
  // An angle such as 45 returns the picture unchanged.
  std::int32_t r = degrees % 360;
  if (r < 0) r += 360;
  return r == 90 || r == 180 || r == 270 ? quarter_turn_unreduced(std::move(src), r) : src;
}

// Turns clockwise for positive degrees, on a canvas enlarged to hold the whole turned picture. It
// walks the output pixels and looks up where each came from, so no holes appear.
Result<Image> rotate_image_by_angle(const Image& input, float degrees) {
  const Image src = image::to_rgba8(input);
  const std::uint32_t w = src.width(), h = src.height();
  const float theta = degrees * 0.017453292f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  auto side = [](float v) -> std::uint64_t {
    float up = std::ceil(v);
    // Written as a negated test so that NaN also gives 0. The cap below keeps the integer
    // conversion defined, and the budget check then judges the size.
    if (!(up > 0)) return 0;
    return up >= 4294967295.0f ? 4294967295u : static_cast<std::uint64_t>(up);
  };
  // The bounding box of the turned rectangle: 100x50 at 30 degrees needs 86.6 + 25, so 112 wide,
  // and 50 + 43.3, so 94 high.
  const std::uint64_t W64 = side(std::fabs(c) * fw + std::fabs(s) * fh);
  const std::uint64_t H64 = side(std::fabs(s) * fw + std::fabs(c) * fh);
  // Must precede the allocation and the narrowing to 32 bits.
  VYX_TRY_STATUS(image::check_pixel_budget(W64, H64, 4, 1));
  const auto W = static_cast<std::uint32_t>(W64), H = static_cast<std::uint32_t>(H64);
  Image out(Layout::rgba8, W, H);
  if (src.empty()) return out;
  const float half_w = fw * 0.5f, half_h = fh * 0.5f;
  const float cw = static_cast<float>(W) * 0.5f, ch = static_cast<float>(H) * 0.5f;
  const float max_x = fw - 1.0f, max_y = fh - 1.0f;
  for (std::uint32_t y = 0; y < H; ++y) {
    std::uint8_t* dst = out.row(y);
    const float dy = static_cast<float>(y) - ch;
    for (std::uint32_t x = 0; x < W; ++x, dst += 4) {
      const float dx = static_cast<float>(x) - cw;
      // Rotates the offset from the output's centre backwards, then moves it to the source's
      // centre.
      float sx = c * dx + s * dy + half_w;
      float sy = c * dy - s * dx + half_h;
      // How far the point lies outside the source's pixel centres, on the worse axis; zero or
      // negative means inside. From one pixel out, the output pixel keeps its initial value.
      const float d = std::max(std::max(-sx, -sy), std::max(sx - max_x, sy - max_y));
      if (d >= 1.0f) continue;
      sx = std::clamp(sx, 0.0f, max_x);
      sy = std::clamp(sy, 0.0f, max_y);
      const auto x0 = static_cast<std::uint32_t>(std::floor(sx)), y0 = static_cast<std::uint32_t>(std::floor(sy));
      // On the last column or row the neighbour is the pixel itself, which avoids reading past the
      // edge.
      const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      const std::uint8_t* p00 = src.row(y0) + x0 * 4;
      const std::uint8_t* p10 = src.row(y0) + x1 * 4;
      const std::uint8_t* p01 = src.row(y1) + x0 * 4;
      const std::uint8_t* p11 = src.row(y1) + x1 * 4;
      for (int k = 0; k < 4; ++k) {
        // Bilinear mix of the four neighbours, alpha included.
        const float v = (p00[k] * (1 - fx) + p10[k] * fx) * (1 - fy) + (p01[k] * (1 - fx) + p11[k] * fx) * fy;
        dst[k] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
      // Fades the border over one pixel to smooth the slanted edge: at d = 0.25 an alpha of 200
      // becomes 150. Inside, the factor is capped at 1.
      dst[3] = static_cast<std::uint8_t>(std::clamp(std::round(dst[3] * std::min(1.0f - d, 1.0f)), 0.0f, 255.0f));
    }
  }
  return out;
}

void adjust_brightness(Image& img, std::int32_t percent) {
  // With 50 percent the factor is 1.5, so 101 becomes 151 and 200 stops at 255. At -100 or below
  // the colours are black; alpha is untouched.
  const float f = static_cast<float>(percent + 100) / 100.0f;
  each_rgba8(img, [f](std::uint8_t* p) {
    for (int k = 0; k < 3; ++k) p[k] = trunc_u8(p[k] * f);
  });
}

void adjust_contrast(Image& img, float percent) {
  const float f = (percent + 100.0f) / 100.0f;
  each_rgba8(img, [f](std::uint8_t* p) {
    // Stretches around 128: at 50 percent, 200 becomes 236, while 40 would be -4 and becomes 0.
    for (int k = 0; k < 3; ++k) p[k] = trunc_u8((static_cast<float>(p[k]) - 128.0f) * f + 128.0f);
  });
}

// The factor is a multiplier, not a percentage: 0 gives grey, 1 leaves the colours as they are,
// and more pushes each channel away from the grey level g.
void adjust_saturation(Image& img, float factor) {
  each_rgba8(img, [factor](std::uint8_t* p) {
    const float g = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    for (int k = 0; k < 3; ++k) p[k] = trunc_u8(g + factor * (static_cast<float>(p[k]) - g));
  });
}

void apply_sepia(Image& img) {
  each_rgba8(img, [](std::uint8_t* p) {
    // Copied first because every output channel needs all three original values. The red and green
    // weights sum to more than 1, so white clamps there, while its blue becomes 238.
    const float r = p[0], g = p[1], b = p[2];
    p[0] = trunc_u8(0.393f * r + 0.769f * g + 0.189f * b);
    p[1] = trunc_u8(0.349f * r + 0.686f * g + 0.168f * b);
    p[2] = trunc_u8(0.272f * r + 0.534f * g + 0.131f * b);
  });
}

void apply_hue_rotation(Image& img, std::int32_t degrees) {
  const double a = degrees * (3.14159265358979323846 / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  // Each row sums to 1 at every angle, so neutral greys keep their level apart from rounding.
  const double m[3][3] = {
      {0.213 + 0.787 * c - 0.213 * s, 0.715 - 0.715 * c - 0.715 * s, 0.072 - 0.072 * c + 0.928 * s},
      {0.213 - 0.213 * c + 0.143 * s, 0.715 + 0.285 * c + 0.140 * s, 0.072 - 0.072 * c - 0.283 * s},
      {0.213 - 0.213 * c - 0.787 * s, 0.715 - 0.715 * c + 0.715 * s, 0.072 + 0.928 * c + 0.072 * s},
  };
  const SampleType t = image::sample_type(img.layout());
  const unsigned bs = image::bytes_per_sample(img.layout());
  // Covers grey with alpha too: the single grey sample stands in for all three inputs and only it
  // is written back, so alpha survives.
  const bool grey = img.channels() < 3;
  // Float samples are clamped to 0..255 like 8-bit ones.
  const double top = t == SampleType::u16 ? 65535.0 : 255.0;
  each_pixel(img, [&](std::uint8_t* p) {
    double rgb[3];
    for (int k = 0; k < 3; ++k) rgb[k] = get_sample(p + (grey ? 0 : k * bs), t);
    for (int k = 0; k < (grey ? 1 : 3); ++k) {
      double v = std::clamp(m[k][0] * rgb[0] + m[k][1] * rgb[1] + m[k][2] * rgb[2], 0.0, top);
      put_sample(p + k * bs, t, t == SampleType::f32 ? static_cast<float>(v) : static_cast<float>(std::trunc(v)));
    }
  });
}

void apply_invert(Image& img) {
  const SampleType t = image::sample_type(img.layout());
  const unsigned bs = image::bytes_per_sample(img.layout());
  // Alpha is left out, as inverting it would make opaque pixels transparent.
  const unsigned colours = img.channels() - (image::has_alpha(img.layout()) ? 1 : 0);
  const float top = sample_max(t);
  each_pixel(img, [&](std::uint8_t* p) {
    // An 8-bit 200 becomes 55. Float results are not clamped, so 1.5 becomes -0.5.
    for (unsigned k = 0; k < colours; ++k) put_sample(p + k * bs, t, top - get_sample(p + k * bs, t));
  });
}

Image to_grey_bt709(const Image& picture) {
  const Image rgb = image::to_rgb8(picture);
  Image out(Layout::grey8, rgb.width(), rgb.height());
  const std::uint8_t* s = rgb.bytes().data();
  for (std::uint8_t& g : out.bytes()) {
    // Integer weights sum to 10,000 and the added 5,000 rounds to nearest: white stays 255 and
    // pure red gives 54. Alpha is lost, as the result has one channel.
    g = static_cast<std::uint8_t>((2126u * s[0] + 7152u * s[1] + 722u * s[2] + 5000u) / 10000u);
    s += 3;
  }
  return out;
}

// Grows with sigma, with a minimum of 3; setting the lowest bit keeps it odd, so there is a centre
// tap. Sigma 2 gives 11 and sigma 0.5 gives 3.
std::uint32_t blur_kernel_size(float sigma) {
  const float k0 = ((sigma - 0.8f) / 0.3f + 1.0f) * 2.0f + 1.0f;
  return static_cast<std::uint32_t>(std::max(k0, 3.0f)) | 1u;
}

Result<Image> gaussian_blur(const Image& picture, float sigma) {
  // Rejects NaN, infinity, zero and subnormal values before sigma is used as a divisor.
  if (!std::isnormal(sigma) || sigma <= 0) return fail(std::string(kBadSigma));
  const std::uint32_t k = blur_kernel_size(sigma);
  const int radius = static_cast<int>(k / 2);
  // A sampled Gaussian of k taps normalised to 1.
  std::vector<float> weights(k);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    weights[i + radius] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
    sum += weights[i + radius];
  }
  for (float& w : weights) w /= sum;

  const std::uint32_t w = picture.width(), h = picture.height();
  const unsigned ch = picture.channels();
  const SampleType t = image::sample_type(picture.layout());
  const unsigned bs = image::bytes_per_sample(picture.layout());
  if (picture.empty()) return picture;
  // Horizontal pass into float rows, then the vertical pass back into the layout; edges clamped.
  std::vector<float> mid(std::size_t(w) * h * ch);
  // Two one-dimensional passes cost 2k taps per sample instead of k squared. The intermediate
  // stays in float so that rounding happens once, at the end.
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = picture.row(y);
    float* out = mid.data() + std::size_t(y) * w * ch;
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        float acc = 0;
        for (int i = -radius; i <= radius; ++i) {
          // Signed 64-bit arithmetic lets the position go below zero before clamping: at x = 0
          // with radius 2, columns 0, 0, 0, 1 and 2 are read.
          const auto sx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t(x) + i, 0, w - 1));
          acc += weights[i + radius] * get_sample(row + (std::size_t(sx) * ch + c) * bs, t);
        }
        out[std::size_t(x) * ch + c] = acc;
      }
  }
  Image result(picture.layout(), w, h);
  const float top = sample_max(t);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = result.row(y);
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        float acc = 0;
        for (int i = -radius; i <= radius; ++i) {
          const auto sy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t(y) + i, 0, h - 1));
          acc += weights[i + radius] * mid[(std::size_t(sy) * w + x) * ch + c];
        }
        // Integer samples are clamped and rounded because put_sample only truncates; float samples
        // keep values outside 0..1.
        put_sample(row + (std::size_t(x) * ch + c) * bs, t, t == SampleType::f32 ? acc : std::round(std::clamp(acc, 0.0f, top)));
      }
  }
  return result;
}

// Unset or neutral settings skip their step, which also avoids a needless conversion to 8 bits.
// The first failure ends the chain and is returned.
Result<Image> apply_image_edits(const std::filesystem::path& source, const ImageEdits& e, const EditableLoader& load) {
  if (cache::is_layered_document_extension(source)) return fail(std::string(kLayeredDocument));
  VYX_TRY(Image img, load(source, e.orientation));
  if (e.flip_horizontal) img = image::flip_horizontal(img);
  if (e.flip_vertical) img = image::flip_vertical(img);
  img = quarter_turn_unreduced(std::move(img), e.rotate);
  if (e.crop_angle != 0) {
    // The one step moved to a blocking job of its own: it is the costliest per pixel.
    auto job = rt::shared().spawn_blocking([&img, angle = e.crop_angle] { return rotate_image_by_angle(img, angle); });
    // The job borrows img by reference, so img must not be changed or destroyed until join
    // returns.
    auto joined = job.join();
    if (!joined) return failf("Failed to join rotate task: {}", joined.error());
    VYX_TRY(img, std::move(*joined));
  }
  // The rectangle is in coordinates of the flipped and turned picture. A zero width or height
  // means no crop.
  if (e.crop_width != 0 && e.crop_height != 0) img = image::crop(img, e.crop_x, e.crop_y, e.crop_width, e.crop_height);
  // Both sides must be given and non-zero; one alone is ignored, with no side derived from the
  // aspect ratio.
  if (e.resize_width.value_or(0) != 0 && e.resize_height.value_or(0) != 0) {
    VYX_TRY(img, image::resize_lanczos3(img, *e.resize_width, *e.resize_height));
  }
  if (e.brightness && *e.brightness != 0) adjust_brightness(img, *e.brightness);
  if (e.contrast && *e.contrast != 0) adjust_contrast(img, *e.contrast);
  if (e.blur && *e.blur > 0) {
    VYX_TRY(img, gaussian_blur(img, *e.blur));
  }
  if (e.hue_rotate && *e.hue_rotate != 0) apply_hue_rotation(img, *e.hue_rotate);
  // Compared with a tolerance because the neutral value is 1, not 0.
  if (e.saturation && std::fabs(*e.saturation - 1.0f) > std::numeric_limits<float>::epsilon())
    adjust_saturation(img, *e.saturation);
  // Names are matched exactly, and an unknown one leaves the picture as it is.
  if (e.filter == "grayscale") img = to_grey_bt709(img);
  else if (e.filter == "invert") apply_invert(img);
  else if (e.filter == "sepia") apply_sepia(img);
  return img;
}

}  // namespace vyx::edit
