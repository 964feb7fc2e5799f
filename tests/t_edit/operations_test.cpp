/*
 * Tests the picture operations on small images built in memory, mostly through apply_image_edits
 * and in part through the rotation and blur helpers. The Edit helper stands in for the file
 * loader: it hands over a ready picture and counts how often it was asked. Expected values are
 * worked out from the formulas or taken from the plain quarter-turn functions, and the sample
 * reader gives them in the layout's own units, so one comparison serves 8-bit, 16-bit and float
 * pictures.
 */
#include "t_image/edit/operations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vyx::edit {
namespace {

using image::Layout;

// A picture whose every pixel differs: R = x, G = y, B = x + y, A = 200.
Image pattern(std::uint32_t w, std::uint32_t h, Layout layout = Layout::rgba8) {
  Image img(Layout::rgba8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      // Wraps at 256: x = 37 gives 259, stored as 3.
      p[0] = std::uint8_t(x * 7);
      p[1] = std::uint8_t(y * 11);
      p[2] = std::uint8_t(x + y);
      p[3] = 200;
    }
  return layout == Layout::rgba8 ? img : image::to_rgb8(img);
}

// The list must hold one value per channel of the layout; with more, the writes would run past the
// buffer. Values are given in the layout's own units and lose their fraction in integer layouts.
Image solid(Layout layout, std::uint32_t w, std::uint32_t h, std::initializer_list<double> samples) {
  Image img(layout, w, h);
  const unsigned bs = image::bytes_per_sample(layout);
  std::uint8_t* p = img.bytes().data();
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    for (double v : samples) {
      if (bs == 1) *p = static_cast<std::uint8_t>(v);
      else if (bs == 2) { auto s = static_cast<std::uint16_t>(v); std::memcpy(p, &s, 2); }
      else { auto f = static_cast<float>(v); std::memcpy(p, &f, 4); }
      p += bs;
    }
  return img;
}

double sample(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
  const unsigned bs = image::bytes_per_sample(img.layout());
  // Counts samples first and scales to bytes last: in rgba16, x = 2 and c = 1 is sample 9, at byte
  // 18 of the row.
  const std::uint8_t* p = img.row(y) + (std::size_t(x) * img.channels() + c) * bs;
  if (bs == 1) return *p;
  if (bs == 2) { std::uint16_t s; std::memcpy(&s, p, 2); return s; }
  float f; std::memcpy(&f, p, 4); return f;
}

struct Edit {
  int loads = 0;
  Result<Image> operator()(Image src, const ImageEdits& e, const char* name = "photo.jpg") {
    // Ignores the path and the number it is given, so the name only matters to the checks made
    // before loading.
    return apply_image_edits(name, e, [&](const std::filesystem::path&, std::int32_t) -> Result<Image> {
      ++loads;
      return src;
    });
  }
};

TEST(ImageEdits, QuarterTurnsAreNotReduced) {
  const Image src = pattern(3, 2);
  struct Case {
    std::int32_t rotate;
    Image want;
  };
  // The pipeline acts on exactly 90, 180, 270 and their negatives. Other angles, such as 45 or a
  // full 360, leave the picture alone without an error.
  std::vector<Case> cases = {{360, src}, {45, src}, {0, src}, {-360, src},
                             {90, image::rotate90(src)}, {-270, image::rotate90(src)},
                             {180, image::rotate180(src)}, {-180, image::rotate180(src)},
                             {270, image::rotate270(src)}, {-90, image::rotate270(src)}};
  for (const auto& c : cases) {
    ImageEdits e;
    e.rotate = c.rotate;
    auto r = Edit{}(src, e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << c.rotate;
  }
  // The montage's helper reduces its angle.
  EXPECT_EQ(rotate_image_quarter_turns(src, 450), image::rotate90(src));
  // -270 + 360 = 90, so this is a single quarter turn.
  EXPECT_EQ(rotate_image_quarter_turns(src, -270), image::rotate90(src));
  EXPECT_EQ(rotate_image_quarter_turns(src, 720), src);
  EXPECT_EQ(rotate_image_quarter_turns(src, 45), src);
}

TEST(ImageEdits, FreeRotationCanvas) {
  // Sizes follow the single-precision formula: cos 90° is about -4.37e-8, not 0.
  struct Case {
    float angle;
    std::uint32_t w, h;
  };
  // Each side is w|cos| + h|sin| (swapped for the height) in floats, rounded up. At 90 the width
  // is 50 plus 100 * 4.37e-8, just over 50, hence 51, while the same sort of excess on 100 is lost
  // to rounding. At 270 the cosine is so small that 50 stays 50. At 45 both sides are 150 * 0.7071
  // = 106.07, hence 107.
  for (auto c : std::vector<Case>{{90, 51, 100}, {-90, 51, 100}, {180, 101, 51}, {270, 50, 100}, {360, 101, 51},
                                  {45, 107, 107}}) {
    auto r = rotate_image_by_angle(pattern(100, 50), c.angle);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->layout(), Layout::rgba8);
    EXPECT_EQ(r->width(), c.w) << c.angle;
    EXPECT_EQ(r->height(), c.h) << c.angle;
  }
  auto turned = rotate_image_by_angle(pattern(100, 50), 45);
  // The corners of the enlarged canvas lie outside the turned picture and must be fully
  // transparent, with all four channels 0.
  for (auto [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {106, 0}, {0, 106}, {106, 106}})
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(sample(*turned, x, y, c), 0) << x << "," << y;
  EXPECT_EQ(sample(*turned, 53, 53, 3), 200) << "the middle is opaque as the source";
  // Through the pipeline it is a blocking job and the crop applies to the enlarged canvas.
  ImageEdits e;
  e.crop_angle = 45;
  e.crop_width = 10;
  e.crop_height = 200;
  // On the 107x107 canvas this leaves 107 - 100 = 7 columns, and the height of 200 is cut to 107.
  // Cropping before the turn would have started at the right edge of the 100-wide picture and left
  // nothing.
  e.crop_x = 100;
  auto piped = Edit{}(pattern(100, 50), e);
  ASSERT_TRUE(piped) << piped.error();
  EXPECT_EQ(piped->width(), 7u);
  EXPECT_EQ(piped->height(), 107u);
}

TEST(ImageEdits, CropAndResize) {
  struct Case {
    const char* name;
    std::uint32_t x, y, w, h;
    std::uint32_t want_w, want_h;
  };
  // A crop is cut to the picture: from 950, only 50 of the 100 columns exist. Starting at or past
  // the edge succeeds with a width of 0, and refusing that is left to the encoders.
  for (auto c : std::vector<Case>{{"clipped at the right", 950, 0, 100, 100, 50, 100},
                                  {"width 0 does nothing", 10, 10, 0, 100, 1000, 800},
                                  {"at the right edge", 1000, 0, 100, 100, 0, 100},
                                  {"beyond it", 5000, 0, 100, 100, 0, 100}}) {
    ImageEdits e;
    e.crop_x = c.x;
    e.crop_y = c.y;
    e.crop_width = c.w;
    e.crop_height = c.h;
    auto r = Edit{}(Image(Layout::rgb8, 1000, 800), e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width(), c.want_w) << c.name;
    EXPECT_EQ(r->height(), c.want_h) << c.name;
  }
  const Image src = pattern(40, 30);
  // A resize needs both sides; with the width alone the picture comes back unchanged.
  ImageEdits only_width;
  only_width.resize_width = 20;
  EXPECT_EQ(*Edit{}(src, only_width), src);
  ImageEdits same;
  same.resize_width = 40;
  same.resize_height = 30;
  EXPECT_EQ(*Edit{}(src, same), src);
  ImageEdits half;
  half.resize_width = 20;
  half.resize_height = 10;
  EXPECT_EQ(Edit{}(src, half)->width(), 20u);
  // Must be refused by an error naming the requested size, not by a failing allocation.
  ImageEdits huge;
  huge.resize_width = 65535;
  huge.resize_height = 65535;
  EXPECT_EQ(Edit{}(src, huge).error(), "Image too large: 65535x65535");
}

TEST(ImageEdits, ToneSteps) {
  const Image px = solid(Layout::rgba8, 2, 1, {100, 150, 200, 77});
  struct Case {
    const char* name;
    ImageEdits edits;
    Layout layout;
    std::vector<double> want;  // the first pixel
  };
  auto with = [](auto set) {
    ImageEdits e;
    set(e);
    return e;
  };
  // 29.9 + 88.05 + 22.8 = 140.75, which truncates to 140. The grayscale filter uses other weights
  // and rounds: 142.98 becomes 143.
  const float g = 0.299f * 100 + 0.587f * 150 + 0.114f * 200;
  // Brightness multiplies by 1 + b/100, so 10 turns 100 into 110, and 100 doubles 150 to 300, cut
  // to 255. Contrast scales the distance from 128: at 50, 100 becomes 128 - 28 * 1.5 = 86.
  // Saturation is a plain factor whose neutral value is 1. Filter names match case exactly and
  // unknown ones are ignored. Alpha stays 77 except for grayscale, whose single-channel result has
  // none.
  std::vector<Case> cases = {
      {"brightness -100", with([](ImageEdits& e) { e.brightness = -100; }), Layout::rgba8, {0, 0, 0, 77}},
      {"brightness 100", with([](ImageEdits& e) { e.brightness = 100; }), Layout::rgba8, {200, 255, 255, 77}},
      {"brightness 10", with([](ImageEdits& e) { e.brightness = 10; }), Layout::rgba8, {110, 165, 220, 77}},
      {"contrast -100", with([](ImageEdits& e) { e.contrast = -100; }), Layout::rgba8, {128, 128, 128, 77}},
      {"contrast 50", with([](ImageEdits& e) { e.contrast = 50; }), Layout::rgba8, {86, 161, 236, 77}},
      {"saturation 0", with([](ImageEdits& e) { e.saturation = 0; }), Layout::rgba8,
       {std::trunc(g), std::trunc(g), std::trunc(g), 77}},
      {"saturation 1", with([](ImageEdits& e) { e.saturation = 1; }), Layout::rgba8, {100, 150, 200, 77}},
      {"grayscale", with([](ImageEdits& e) { e.filter = "grayscale"; }), Layout::grey8,
       {std::round(0.2126 * 100 + 0.7152 * 150 + 0.0722 * 200)}},
      {"Grayscale", with([](ImageEdits& e) { e.filter = "Grayscale"; }), Layout::rgba8, {100, 150, 200, 77}},
      {"blur is no filter", with([](ImageEdits& e) { e.filter = "blur"; }), Layout::rgba8, {100, 150, 200, 77}},
      {"sepia", with([](ImageEdits& e) { e.filter = "sepia"; }), Layout::rgba8,
       {std::trunc(0.393f * 100 + 0.769f * 150 + 0.189f * 200), std::trunc(0.349f * 100 + 0.686f * 150 + 0.168f * 200), std::trunc(0.272f * 100 + 0.534f * 150 + 0.131f * 200), 77}},
      {"invert", with([](ImageEdits& e) { e.filter = "invert"; }), Layout::rgba8, {155, 105, 55, 77}},
  };
  for (const auto& c : cases) {
    auto r = Edit{}(px, c.edits);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->layout(), c.layout) << c.name;
    for (unsigned k = 0; k < c.want.size(); ++k) EXPECT_EQ(sample(*r, 0, 0, k), c.want[k]) << c.name << " channel " << k;
  }
  ImageEdits brighter;
  brighter.brightness = 10;
  // Tone steps turn even a grey picture into rgba8, with an opaque alpha added.
  auto grey = Edit{}(solid(Layout::grey8, 1, 1, {100}), brighter);
  EXPECT_EQ(grey->layout(), Layout::rgba8);
  EXPECT_EQ(sample(*grey, 0, 0, 0), 110);
  EXPECT_EQ(sample(*grey, 0, 0, 3), 255);
}

