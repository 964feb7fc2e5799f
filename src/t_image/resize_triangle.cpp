/*
 * Resizes pictures with a triangle filter in two passes: rows are first brought to the target
 * width, then the finished intermediate rows are blended into output rows. make_kernel runs once
 * per axis, and its fixed-point weights serve the three paths: integer RGB, integer RGBA and a
 * float path for the other sample types. The intermediate picture has the target's width and the
 * source's height, and must be complete before the vertical pass reads it. resize_triangle brings
 * its input to 8-bit RGB or RGBA, while resize_triangle_native keeps the source's layout.
 */
#include "t_image/resize_triangle.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace vyx::image {

namespace {

// The shift by 8 in rows_rgb is written for 14 bits, leaving the 6 extra bits that column_rgb
// removes again, so the two must change together.
constexpr int kWeightBits = 14;  // weights sum to 1 << 14

// For each output sample: the first source sample and the fixed-point weights of the run.
struct Kernel {
  std::vector<std::int32_t> start;
  std::vector<std::int32_t> count;
  // Output sample i owns the slots from i × taps on; only the first count[i] of them are
  // meaningful.
  std::vector<std::int32_t> weights;  // `taps` per output sample, zero padded
  // The stride between runs in weights, not the length of a run.
  int taps = 0;
};

// Worked example, 4 samples to 2: scale, stretch and support are 2. Output 0 is centred at 1 and
// sees samples 0 to 2 with raw weights 0.75, 0.75 and 0.25. Divided by their sum 1.75 they
// quantise to 7022, 7022 and 2341, one more than 16384, so the first drops to 7021.
Kernel make_kernel(std::uint32_t src, std::uint32_t dst) {
  Kernel k;
  const double scale = double(src) / double(dst);
  // When enlarging, the stretch stays 1 and the filter is plain linear interpolation: in 2 to 4,
  // output 1 is centred at 0.75 and takes 12288 of sample 0 and 4096 of sample 1.
  const double stretch = std::max(1.0, scale);  // the filter widens with the reduction
  const double support = stretch;
  // Rounding the window outwards at both ends can add nearly two samples to its width of 2 ×
  // support, which the extra 2 leaves room for.
  k.taps = static_cast<int>(std::ceil(support * 2)) + 2;
  k.start.resize(dst);
  k.count.resize(dst);
  k.weights.assign(std::size_t(dst) * k.taps, 0);
  std::vector<double> w(k.taps);
  for (std::uint32_t i = 0; i < dst; ++i) {
    // Positions are measured at pixel centres, which is why both output and source indices get
    // 0.5; dropping one of them would shift the picture.
    const double center = (i + 0.5) * scale;
    // Samples beyond the picture's edge are cut off, and the division by sum below spreads their
    // share over those that remain.
    int lo = std::max(0, static_cast<int>(std::floor(center - support)));
    int hi = std::min(static_cast<int>(src), static_cast<int>(std::ceil(center + support)));
    double sum = 0;
    int n = 0;
    for (int j = lo; j < hi && n < k.taps; ++j) {
      double x = std::abs((j + 0.5 - center) / stretch);
      double v = x < 1.0 ? 1.0 - x : 0.0;
      w[n++] = v;
      sum += v;
    }
    // Trim zero weights at both ends so the runs stay short.
    int first = 0, last = n;
    while (first < last && w[first] == 0) ++first;
    while (last > first && w[last - 1] == 0) --last;
    if (first == last || sum <= 0) {  // cannot happen for sane sizes; keep the nearest sample
      k.start[i] = std::min<int>(static_cast<int>(center), static_cast<int>(src) - 1);
      k.count[i] = 1;
      k.weights[std::size_t(i) * k.taps] = 1 << kWeightBits;
      continue;
    }
    k.start[i] = lo + first;
    k.count[i] = last - first;
    std::int32_t* out = &k.weights[std::size_t(i) * k.taps];
    std::int32_t total = 0;
    int biggest = 0;
    for (int t = first; t < last; ++t) {
      auto q = static_cast<std::int32_t>(std::lround(w[t] / sum * (1 << kWeightBits)));
      out[t - first] = q;
      total += q;
      if (q > out[biggest]) biggest = t - first;
    }
    // Rounding can leave the total slightly off, and the largest weight absorbs the difference
    // with the least relative change. Without this, flat areas could change brightness; with it, a
    // row of 255 stays 255.
    out[biggest] += (1 << kWeightBits) - total;  // the weights sum to exactly one
  }
  return k;
}

// Horizontal pass of RGB: 8-bit in, samples × 64 out (6 extra bits carried to the second pass).
__attribute__((target_clones("avx2", "default")))
void rows_rgb(const std::uint8_t* src, std::uint32_t sw, std::uint32_t rows, const Kernel& k, std::uint32_t dw,
              std::uint16_t* out) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = src + std::size_t(y) * sw * 3;
    std::uint16_t* o = out + std::size_t(y) * dw * 3;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::int32_t* w = &k.weights[std::size_t(x) * k.taps];
      const std::uint8_t* p = s + std::size_t(k.start[x]) * 3;
      std::int32_t r = 0, g = 0, b = 0;
      for (int t = 0; t < k.count[x]; ++t) {
        r += w[t] * p[3 * t];
        g += w[t] * p[3 * t + 1];
        b += w[t] * p[3 * t + 2];
      }
      // Adding 128 before the shift rounds to nearest. A full 255 becomes 255 × 16384 >> 8 =
      // 16320, well within 16 bits.
      o[3 * x] = static_cast<std::uint16_t>((r + (1 << 7)) >> 8);
      o[3 * x + 1] = static_cast<std::uint16_t>((g + (1 << 7)) >> 8);
      o[3 * x + 2] = static_cast<std::uint16_t>((b + (1 << 7)) >> 8);
    }
  }
}

