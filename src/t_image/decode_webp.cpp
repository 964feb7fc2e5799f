// WebP through libwebp: a still picture as RGB or RGBA (by its alpha flag) decoded straight into
// our buffer; an animation's first frame composed on its canvas through the demux API.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

Result<Image> first_frame(Bytes bytes) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail("WebP: decoder version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The canvas size comes from VP8X; the demuxer checks it before the decoder allocates it.
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return fail("WebP: invalid animation");
  const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  VYX_TRY_STATUS(check_pixel_budget(cw, ch, 4, 1));

  std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> dec(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  if (!dec) return fail("WebP: invalid animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return fail("WebP: invalid animation");
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
    return fail("WebP: failed to decode the first frame");
  const std::size_t size = std::size_t(info.canvas_width) * info.canvas_height * 4;
  return Image(Layout::rgba8, info.canvas_width, info.canvas_height,
               std::vector<std::uint8_t>(frame, frame + size));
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