TEST(ImageEdits, BlurKernelAndSigma) {
  // The sizes fit k0 = 2 * ((sigma - 0.8) / 0.3 + 1) + 1, raised to an odd whole number and at
  // least 3. Sigma 0.5 gives 1, hence 3; 2.0 gives exactly 11.
  EXPECT_EQ(blur_kernel_size(0.5f), 3u);
  EXPECT_EQ(blur_kernel_size(2.0f), 11u);
  EXPECT_EQ(blur_kernel_size(0.98f), 5u);  // k0 = 4.2
  EXPECT_EQ(blur_kernel_size(1.4f), 7u);   // k0 = 7: already odd
  ImageEdits subnormal;
  // Above zero, so it does ask for a blur, but below the smallest normal float, so it is rejected
  // as a sigma.
  subnormal.blur = 1e-40f;
  EXPECT_EQ(Edit{}(pattern(4, 4), subnormal).error(), kBadSigma);
  ImageEdits infinite;
  infinite.blur = INFINITY;
  EXPECT_EQ(Edit{}(pattern(4, 4), infinite).error(), kBadSigma);
  ImageEdits none;
  // A negative amount means no blur and is not an error.
  none.blur = -1;
  EXPECT_EQ(*Edit{}(pattern(4, 4), none), pattern(4, 4));
  // A flat picture stays flat; an edge is spread symmetrically; the layout stays.
  auto flat = gaussian_blur(solid(Layout::rgb16, 9, 9, {1000, 2000, 3000}), 2);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->layout(), Layout::rgb16);
  EXPECT_EQ(sample(*flat, 4, 4, 1), 2000);
  Image line(Layout::grey8, 9, 1);
  line.bytes()[4] = 255;
  auto spread = gaussian_blur(line, 1);
  EXPECT_EQ(sample(*spread, 3, 0, 0), sample(*spread, 5, 0, 0));
  EXPECT_GT(sample(*spread, 4, 0, 0), sample(*spread, 3, 0, 0));
}

