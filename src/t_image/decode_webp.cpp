// WebP through libwebp: a still picture as RGB or RGBA (by its alpha flag) decoded straight into
// our buffer; an animation's first frame composed on its canvas through the demux API.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

// The first frame of an animation on its canvas. The demuxer gives the frame's rectangle and
// bitstream; the frame is decoded straight into the transparent canvas, so the canvas is the
// only picture-sized allocation (libwebp's animation decoder would keep two more).
Result<Image> first_frame(Bytes bytes) {
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) return fail("WebP: invalid animation");
  const std::uint32_t cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (cw == 0 || ch == 0) return fail("WebP: invalid size");
  VYX_TRY_STATUS(check_pixel_budget(cw, ch, 4, 1));

  WebPIterator it;
  if (!WebPDemuxGetFrame(demux.get(), 1, &it)) return fail("WebP: animation has no frame");
  std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(&it, WebPDemuxReleaseIterator);
  const auto x = std::uint32_t(it.x_offset), y = std::uint32_t(it.y_offset);
  const auto w = std::uint32_t(it.width), h = std::uint32_t(it.height);
  if (w == 0 || h == 0 || x > cw || y > ch || w > cw - x || h > ch - y)
    return fail("WebP: frame lies outside its canvas");

  Image canvas(Layout::rgba8, cw, ch);
  const std::size_t stride = canvas.row_bytes();
  std::uint8_t* at = canvas.row(y) + std::size_t(x) * 4;
  const std::size_t room = canvas.bytes().size() - std::size_t(at - canvas.bytes().data());
  if (!WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, at, room, int(stride)))
    return fail("WebP: failed to decode the first frame");
  return canvas;
}

}  // namespace

Result<Image> decode_webp(Bytes bytes) {
  WebPBitstreamFeatures f;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &f);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return fail("WebP: file is cut short");
  if (status != VP8_STATUS_OK) return fail("WebP: invalid file");
  if (f.has_animation) return first_frame(bytes);
  if (f.width <= 0 || f.height <= 0) return fail("WebP: invalid size");

  const Layout layout = f.has_alpha ? Layout::rgba8 : Layout::rgb8;
  VYX_TRY_STATUS(check_pixel_budget(std::uint32_t(f.width), std::uint32_t(f.height), channel_count(layout), 1));
  Image img(layout, std::uint32_t(f.width), std::uint32_t(f.height));
  const int stride = int(img.row_bytes());
  const std::size_t size = img.bytes().size();
  const std::uint8_t* done =
      f.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.bytes().data(), size, stride)
                  : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.bytes().data(), size, stride);
  if (!done) return fail("WebP: failed to decode");
  return img;
}

}  // namespace vyx::image::codec
