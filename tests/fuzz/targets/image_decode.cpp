// The general decoder and the header-only size reader over mutated files of every format:
// each input ends in a text or in a picture whose buffer matches its size and the budget.
#include "harness.hpp"
#include "image_fixtures.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"
#include "t_image/limits.hpp"

namespace {

// Built from an iterator range, so zero bytes inside a binary file survive; a conversion from a C
// string would stop at the first one.
std::string text(const vyx::image::fixtures::Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> image_seeds() {
  namespace fx = vyx::image::fixtures;
  using vyx::image::Layout;
  namespace test = vyx::image::test;
  // One picture shared by the BMP, lossy WebP and AVIF seeds; the others bring their own pattern
  // or dimensions.
  const auto small = test::smooth_rgb(24, 16);
  return {
      text(*vyx::image::encode_png(test::pattern(Layout::rgba16, 9, 5))),
      text(fx::progressive_jpeg(24, 16)),
      text(fx::gif(test::pattern(Layout::rgb8, 3, 3), true)),
      text(fx::animated_gif(6, 5)),
      text(fx::bmp(small, 24, false)),
      text(fx::bmp_palette(4)),
      text(fx::webp_lossy(small)),
      text(fx::webp_lossless(test::pattern(Layout::rgba8, 7, 7))),
      text(fx::webp_animated(6, 4)),
      text(fx::tiff(test::pattern(Layout::rgb16, 20, 18), true)),
      text(fx::tiff(test::pattern(Layout::grey8, 20, 7), false, true)),
      text(fx::tiff_palette(5, 3)),
      text(fx::avif(small)),
      text(fx::rgbe(12, 3, true)),
      text(fx::heif_boxes(64, 48, 1, "Exif")),
      text(fx::huge_png()),
      text(fx::huge_tiff()),
  };
}

}  // namespace

VYX_FUZZ_TARGET(image_decode) {
  t.seeds = image_seeds;
  t.dictionary = {"IHDR", "IDAT", "IEND", "tRNS", "PLTE", "VP8X", "VP8L", "VP8 ", "ANIM", "ANMF",
                  "ftyp", "meta", "iloc", "iinf", "ipco", "ipma", "ispe", "irot", "pitm", "mdat",
                  "\xFF\xC0", "\xFF\xC2", "\xFF\xDA", "\xFF\xD9", "\xFF\xC4", "\xFF\xDB",
                  "\x21\xF9\x04", "\x2C", "-Y ", " +X ", "\x02\x02", "MM\0*", "II*\0"};
  // 256 << 10 is 262,144 bytes.
  t.max_size = 256 << 10;
  // Every input is decoded: about 0.7 ms under the sanitizers.
  t.inputs = 8000;
  t.run = [](std::string_view input) {
    // A view over the input, not a copy: both readers below see the same bytes, and the span must
    // not outlive this call.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    auto img = vyx::image::decode_image(bytes);
    if (!img) {
      vyx::fuzz::check(!img.error().empty(), "a refusal without a text");
    } else {
      // The cast makes the whole product run in std::size_t. A 9x5 rgba16 picture at 8 bytes a
      // pixel must hold exactly 9 * 5 * 8 = 360 bytes; padding at the end of rows would fail here.
      vyx::fuzz::check(img->bytes().size() == std::size_t(img->width()) * img->height() *
                                                 vyx::image::bytes_per_pixel(img->layout()),
                       "picture buffer does not match its size");
      // Tested on the real buffer length, which the check above has just tied to the picture's
      // dimensions.
      vyx::fuzz::check(img->bytes().size() <= vyx::image::kMaxPixelBytes, "picture over the budget");
    }
    // Runs whether or not the decode succeeded, since a header can be readable in front of broken
    // pixel data. The two answers are not compared with each other.
    auto size = vyx::image::read_image_size(bytes);
    vyx::fuzz::check(size || !size.error().empty(), "a size refusal without a text");
  };
}