// Vertical pass of RGB: one output row from the weighted intermediate rows.
__attribute__((target_clones("avx2", "default")))
void column_rgb(const std::uint16_t* inter, std::size_t row_len, const Kernel& k, std::uint32_t y, std::uint8_t* out,
                std::int32_t* acc) {
  // The caller reuses one accumulator for all output rows, so the previous row's sums must be
  // cleared first.
  std::fill(acc, acc + row_len, 0);
  const std::int32_t* w = &k.weights[std::size_t(y) * k.taps];
  for (int t = 0; t < k.count[y]; ++t) {
    const std::uint16_t* r = inter + std::size_t(k.start[y] + t) * row_len;
    const std::int32_t wt = w[t];
    // Working through whole rows reads memory in order and gives the compiler a simple loop to
    // vectorise. The largest sum, 16320 × 16384 = 267,386,880, fits in 32 bits.
    for (std::size_t i = 0; i < row_len; ++i) acc[i] += wt * r[i];
  }
  // Removes the 14 weight bits of this pass and the 6 bits carried over from the horizontal one.
  constexpr int shift = kWeightBits + 6;
  for (std::size_t i = 0; i < row_len; ++i) {
    std::int32_t v = (acc[i] + (1 << (shift - 1))) >> shift;
    out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
}

Result<Image> resize_rgb(const Image& src, std::uint32_t dw, std::uint32_t dh) {
  const std::uint32_t sw = src.width(), sh = src.height();
  Kernel kx = make_kernel(sw, dw), ky = make_kernel(sh, dh);
  std::vector<std::uint16_t> inter(std::size_t(dw) * sh * 3);
  // rows_rgb steps through the source by width × 3 bytes, so it depends on rows without padding.
  rows_rgb(src.bytes().data(), sw, sh, kx, dw, inter.data());
  Image out(Layout::rgb8, dw, dh);
  std::vector<std::int32_t> acc(std::size_t(dw) * 3);
  for (std::uint32_t y = 0; y < dh; ++y) column_rgb(inter.data(), std::size_t(dw) * 3, ky, y, out.row(y), acc.data());
  return out;
}

// RGBA: colours are weighted by their alpha (premultiplied) in both passes and divided by the
// accumulated alpha at the end, so a transparent pixel adds nothing to its neighbours.
__attribute__((target_clones("avx2", "default")))
void rows_rgba(const std::uint8_t* src, std::uint32_t sw, std::uint32_t rows, const Kernel& k, std::uint32_t dw,
               std::int64_t* out) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = src + std::size_t(y) * sw * 4;
    std::int64_t* o = out + std::size_t(y) * dw * 4;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::int32_t* w = &k.weights[std::size_t(x) * k.taps];
      const std::uint8_t* p = s + std::size_t(k.start[x]) * 4;
      std::int64_t r = 0, g = 0, b = 0, a = 0;
      for (int t = 0; t < k.count[x]; ++t) {
        // The weight is multiplied by alpha once and reused for the three colours, so colour and
        // alpha sums carry the same factor and can be divided later.
        const std::int64_t wa = std::int64_t{w[t]} * p[4 * t + 3];
        r += wa * p[4 * t];
        g += wa * p[4 * t + 1];
        b += wa * p[4 * t + 2];
        a += wa;
      }
      // Sums go on unrounded at full precision. After the second pass a colour can reach 255 × 255
      // × 2^28, about 1.7 × 10^13, which is why this path needs 64-bit values.
      o[4 * x] = r;
      o[4 * x + 1] = g;
      o[4 * x + 2] = b;
      o[4 * x + 3] = a;
    }
  }
}

