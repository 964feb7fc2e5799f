// TIFF through libtiff, read from memory. 8- and 16-bit grey, grey+alpha, RGB and RGBA stored
// contiguously are read strip by strip (straight into the picture) or tile by tile; 32- and
// 64-bit floating-point ones the same way into a float picture (64-bit samples narrowed, grey
// spread to RGB), since libtiff's RGBA reader takes no floats; every other kind (palette, CMYK,
// YCbCr, 1-bit, separate planes) goes through libtiff's RGBA reader. Rows
// come back in stored order: the orientation tag is left to the caller, as for every format.
// libtiff's messages go to this decode's error text, never to the terminal.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

struct Memory {
  Bytes bytes;
  std::uint64_t at = 0;
  std::string error;
};

tmsize_t on_read(thandle_t h, void* out, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (n <= 0 || m->at >= m->bytes.size()) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(std::uint64_t(n), m->bytes.size() - m->at);
  std::memcpy(out, m->bytes.data() + m->at, take);
  m->at += take;
  return tmsize_t(take);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
  m->at = base + off;
  return m->at;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* data, const char* module, const char* fmt, va_list args) {
  auto* m = static_cast<Memory*>(data);
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    m->error = text;
  }
  return 1;  // handled: nothing reaches the global handler
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::string tiff_error(const Memory& m, const char* fallback) {
  return m.error.empty() ? std::string(fallback) : "TIFF: " + m.error;
}

Result<Image> read_rgba(TIFF* tif, const Memory& m, std::uint32_t w, std::uint32_t h) {
  char why[1024] = {0};
  if (!TIFFRGBAImageOK(tif, why)) return failf("Unsupported TIFF: {}", why);
  VYX_TRY_STATUS(check_pixel_budget(w, h, 4, 1));
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  Image img(Layout::rgba8, w, h);
  // Asking for the file's own orientation makes libtiff keep the stored row order; the raster's
  // 32-bit ABGR words are R, G, B, A bytes in memory on a little-endian machine.
  if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(img.bytes().data()),
                                 orientation, 0))
    return fail(tiff_error(m, "Failed to decode TIFF"));
  static_assert(std::endian::native == std::endian::little);
  return img;
}

// Every row of the picture as stored (contiguous samples), strip by strip or tile by tile, into
// `out`, which holds h rows of `row` bytes.
Status read_stored_rows(TIFF* tif, const Memory& m, std::uint32_t w, std::uint32_t h, std::size_t row,
                        std::size_t pixel, std::uint8_t* out) {
  if (std::uint64_t(TIFFScanlineSize64(tif)) != row) return fail("Unexpected TIFF row size");
  if (!TIFFIsTiled(tif)) {
    std::uint32_t rps = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, h);
    for (std::uint32_t y = 0, strip = 0; y < h; y += rps, ++strip) {
      const std::uint32_t rows = std::min(rps, h - y);
      if (TIFFReadEncodedStrip(tif, strip, out + std::size_t(y) * row, tmsize_t(rows * row)) < 0)
        return fail(tiff_error(m, "Failed to decode TIFF strip"));
    }
    return ok();
  }
  std::uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0) return fail("TIFF tile has no size");
  VYX_TRY_STATUS(check_pixel_budget(tw, th, 1, unsigned(pixel)));
  std::vector<std::uint8_t> tile(std::size_t(tw) * th * pixel);
  for (std::uint32_t ty = 0; ty < h; ty += th)
    for (std::uint32_t tx = 0; tx < w; tx += tw) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return fail(tiff_error(m, "Failed to decode TIFF tile"));
      const std::uint32_t cols = std::min(tw, w - tx), rows = std::min(th, h - ty);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(out + std::size_t(ty + r) * row + tx * pixel, tile.data() + std::size_t(r) * tw * pixel, cols * pixel);
    }
  return ok();
}

// Floating-point grey, grey+alpha, RGB or RGBA of 32 or 64 bits a sample (linear light, as such
// files hold), as a float picture encoded like the others; alpha stays as stored.
Result<Image> read_float(TIFF* tif, const Memory& m, std::uint32_t w, std::uint32_t h, std::uint16_t spp,
                         std::uint16_t bps) {
  const bool alpha = spp == 2 || spp == 4;
  const unsigned bytes = bps / 8;
  VYX_TRY_STATUS(check_pixel_budget(w, h, spp, bytes));
  VYX_TRY_STATUS(check_pixel_budget(w, h, alpha ? 4 : 3, 4));
  const std::size_t pixel = std::size_t(spp) * bytes, row = std::size_t(w) * pixel;
  std::vector<std::uint8_t> stored(row * h);
  VYX_TRY_STATUS(read_stored_rows(tif, m, w, h, row, pixel, stored.data()));
  Image img(alpha ? Layout::rgba32f : Layout::rgb32f, w, h);
  const unsigned out_channels = alpha ? 4 : 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* in = stored.data() + std::size_t(y) * row;
    float* out = reinterpret_cast<float*>(img.row(y));
    for (std::uint32_t x = 0; x < w; ++x) {
      float v[4];
      for (unsigned k = 0; k < spp; ++k) {
        const std::uint8_t* at = in + (std::size_t(x) * spp + k) * bytes;
        if (bytes == 8) {
          double d;
          std::memcpy(&d, at, 8);
          v[k] = float(d);
        } else {
          std::memcpy(&v[k], at, 4);
        }
      }
      float* o = out + std::size_t(x) * out_channels;
      if (spp <= 2) {
        o[0] = o[1] = o[2] = linear_to_srgb(v[0]);
        if (alpha) o[3] = v[1];
      } else {
        for (unsigned k = 0; k < 3; ++k) o[k] = linear_to_srgb(v[k]);
        if (alpha) o[3] = v[3];
      }
    }
  }
  return img;
}

}  // namespace

Result<Image> decode_tiff(Bytes bytes) {
  Memory m{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                            TIFFOpenOptionsFree);
  if (!options) return fail("Failed to create TIFF decoder");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxPixelBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &m);
  std::unique_ptr<TIFF, Closer> tif(TIFFClientOpenExt("memory", "rm", &m, on_read, on_write, on_seek,
                                                      on_close, on_size, on_map, on_unmap,
                                                      options.get()));
  if (!tif) return fail(tiff_error(m, "Failed to open TIFF"));

  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                format = SAMPLEFORMAT_UINT;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  if (w == 0 || h == 0) return fail("TIFF has no pixels");

  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
  if ((grey || rgb) && format == SAMPLEFORMAT_IEEEFP && (bps == 32 || bps == 64) && planar == PLANARCONFIG_CONTIG)
    return read_float(tif.get(), m, w, h, spp, bps);
  const bool direct = (grey || rgb) && (bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG &&
                      format == SAMPLEFORMAT_UINT;
  if (!direct) return read_rgba(tif.get(), m, w, h);

  static constexpr Layout k8[] = {Layout::grey8, Layout::grey_alpha8, Layout::rgb8, Layout::rgba8};
  static constexpr Layout k16[] = {Layout::grey16, Layout::grey_alpha16, Layout::rgb16, Layout::rgba16};
  const Layout layout = (bps == 8 ? k8 : k16)[spp - 1];
  VYX_TRY_STATUS(check_pixel_budget(w, h, spp, bps / 8));
  Image img(layout, w, h);
  VYX_TRY_STATUS(read_stored_rows(tif.get(), m, w, h, img.row_bytes(), bytes_per_pixel(layout), img.row(0)));
  return img;
}

}  // namespace vyx::image::codec