// The hue matrix computed here in double precision, as the SVG hueRotate filter defines it.
std::array<double, 3> hue(double r, double g, double b, double degrees, double top) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  // Clamps before truncating, with top as the largest sample value: 255 or 65535.
  auto f = [&](double v) { return std::trunc(std::clamp(v, 0.0, top)); };
  return {f((0.213 + 0.787 * c - 0.213 * s) * r + (0.715 - 0.715 * c - 0.715 * s) * g + (0.072 - 0.072 * c + 0.928 * s) * b),
          f((0.213 - 0.213 * c + 0.143 * s) * r + (0.715 + 0.285 * c + 0.140 * s) * g + (0.072 - 0.072 * c - 0.283 * s) * b),
          f((0.213 - 0.213 * c - 0.787 * s) * r + (0.715 - 0.715 * c + 0.715 * s) * g + (0.072 + 0.928 * c + 0.072 * s) * b)};
}

TEST(ImageEdits, HueAndInvertKeepTheLayout) {
  ImageEdits turn;
  turn.hue_rotate = 180;
  auto red = Edit{}(solid(Layout::rgb8, 1, 1, {255, 0, 0}), turn);
  // At 180 degrees the cosine is -1 and the sine nearly 0. Red becomes (0.213 - 0.787) * 255,
  // which is negative and clamps to 0; green and blue become 0.426 * 255 = 108.63, truncated to
  // 108.
  auto want = hue(255, 0, 0, 180, 255);
  EXPECT_EQ(red->layout(), Layout::rgb8);
  for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(sample(*red, 0, 0, k), want[k]) << k;
  auto deep = Edit{}(solid(Layout::rgba16, 1, 1, {40000, 20000, 1000, 12345}), turn);
  auto want16 = hue(40000, 20000, 1000, 180, 65535);
  EXPECT_EQ(deep->layout(), Layout::rgba16);
  for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(sample(*deep, 0, 0, k), want16[k]) << k;
  EXPECT_EQ(sample(*deep, 0, 0, 3), 12345);

  ImageEdits invert;
  invert.filter = "invert";
  // Inverts against the layout's maximum, 65535 - 1000 = 64535, and leaves alpha alone. For floats
  // the maximum is 1.0.
  auto inv16 = Edit{}(solid(Layout::grey_alpha16, 1, 1, {1000, 500}), invert);
  EXPECT_EQ(sample(*inv16, 0, 0, 0), 64535);
  EXPECT_EQ(sample(*inv16, 0, 0, 1), 500);
  auto inv_float = Edit{}(solid(Layout::rgb32f, 1, 1, {0.25, 1.0, 0.0}), invert);
  EXPECT_EQ(inv_float->layout(), Layout::rgb32f);
  EXPECT_FLOAT_EQ(sample(*inv_float, 0, 0, 0), 0.75f);
  EXPECT_FLOAT_EQ(sample(*inv_float, 0, 0, 2), 1.0f);
}

TEST(ImageEdits, LayeredDocumentsFailBeforeDecoding) {
  for (const char* name : {"art.psd", "art.PSD", "design.afphoto", "x.afpub"}) {
    // A named object, because its load count is read after the call. Zero loads shows that the
    // extension, in either case, is checked before the loader runs.
    Edit run;
    EXPECT_EQ(run(pattern(2, 2), ImageEdits{}, name).error(), kLayeredDocument) << name;
    EXPECT_EQ(run.loads, 0);
  }
  // An error from the loader must come out with its text unchanged.
  auto failing = apply_image_edits("a.jpg", ImageEdits{}, [](const std::filesystem::path&, std::int32_t) -> Result<Image> {
    return fail("Could not decode image");
  });
  EXPECT_EQ(failing.error(), "Could not decode image");
}

}  // namespace
}  // namespace vyx::edit