Result<Image> resize_rgba(const Image& src, std::uint32_t dw, std::uint32_t dh) {
  const std::uint32_t sw = src.width(), sh = src.height();
  Kernel kx = make_kernel(sw, dw), ky = make_kernel(sh, dh);
  std::vector<std::int64_t> inter(std::size_t(dw) * sh * 4);
  rows_rgba(src.bytes().data(), sw, sh, kx, dw, inter.data());
  Image out(Layout::rgba8, dw, dh);
  std::vector<std::int64_t> acc(std::size_t(dw) * 4);
  const std::size_t row_len = std::size_t(dw) * 4;
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::int32_t* w = &ky.weights[std::size_t(y) * ky.taps];
    for (int t = 0; t < ky.count[y]; ++t) {
      const std::int64_t* r = inter.data() + std::size_t(ky.start[y] + t) * row_len;
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += w[t] * r[i];
    }
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::int64_t a = acc[4 * x + 3];  // alpha × 2^28
      constexpr int alpha_shift = 2 * kWeightBits;
      // Half of 2^28 is added so that the shift rounds to nearest: an opaque and a transparent
      // pixel in equal parts give 127.5, stored as 128.
      std::int64_t alpha = (a + (std::int64_t{1} << (alpha_shift - 1))) >> alpha_shift;
      o[4 * x + 3] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(alpha, 0, 255));
      for (int c = 0; c < 3; ++c) {
        // The weight scale cancels in the division, and a / 2 rounds to nearest. Blending an
        // opaque 200 with a transparent pixel gives 200 again, not a darkened 100. With no alpha
        // at all the colour is set to 0, which also avoids dividing by zero.
        std::int64_t v = a > 0 ? (acc[4 * x + c] + a / 2) / a : 0;
        o[4 * x + c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
      }
    }
  }
  return out;
}

