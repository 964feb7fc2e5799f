// PNG in both directions: the encoder's layouts and filters read back exactly, and the decoder's
// expansions of palette, tRNS and low bit depths.
#include <png.h>

#include <gtest/gtest.h>

#include "pictures.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"

namespace vyx::image {
namespace {

// Sends patterned pictures through the PNG encoder and back through the general decoder, expecting
// equality because PNG is lossless. Files the encoder is not used for, such as a palette picture
// with transparency, are built with libpng in memory. Truncated and foreign bytes must produce an
// error text.
TEST(Png, EveryLayoutAndFilterRoundTripsExactly) {
  const Layout layouts[] = {Layout::grey8, Layout::grey_alpha8, Layout::rgb8, Layout::rgba8,
                            Layout::grey16, Layout::grey_alpha16, Layout::rgb16, Layout::rgba16};
  for (Layout l : layouts)
    for (PngFilter f : {PngFilter::none, PngFilter::paeth, PngFilter::adaptive}) {
      const Image src = test::pattern(l, 13, 7);
      auto bytes = encode_png(src, {.compression = 1, .filter = f});
      ASSERT_TRUE(bytes) << bytes.error();
      auto back = decode_image(*bytes);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, src) << "layout " << int(l) << " filter " << int(f);
    }
  // Float pictures are stored as 16-bit.
  auto f = decode_image(*encode_png(test::pattern(Layout::rgba32f, 4, 4)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->layout(), Layout::rgba16);
  // Sample x = 1 of the pattern is 37/255 as a float, and 37/255 of 65535 is 37 * 257 = 9509.
  EXPECT_EQ(test::sample16(*f, 1, 0, 0), 37u * 257u);
}

// A 2-bit palette PNG with a tRNS chunk, written with libpng directly.
Bytes palette_png() {
  // libpng keeps a pointer to this vector and the callback appends to it, so it must stay in place
  // until the write struct is destroyed.
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
    auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
    o->insert(o->end(), d, d + n);
  }, nullptr);
  png_set_IHDR(png, info, 4, 1, 2, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  png_set_PLTE(png, info, palette, 4);
  // Only two alphas for four colours: entries without one are opaque, which is why indices 2 and 3
  // decode with alpha 255.
  png_byte alpha[2] = {0, 128};
  png_set_tRNS(png, info, alpha, 2, nullptr);
  png_write_info(png, info);
  // Four pixels of 2 bits fill exactly one byte, with the leftmost pixel in the highest bits.
  png_byte row[1] = {0b00011011};  // indices 0, 1, 2, 3
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(Png, PaletteWithTransparencyBecomesRgba) {
  auto img = decode_image(palette_png());
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout(), Layout::rgba8);
  const std::vector<std::uint8_t> want = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 9, 9, 9, 255};
  EXPECT_EQ(img->bytes(), want);
}

TEST(Png, CutOrForgedFilesFailWithAText) {
  const Bytes good = *encode_png(test::pattern(Layout::rgb8, 64, 64), {.compression = 0});
  auto cut = decode_image(std::span(good).first(good.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  // Twenty bytes are the 8-byte signature and 12 of the 25 bytes of the IHDR chunk, so the file is
  // recognised as PNG but ends inside its header.
  EXPECT_EQ(decode_image(std::span(good).first(20)).error(), "Hit end of file while reading PNG");
  // No known signature, so the error is the general one and not a PNG text.
  const std::uint8_t noise[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(decode_image(noise).error(), "Could not decode image");
}

}  // namespace
}  // namespace vyx::image
