// GIF through giflib: the first frame drawn on its logical screen as RGBA (outside the frame
// and at the transparent index: transparent black). Records are read one at a time up to the
// first image, so a long animation costs nothing beyond its first frame.
#include <gif_lib.h>

#include <algorithm>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

// Feeds giflib from memory through on_read, walks the records until an image descriptor appears,
// and paints that one frame onto a canvas of the screen's size. Extensions met on the way can set
// the transparent index, which the pixel loop then skips. Source holds the read position and is
// reached through the file's UserData, so it has to outlive the GifFileType; decode_gif declares
// it first for that reason.
struct Source {
  Bytes bytes;
  std::size_t at = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<Source*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(std::size_t(std::max(length, 0)), src->bytes.size() - src->at);
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string("GIF: ") + text : "Failed to decode GIF";
}

}  // namespace

Result<Image> decode_gif(Bytes bytes) {
  Source src{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, on_read, &error));
  if (!gif) return fail(gif_error(error));
  const std::uint32_t sw = std::uint32_t(std::max(gif->SWidth, 0));
  const std::uint32_t sh = std::uint32_t(std::max(gif->SHeight, 0));
  VYX_TRY_STATUS(check_pixel_budget(sw, sh, 4, 1));

  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF has no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      // ext[0] is the block's length, so at least 4 means ext[4], the transparent index, belongs
      // to it; bit 0 of ext[1] says whether that index applies.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be consumed, or the next record type would be read from the
      // middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    // A frame's own colour table takes precedence over the screen's.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return fail("GIF has no colour table");
    if (d.Width <= 0 || d.Height <= 0) return fail("GIF frame has no pixels");
    // The frame's size is independent of the screen's, so it is checked before it sizes the line
    // buffer and the row order.
    VYX_TRY_STATUS(check_pixel_budget(std::uint32_t(d.Width), std::uint32_t(d.Height), 1, 1));

    Image img(Layout::rgba8, sw, sh);
    std::vector<GifPixelType> line(std::size_t(d.Width));
    // Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    std::vector<int> order;
    if (d.Interlace) {
      // For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < d.Height; y += step) order.push_back(y);
    }
    for (int i = 0; i < d.Height; ++i) {
      // Lines come out of one compressed stream, so a row that falls off the screen is still read
      // before it is skipped.
      if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return fail(gif_error(gif->Error));
      const int fy = d.Interlace ? order[std::size_t(i)] : i;
      const long y = long(d.Top) + fy;
      if (y < 0 || y >= long(sh)) continue;
      std::uint8_t* out = img.row(std::uint32_t(y));
      for (int fx = 0; fx < d.Width; ++fx) {
        const long x = long(d.Left) + fx;
        if (x < 0 || x >= long(sw)) continue;
        const int index = line[std::size_t(fx)];
        // Skipped pixels keep the canvas's initial value; the ColorCount test also prevents a read
        // past the table.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* p = out + x * 4;
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    return img;
  }
}

}  // namespace vyx::image::codec
