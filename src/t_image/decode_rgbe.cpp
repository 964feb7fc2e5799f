// Radiance RGBE (.hdr, .rgbe), read by our own code: the text header, the resolution line, and
// flat, old-style run-length and adaptive run-length scanlines, into RGB float with the sRGB
// transfer curve applied (values above 1 continue the curve; conversions to 8 bits clamp).
#include <cmath>
#include <cstdio>
#include <string_view>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

// Reads the header line by line, then alternates between unpacking one scanline into a reused RGBE
// buffer and converting it to floats in the output row. A single Cursor runs through header and
// pixels, so each step must leave it exactly at the start of the next. read_scanline picks the
// encoding afresh for every row, and the resolution line decides where rows and columns land.
struct Cursor {
  Bytes b;
  std::size_t at = 0;
  bool line(std::string_view* out) {
    const std::size_t start = at;
    while (at < b.size() && b[at] != '\n') ++at;
    // A line without its newline counts as cut short.
    if (at >= b.size()) return false;
    *out = std::string_view(reinterpret_cast<const char*>(b.data()) + start, at - start);
    ++at;
    return true;
  }
  std::size_t left() const { return b.size() - at; }
};


// One scanline of `w` RGBE pixels into `out` (4 bytes a pixel).
Status read_scanline(Cursor& c, std::uint32_t w, std::uint8_t* out) {
  if (c.left() < 4) return fail("Radiance HDR pixel data is cut short");
  const std::uint8_t* p = c.b.data() + c.at;
  const bool adaptive = w >= 8 && w <= 0x7FFF && p[0] == 2 && p[1] == 2 && !(p[2] & 0x80);
  if (adaptive) {
    // The marker's last two bytes hold the width, high byte first: 4 and 0 mean 1024.
    if ((std::uint32_t(p[2]) << 8 | p[3]) != w) return fail("Radiance HDR scanline width mismatch");
    c.at += 4;
    // The four components are stored one after another for the whole row, so each pass fills every
    // fourth byte.
    for (unsigned ch = 0; ch < 4; ++ch) {
      for (std::uint32_t x = 0; x < w;) {
        if (c.left() < 1) return fail("Radiance HDR pixel data is cut short");
        unsigned count = c.b[c.at++];
        // Above 128 is a run: 131 repeats the next byte 3 times. From 1 to 128 is the number of
        // literal bytes that follow.
        if (count > 128) {
          count -= 128;
          if (count > w - x || c.left() < 1) return fail("Radiance HDR run is invalid");
          const std::uint8_t v = c.b[c.at++];
          for (unsigned k = 0; k < count; ++k) out[(x++) * 4 + ch] = v;
        } else {
          if (count == 0 || count > w - x || c.left() < count) return fail("Radiance HDR run is invalid");
          for (unsigned k = 0; k < count; ++k) out[(x++) * 4 + ch] = c.b[c.at++];
        }
      }
    }
    return ok();
  }
  // Flat pixels, where (1, 1, 1, n) repeats the previous pixel n << shift times.
  unsigned shift = 0;
  for (std::uint32_t x = 0; x < w;) {
    if (c.left() < 4) return fail("Radiance HDR pixel data is cut short");
    const std::uint8_t* q = c.b.data() + c.at;
    c.at += 4;
    if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
      if (x == 0 || shift > 24) return fail("Radiance HDR run is invalid");
      // Consecutive repeat markers supply successive bytes of the count, low byte first: n = 5 and
      // then n = 1 repeat 5 + 256 = 261 times. An ordinary pixel resets the shift.
      const std::uint64_t count = std::uint64_t(q[3]) << shift;
      if (count > w - x) return fail("Radiance HDR run is invalid");
      for (std::uint64_t k = 0; k < count; ++k, ++x) std::memcpy(out + x * 4, out + (x - 1) * 4, 4);
      shift += 8;
      continue;
    }
    std::memcpy(out + x * 4, q, 4);
    ++x;
    shift = 0;
  }
  return ok();
}

}  // namespace

Result<Image> decode_rgbe(Bytes bytes) {
  Cursor c{bytes};
  std::string_view line;
  if (!c.line(&line) || !line.starts_with("#?")) return fail("Not a Radiance HDR file");
  for (;;) {
    if (!c.line(&line)) return fail("Radiance HDR header is cut short");
    if (line.empty()) break;
    if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe")
      return fail("Unsupported Radiance HDR format");
  }
  if (!c.line(&line)) return fail("Radiance HDR header is cut short");
  char ya[3] = {0}, xa[3] = {0};
  unsigned h = 0, w = 0;
  const std::string res(line);
  // Only lines with Y first are accepted, such as "-Y 480 +X 640". The %2s limit leaves room for
  // the terminator in the 3-byte arrays.
  if (std::sscanf(res.c_str(), "%2s %u %2s %u", ya, &h, xa, &w) != 4 || ya[1] != 'Y' || xa[1] != 'X')
    return fail("Unsupported Radiance HDR orientation");
  if (w == 0 || h == 0) return fail("Radiance HDR has no pixels");
  VYX_TRY_STATUS(check_pixel_budget(w, h, 3, 4));
  const bool bottom_up = ya[0] == '+', mirrored = xa[0] == '-';

  Image img(Layout::rgb32f, w, h);
  std::vector<std::uint8_t> rgbe(std::size_t(w) * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    VYX_TRY_STATUS(read_scanline(c, w, rgbe.data()));
    float* out = reinterpret_cast<float*>(img.row(bottom_up ? h - 1 - y : y));
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = rgbe.data() + x * 4;
      const std::uint32_t ox = mirrored ? w - 1 - x : x;
      // The exponent is biased by 128, and 8 more scales the byte mantissa: exponent 129 gives f =
      // 1/128, so a mantissa of 128 becomes 128.5 / 128, about 1.004.
      const float f = p[3] == 0 ? 0.0f : std::ldexp(1.0f, int(p[3]) - (128 + 8));
      for (unsigned k = 0; k < 3; ++k) out[ox * 3 + k] = p[3] == 0 ? 0.0f : linear_to_srgb((float(p[k]) + 0.5f) * f);
    }
  }
  return img;
}

float linear_to_srgb(float linear) {
  // Written as a negation so that NaN also becomes 0, along with zero and negative values.
  if (!(linear > 0.0f)) return 0.0f;
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

}  // namespace vyx::image::codec