// Any other layout (grey, 16-bit, float) in its own sample type: the same weights applied in
// single precision, colours premultiplied by alpha where there is one, and each result rounded
// back to the sample type (16-bit clamped to its range; float samples kept as they are, HDR
// values above 1 included).
template <class S>
float load_sample(const std::uint8_t* p) {
  S v;
  // Copying the bytes avoids reading a byte buffer through a pointer of another type, which would
  // break aliasing and alignment rules.
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

template <class S>
void store_sample(std::uint8_t* p, float v) {
  S out;
  if constexpr (std::is_same_v<S, float>) {
    out = v;
  } else {
    constexpr float top = static_cast<float>(std::numeric_limits<S>::max());
    // The clamp comes before the conversion because a float outside the range of S cannot be
    // converted meaningfully; small rounding excesses above the top value are caught here.
    out = static_cast<S>(std::lround(std::clamp(v, 0.0f, top)));
  }
  std::memcpy(p, &out, sizeof out);
}

template <class S>
Result<Image> resize_float(const Image& src, std::uint32_t dw, std::uint32_t dh) {
  const std::uint32_t sw = src.width(), sh = src.height();
  const unsigned ch = src.channels();
  const bool alpha = has_alpha(src.layout());
  const unsigned colours = alpha ? ch - 1 : ch;
  // A power of two, so the fixed-point weights convert to float exactly and still sum to 1.
  constexpr float unit = 1.0f / (1 << kWeightBits);
  Kernel kx = make_kernel(sw, dw), ky = make_kernel(sh, dh);

  // Starts zeroed, which the += in the loop below relies on.
  std::vector<float> inter(std::size_t(dw) * sh * ch);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = src.row(y);
    float* o = inter.data() + std::size_t(y) * dw * ch;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::int32_t* w = &kx.weights[std::size_t(x) * kx.taps];
      for (int t = 0; t < kx.count[x]; ++t) {
        const std::uint8_t* p = row + (std::size_t(kx.start[x]) + t) * ch * sizeof(S);
        const float wt = w[t] * unit;
        // Alpha is the last channel and stays in sample units, such as 0 to 65535 for 16 bits. It
        // needs no normalising, because the colours are divided by an alpha sum in the same units.
        const float a = alpha ? load_sample<S>(p + colours * sizeof(S)) : 1.0f;
        for (unsigned c = 0; c < colours; ++c) o[x * ch + c] += wt * a * load_sample<S>(p + c * sizeof(S));
        if (alpha) o[x * ch + colours] += wt * a;
      }
    }
  }
  Image out(src.layout(), dw, dh);
  const std::size_t row_len = std::size_t(dw) * ch;
  std::vector<float> acc(row_len);
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const std::int32_t* w = &ky.weights[std::size_t(y) * ky.taps];
    for (int t = 0; t < ky.count[y]; ++t) {
      const float* r = inter.data() + std::size_t(ky.start[y] + t) * row_len;
      const float wt = w[t] * unit;
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += wt * r[i];
    }
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < dw; ++x) {
      float* px = &acc[std::size_t(x) * ch];
      // For layouts without alpha the colours were summed unweighted and are stored without a
      // division.
      const float a = alpha ? px[colours] : 1.0f;
      for (unsigned c = 0; c < colours; ++c)
        store_sample<S>(o + (std::size_t(x) * ch + c) * sizeof(S), alpha ? (a > 0 ? px[c] / a : 0.0f) : px[c]);
      if (alpha) store_sample<S>(o + (std::size_t(x) * ch + colours) * sizeof(S), a);
    }
  }
  return out;
}

}  // namespace

// The result is 8-bit whatever came in: grey, 16-bit and float pictures return as rgb8, or as
// rgba8 when they have alpha. A target equal to the source's size still runs both passes, where
// each kernel shrinks to a single full weight and RGB samples come out unchanged.
Result<Image> resize_triangle(const Image& src, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || src.empty()) return fail("empty picture or target");
  if (has_alpha(src.layout())) {
    if (src.layout() == Layout::rgba8) return resize_rgba(src, width, height);
    return resize_rgba(to_rgba8(src), width, height);
  }
  if (src.layout() == Layout::rgb8) return resize_rgb(src, width, height);
  return resize_rgb(to_rgb8(src), width, height);
}

Result<Image> resize_triangle_native(const Image& src, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || src.empty()) return fail("empty picture or target");
  switch (src.layout()) {
    case Layout::rgb8: return resize_rgb(src, width, height);
    case Layout::rgba8: return resize_rgba(src, width, height);
    case Layout::grey8: case Layout::grey_alpha8: return resize_float<std::uint8_t>(src, width, height);
    case Layout::rgb32f: case Layout::rgba32f: return resize_float<float>(src, width, height);
    // Whatever is not listed above is read as 16-bit samples, so a new layout with another sample
    // size needs its own case.
    default: return resize_float<std::uint16_t>(src, width, height);
  }
}

}  // namespace vyx::image
