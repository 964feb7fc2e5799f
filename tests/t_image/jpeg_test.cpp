// The libjpeg-turbo wrapper, `encode_jpeg` and the baseline JPEG encoder.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

#include <gtest/gtest.h>

#include "native/native_buffer.hpp"
#include "native/native_jpeg.hpp"
#include "pictures.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"

namespace vyx::image {
namespace {

using testkit::TempDir;

// Encodes synthetic pictures and reads them back, by way of files in a temporary directory where
// the native decoder needs a path. That decoder and the native encoder return raw buffers and
// write their failure text into the caller's array, so a test that receives a buffer releases it
// with native_buffer_free. The general encoder is judged by how far samples drift over a round
// trip. The baseline encoder is judged by its headers, which libjpeg parses directly and which are
// compared with quantisation tables computed here.
std::string write_jpeg(const TempDir& dir, const std::string& name, std::uint32_t w, std::uint32_t h) {
  auto bytes = encode_jpeg(test::smooth_rgb(w, h));
  EXPECT_TRUE(bytes) << bytes.error();
  const auto path = (dir / name).string();
  testkit::write_file(path, std::string(bytes->begin(), bytes->end()));
  return path;
}

// Plain results of one decode. There is no destructor, so whoever receives a successful result
// must release pixels, and a copy shares the same pointer.
struct Decoded {
  bool ok;
  std::uint32_t w, h;
  std::uint8_t* pixels;
  std::string error;
};

// A target of 0 by 0 asks for the full size. The result starts zeroed, so pixels is null unless
// the decoder sets it.
Decoded decode_file(const std::string& path, std::uint32_t tw, std::uint32_t th) {
  Decoded d{};
  char error[512] = {0};
  d.ok = native_jpeg_decode_file(path.c_str(), tw, th, &d.w, &d.h, &d.pixels, error, sizeof error);
  d.error = error;
  return d;
}

TEST(NativeJpegDecode, PicksTheCheapestScaleThatCoversTheTarget) {
  struct Case { std::uint32_t iw, ih, tw, th; unsigned d; };
  // A denominator fits when both scaled sides still reach the target. 6000x4000 at 1/4 is
  // 1500x1000, which covers 512. 1024 at 1/2 is exactly 512, and equality is enough. 800x600 at
  // 1/2 would be 400x300, so it stays whole. A zero on either side of the target also means no
  // scaling.
  const Case cases[] = {
      {6000, 4000, 512, 512, 4},  // 1/8 would give 500 rows, below 512
      {6000, 4000, 256, 256, 8},
      {800, 600, 512, 512, 1},
      {6000, 4000, 0, 512, 1},
      {6000, 4000, 512, 0, 1},
      {1024, 1024, 512, 512, 2},
      {100, 100, 1, 1, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(native_jpeg_scale_denominator(c.iw, c.ih, c.tw, c.th), c.d) << c.iw << "x" << c.ih << " at " << c.tw;

  TempDir dir;
  const auto big = write_jpeg(dir, "big.jpg", 6000, 4000);
  struct FileCase { std::uint32_t t; std::uint32_t w, h; };
  // The same file must come out at the sizes the denominators predict: 6000/4 by 4000/4, then
  // 6000/8 by 4000/8, then unscaled.
  for (const FileCase& c : {FileCase{512, 1500, 1000}, FileCase{256, 750, 500}, FileCase{0, 6000, 4000}}) {
    Decoded d = decode_file(big, c.t, c.t);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    native_buffer_free(d.pixels);
  }
  Decoded small = decode_file(write_jpeg(dir, "small.jpg", 800, 600), 512, 512);
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(small.w, 800u);
  EXPECT_EQ(small.h, 600u);
  native_buffer_free(small.pixels);
}

TEST(NativeJpegDecode, FailuresSayWhyAndLeaveNoBuffer) {
  TempDir dir;
  const auto empty = (dir / "empty.jpg").string();
  testkit::write_file(empty, "");
  const auto missing = (dir / "missing.jpg").string();
  const auto full = testkit::read_file(write_jpeg(dir, "whole.jpg", 640, 480));
  const auto cut = (dir / "cut.jpg").string();
  // Half of the file keeps a readable header but ends inside the picture data, so the failure
  // comes during decoding and not on opening.
  testkit::write_file(cut, full.substr(0, full.size() / 2));

  EXPECT_EQ(decode_file(empty, 0, 0).error, "File is empty: " + empty);
  EXPECT_EQ(decode_file(missing, 0, 0).error, "Could not open file: " + missing);
  Decoded d = decode_file(cut, 0, 0);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.pixels, nullptr);
  EXPECT_EQ(d.error, "Premature end of JPEG file");  // libjpeg's own text, now fatal

  char error[64] = {0};
  std::uint32_t w, h;
  EXPECT_FALSE(native_jpeg_decode_file(nullptr, 0, 0, &w, &h, nullptr, error, sizeof error));
  EXPECT_STREQ(error, "Invalid JPEG decode arguments");
  // The general decoder shares the error handling: the same cut file fails there too.
  EXPECT_EQ(decode_image_file(cut).error(), "Premature end of JPEG file");
}

TEST(NativeJpegEncode, EncodesOnePixelAndRefusesNoPixels) {
  const std::uint8_t pixel[3] = {200, 10, 30};
  std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  char error[128] = {0};
  ASSERT_EQ(native_jpeg_encode_rgb(pixel, 1, 1, 85, &out, &size, error, sizeof error), 1);
  // Even one pixel carries the full set of headers and tables, hence a size far above its three
  // sample bytes.
  EXPECT_GT(size, 100u);
  // The span only borrows the encoder's buffer, so decoding has to come before the free.
  auto back = decode_image(std::span(out, size));
  native_buffer_free(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 1u);

  EXPECT_EQ(native_jpeg_encode_rgb(pixel, 0, 1, 85, &out, &size, error, sizeof error), 0);
  EXPECT_STREQ(error, "Invalid JPEG encode arguments");
}

TEST(EncodeJpeg, RoundTripsThroughTheDecoders) {
  // Neither 97 nor 61 is a multiple of 8, so the right and bottom blocks are only partly filled
  // and the decoder must crop them.
  const Image src = test::smooth_rgb(97, 61);
  auto bytes = encode_jpeg(src);
  ASSERT_TRUE(bytes) << bytes.error();
  auto back = decode_image(*bytes);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->layout(), Layout::rgb8);
  ASSERT_EQ(back->width(), 97u);
  ASSERT_EQ(back->height(), 61u);
  // The largest difference of a single sample, not an average, so one bad block is enough to fail.
  // The layout and size asserts above make the shared index valid for both pictures.
  int worst = 0;
  for (std::size_t i = 0; i < src.bytes().size(); ++i)
    worst = std::max(worst, std::abs(int(src.bytes()[i]) - int(back->bytes()[i])));
  EXPECT_LE(worst, 12);
  // Grey input is encoded from its RGB view.
  EXPECT_TRUE(encode_jpeg(test::pattern(Layout::grey16, 5, 5)));
}

// What a baseline file holds: its tables, sampling, JFIF fields and the markers before the scan.
struct JpegFacts {
  std::vector<std::vector<unsigned>> tables;
  std::vector<std::pair<int, int>> sampling;
  bool jfif = false;
  // Starting values that the baseline test would reject, so a field that was not filled in cannot
  // pass; progressive starts as true for the same reason.
  int unit = -1, xd = 0, yd = 0;
  bool progressive = true, app1 = false, app2 = false, other_app = false;
};

// Parses the header only and decodes no pixels. The input must be a valid JPEG with two
// quantisation tables, because libjpeg's standard error handler ends the process on a fatal error.
JpegFacts read_facts(const Bytes& bytes) {
  JpegFacts f;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  // Must precede jpeg_read_header, since libjpeg drops application markers it was not told to
  // keep.
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  for (int t = 0; t < 2; ++t) {
    std::vector<unsigned> q;
    // quantval is in natural order, not the zigzag order of the file, so it compares directly with
    // the tables below.
    for (int i = 0; i < 64; ++i) q.push_back(cinfo.quant_tbl_ptrs[t]->quantval[i]);
    f.tables.push_back(q);
  }
  for (int c = 0; c < cinfo.num_components; ++c)
    f.sampling.emplace_back(cinfo.comp_info[c].h_samp_factor, cinfo.comp_info[c].v_samp_factor);
  f.jfif = cinfo.saw_JFIF_marker;
  f.unit = cinfo.density_unit;
  f.xd = cinfo.X_density;
  f.yd = cinfo.Y_density;
  f.progressive = cinfo.progressive_mode;
  for (auto* m = cinfo.marker_list; m; m = m->next) {
    // APP0 is where JFIF lives, so it sets no flag.
    if (m->marker == JPEG_APP0 + 1) f.app1 = true;
    else if (m->marker == JPEG_APP0 + 2) f.app2 = true;
    else if (m->marker != JPEG_APP0) f.other_app = true;
  }
  // This also frees the marker list and the tables, so everything needed has been copied into f by
  // now.
  jpeg_destroy_decompress(&cinfo);
  return f;
}

// ITU-T T.81 Annex K tables K.1 and K.2 in natural (row-major) order, as libjpeg keeps them.
const unsigned kLuma[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                            14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                            18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The scale is a percentage: quality 50 gives 100 and leaves the table as it is, 90 gives 20 and
// turns 16 into (320 + 50) / 100 = 3, and 10 gives 500, where 99 becomes 495 and is clamped to
// 255. q must not be 0, because it divides.
std::vector<unsigned> ijg_scaled(const unsigned* base, int q) {
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::vector<unsigned> out;
  for (int i = 0; i < 64; ++i) out.push_back(std::clamp<int>((int(base[i]) * scale + 50) / 100, 1, 255));
  return out;
}

TEST(BaselineJpeg, WritesAnnexKTablesFullChromaAndJfifOnly) {
  // One quality at the unscaled point and one on each side, so both branches of the scale formula
  // are used.
  for (int q : {50, 90, 10}) {
    auto bytes = encode_jpeg_baseline(test::pattern(Layout::rgba8, 40, 30), q);
    ASSERT_TRUE(bytes) << bytes.error();
    const JpegFacts f = read_facts(*bytes);
    EXPECT_EQ(f.tables[0], ijg_scaled(kLuma, q)) << "quality " << q;
    EXPECT_EQ(f.tables[1], ijg_scaled(kChroma, q)) << "quality " << q;
    // Three components at 1x1 mean that chroma keeps full resolution and that the alpha of the
    // RGBA source is not stored.
    EXPECT_EQ(f.sampling, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 1}}));
    EXPECT_TRUE(f.jfif);
    EXPECT_EQ(f.unit, 0);
    EXPECT_EQ(f.xd, 1);
    EXPECT_EQ(f.yd, 1);
    EXPECT_FALSE(f.progressive);
    EXPECT_FALSE(f.app1);
    EXPECT_FALSE(f.app2);
    EXPECT_FALSE(f.other_app);
  }
  // Quality 0 is treated as 1, whose scale of 5000 pushes every entry to 255; quality 2 would
  // still leave 10 at 250.
  EXPECT_EQ(read_facts(*encode_jpeg_baseline(test::smooth_rgb(8, 8), 0)).tables[0], ijg_scaled(kLuma, 1));
  EXPECT_FALSE(encode_jpeg_baseline(Image(Layout::rgb8, 0, 5), 80));
}

}  // namespace
}  // namespace vyx::image
