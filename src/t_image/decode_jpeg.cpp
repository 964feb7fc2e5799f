// JPEG through the libjpeg API at full size: grey stays grey, CMYK and YCCK (Adobe's inverted
// CMYK) become RGB, everything else RGB. The setjmp frame holds only plain locals; the picture
// lives in the caller's frame, which a jump never unwinds.
#include <cstdio>

#include "native/jpeg_errors.hpp"
#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

struct JpegState {
  Image image;
  std::vector<std::uint8_t> cmyk_row;
  std::string error;
};

void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // Adobe writes inverted samples: value = 255 - ink, so the channel is value × k / 255.
    out[0] = std::uint8_t((c * k + 127) / 255);
    out[1] = std::uint8_t((m * k + 127) / 255);
    out[2] = std::uint8_t((y * k + 127) / 255);
  }
}

bool run(jpeg_decompress_struct* cinfo, NativeJpegErrorManager* errors, Bytes bytes, JpegState* st) {
  if (setjmp(errors->jump)) {
    st->error = errors->message;
    return false;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kJpegMaxMemory;
  jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(cinfo, TRUE);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  Layout layout = Layout::rgb8;
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    layout = Layout::grey8;
  } else if (cmyk) {
    cinfo->out_color_space = JCS_CMYK;
  } else {
    cinfo->out_color_space = JCS_RGB;
  }
  jpeg_calc_output_dimensions(cinfo);
  if (auto budget = check_pixel_budget(cinfo->output_width, cinfo->output_height,
                                       cmyk ? 4 : channel_count(layout), 1);
      !budget) {
    st->error = budget.error();
    return false;
  }
  jpeg_start_decompress(cinfo);
  st->image = Image(layout, cinfo->output_width, cinfo->output_height);
  if (cmyk) st->cmyk_row.resize(std::size_t(cinfo->output_width) * 4);
  const bool inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::uint32_t y = cinfo->output_scanline;
    JSAMPROW row = cmyk ? st->cmyk_row.data() : st->image.row(y);
    jpeg_read_scanlines(cinfo, &row, 1);
    if (cmyk) cmyk_to_rgb(row, st->image.row(y), cinfo->output_width, inverted);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// Destroys the decompressor on every way out, an exception included.
struct DecompressGuard {
  jpeg_decompress_struct* cinfo;
  ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
};

}  // namespace

Result<Image> decode_jpeg(Bytes bytes) {
  jpeg_decompress_struct cinfo{};  // zeroed: destroying it is safe even if creation failed
  NativeJpegErrorManager errors;
  cinfo.err = native_jpeg_errors(&errors);
  DecompressGuard guard{&cinfo};
  JpegState st;
  if (!run(&cinfo, &errors, bytes, &st)) return fail(std::move(st.error));
  return std::move(st.image);
}

}  // namespace vyx::image::codec
