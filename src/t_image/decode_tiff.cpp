// TIFF through libtiff, read from memory. 8- and 16-bit grey, grey+alpha, RGB and RGBA stored
// contiguously are read strip by strip (straight into the picture) or tile by tile; every other
// kind (palette, CMYK, YCbCr, 1-bit, separate planes) goes through libtiff's RGBA reader. Rows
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
  const bool direct = (grey || rgb) && (bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG &&
                      format == SAMPLEFORMAT_UINT;
  if (!direct) return read_rgba(tif.get(), m, w, h);

  static constexpr Layout k8[] = {Layout::grey8, Layout::grey_alpha8, Layout::rgb8, Layout::rgba8};
  static constexpr Layout k16[] = {Layout::grey16, Layout::grey_alpha16, Layout::rgb16, Layout::rgba16};
  const Layout layout = (bps == 8 ? k8 : k16)[spp - 1];
  VYX_TRY_STATUS(check_pixel_budget(w, h, spp, bps / 8));
  Image img(layout, w, h);
  const std::size_t row = img.row_bytes();
  if (std::uint64_t(TIFFScanlineSize64(tif.get())) != row) return fail("Unexpected TIFF row size");

  if (!TIFFIsTiled(tif.get())) {
    std::uint32_t rps = h;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, h);
    for (std::uint32_t y = 0, strip = 0; y < h; y += rps, ++strip) {
      const std::uint32_t rows = std::min(rps, h - y);
      if (TIFFReadEncodedStrip(tif.get(), strip, img.row(y), tmsize_t(rows * row)) < 0)
        return fail(tiff_error(m, "Failed to decode TIFF strip"));
    }
    return img;
  }

  std::uint32_t tw = 0, th = 0;
  TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0) return fail("TIFF tile has no size");
  VYX_TRY_STATUS(check_pixel_budget(tw, th, spp, bps / 8));
  const std::size_t pixel = bytes_per_pixel(layout);
  std::vector<std::uint8_t> tile(std::size_t(tw) * th * pixel);
  for (std::uint32_t ty = 0; ty < h; ty += th)
    for (std::uint32_t tx = 0; tx < w; tx += tw) {
      if (TIFFReadTile(tif.get(), tile.data(), tx, ty, 0, 0) < 0)
        return fail(tiff_error(m, "Failed to decode TIFF tile"));
      const std::uint32_t cols = std::min(tw, w - tx), rows = std::min(th, h - ty);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(img.row(ty + r) + tx * pixel, tile.data() + std::size_t(r) * tw * pixel, cols * pixel);
    }
  return img;
}

}  // namespace vyx::image::codec
