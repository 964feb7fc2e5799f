// The Lanczos-3 passes. The vertical pass accumulates whole source rows into a float row, a loop
// the compiler vectorises; the horizontal pass walks each output pixel's sample range. Both are
// built for AVX2 and for the baseline target, picked at load time.
#include "t_image/resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "t_image/limits.hpp"

namespace vyx::image {
namespace {

// The sample range and normalised weights of one output position of one pass.
struct Taps {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::size_t offset = 0;  // into Weights::values
};
struct Weights {
  std::vector<Taps> taps;
  std::vector<float> values;
};

Weights make_weights(std::uint32_t size, double start, double extent, std::uint32_t target) {
  Weights w;
  w.taps.resize(target);
  const float ratio = float(extent / target);
  const float scale = std::max(ratio, 1.0f);
  const float support = 3.0f * scale;
  for (std::uint32_t i = 0; i < target; ++i) {
    const float c = float(start) + (float(i) + 0.5f) * ratio;
    const std::int64_t lo = std::clamp<std::int64_t>(std::int64_t(std::floor(c - support)), 0, std::int64_t(size) - 1);
    const std::int64_t hi = std::clamp<std::int64_t>(std::int64_t(std::ceil(c + support)), lo + 1, size);
    Taps& t = w.taps[i];
    t.first = std::uint32_t(lo);
    t.count = std::uint32_t(hi - lo);
    t.offset = w.values.size();
    float sum = 0.0f;
    for (std::int64_t j = lo; j < hi; ++j) {
      const float v = lanczos3((float(j) - (c - 0.5f)) / scale);
      w.values.push_back(v);
      sum += v;
    }
    // A window that lies wholly outside the kernel's lobes sums to 0: take the nearest sample.
    for (std::uint32_t k = 0; k < t.count; ++k)
      w.values[t.offset + k] = sum != 0.0f ? w.values[t.offset + k] / sum : (k == 0 ? 1.0f : 0.0f);
  }
  return w;
}

template <class T>
inline float load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return float(v);
}

// acc[s] += weight × row[s] for one source row.
template <class T>
__attribute__((target_clones("avx2", "default"))) void accumulate_row(float* acc, const std::uint8_t* row,
                                                                     std::size_t samples, float weight) {
  for (std::size_t s = 0; s < samples; ++s) acc[s] += weight * load<T>(row + s * sizeof(T));
}

// One row of the vertical pass: output row i of the float picture.
template <class T>
void vertical_row(const Image& src, const Weights& w, std::size_t i, float* acc) {
  const std::size_t samples = std::size_t(src.width()) * src.channels();
  std::fill(acc, acc + samples, 0.0f);
  const Taps& t = w.taps[i];
  for (std::uint32_t k = 0; k < t.count; ++k)
    accumulate_row<T>(acc, src.row(t.first + k), samples, w.values[t.offset + k]);
}

template <class T>
inline void store(std::uint8_t* p, float v) {
  if constexpr (std::is_same_v<T, float>) {
    v = std::clamp(v, 0.0f, 1.0f);
    std::memcpy(p, &v, 4);
  } else {
    constexpr float max = float(std::numeric_limits<T>::max());
    const T s = T(std::round(std::clamp(v, 0.0f, max)));
    std::memcpy(p, &s, sizeof s);
  }
}

// One output row: every channel of a pixel is summed in the same pass over its taps, so the
// loop over taps reads whole pixels; CH is the channel count, fixed at compile time.
template <class T, unsigned CH>
__attribute__((target_clones("avx2", "default"))) void horizontal_row(const float* in, std::uint8_t* out,
                                                                     const Taps* taps, const float* values,
                                                                     std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const Taps& t = taps[x];
    const float* weights = values + t.offset;
    const float* p = in + std::size_t(t.first) * CH;
    float sum[CH] = {};
    for (std::uint32_t k = 0; k < t.count; ++k, p += CH)
      for (unsigned c = 0; c < CH; ++c) sum[c] += weights[k] * p[c];
    for (unsigned c = 0; c < CH; ++c) store<T>(out + (std::size_t(x) * CH + c) * sizeof(T), sum[c]);
  }
}

template <class T>
void horizontal_pass(const float* in, std::uint8_t* out, const Weights& w, std::uint32_t width, unsigned ch) {
  switch (ch) {
    case 1: return horizontal_row<T, 1>(in, out, w.taps.data(), w.values.data(), width);
    case 2: return horizontal_row<T, 2>(in, out, w.taps.data(), w.values.data(), width);
    case 3: return horizontal_row<T, 3>(in, out, w.taps.data(), w.values.data(), width);
    default: return horizontal_row<T, 4>(in, out, w.taps.data(), w.values.data(), width);
  }
}

template <class T>
Image run(const Image& src, const SourceWindow& win, std::uint32_t width, std::uint32_t height) {
  const Weights vw = make_weights(src.height(), win.y, win.height, height);
  const Weights hw = make_weights(src.width(), win.x, win.width, width);
  const unsigned ch = src.channels();
  // The float picture between the passes is made one row at a time, each row consumed by the
  // horizontal pass at once: the same sums, without a picture-sized buffer.
  std::vector<float> mid(std::size_t(src.width()) * ch);
  Image out(src.layout(), width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    vertical_row<T>(src, vw, y, mid.data());
    horizontal_pass<T>(mid.data(), out.row(y), hw, width, ch);
  }
  return out;
}

}  // namespace

float lanczos3(float x) {
  if (x == 0.0f) return 1.0f;
  if (!(std::abs(x) < 3.0f)) return 0.0f;
  const float px = std::numbers::pi_v<float> * x;
  return 3.0f * std::sin(px) * std::sin(px / 3.0f) / (px * px);
}

Result<Image> resample_lanczos3(const Image& src, const SourceWindow& window, std::uint32_t width,
                                std::uint32_t height) {
  if (width == 0 || height == 0) return failf("Invalid resize target {}x{}", width, height);
  if (src.empty()) return fail("Cannot resize a picture without pixels");
  if (!(window.width > 0) || !(window.height > 0)) return fail("Invalid resize window");
  VYX_TRY_STATUS(check_pixel_budget(width, height, src.channels(), bytes_per_sample(src.layout())));
  switch (sample_type(src.layout())) {
    case SampleType::u8: return run<std::uint8_t>(src, window, width, height);
    case SampleType::u16: return run<std::uint16_t>(src, window, width, height);
    default: return run<float>(src, window, width, height);
  }
}

Result<Image> resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height) {
  if (width == src.width() && height == src.height() && !src.empty()) return src;
  return resample_lanczos3(src, {0, 0, double(src.width()), double(src.height())}, width, height);
}

}  // namespace vyx::image
