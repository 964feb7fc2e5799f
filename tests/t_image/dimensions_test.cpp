// read_image_dimensions by file kind, with fakes for the probe, LibRaw and cloud placeholders.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "image_fixtures.hpp"
#include "t_image/dimensions/dimensions.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"
#include "t_utils/small_images.hpp"

namespace vyx::image {
namespace {

namespace fx = fixtures;

class Dimensions : public ::testing::Test {
 protected:
  // The installed services are shared by the whole program, so the defaults are put back after
  // each test. Otherwise a fake from one test would answer in the next.
  ~Dimensions() override { install_dimension_services(default_dimension_services()); }
  std::filesystem::path put(const std::string& name, const fx::Bytes& b) { return fx::write_bytes(dir.path(), name, b); }
  testkit::TempDir dir;
};

TEST_F(Dimensions, EveryFormatByItsReader) {
  DimensionServices s = default_dimension_services();
  // With the probe always failing, each size below has to come from a reader inside the program.
  s.probe = [](const std::filesystem::path&) -> Result<Sides> { return fail("no ffprobe here"); };
  install_dimension_services(s);
  const Image rgb = test::smooth_rgb(40, 30);
  struct Case { std::string name; fx::Bytes bytes; Sides sides; };
  // Sides are expected as displayed: turned.jxl is made from the same 40×30 picture but must be
  // measured as 30×40.
  const std::vector<Case> cases = {
      {"a.jpg", *encode_jpeg(rgb), {40, 30}},
      {"a.png", *encode_png(rgb), {40, 30}},
      {"a.webp", fx::webp_lossy(rgb), {40, 30}},
      {"a.tif", fx::tiff(rgb, false), {40, 30}},
      {"a.heic", fx::heic(rgb), {40, 30}},
      {"a.avif", fx::avif(rgb), {40, 30}},
      {"a.jxl", fx::jxl(rgb), {40, 30}},
      {"turned.jxl", fx::jxl(rgb, 1, 6), {30, 40}},
      {"a.hdr", fx::rgbe(12, 3, true), {12, 3}},  // the probe fails: the header reader measures it
  };
  for (const Case& c : cases) {
    auto d = read_image_dimensions(put(c.name, c.bytes));
    ASSERT_TRUE(d) << c.name << ": " << d.error();
    EXPECT_EQ(*d, c.sides) << c.name;
  }
  // The file was never written, yet for this extension the answer is 0×0 and not an error.
  EXPECT_EQ(*read_image_dimensions(dir / "missing.afphoto"), (Sides{0, 0}));
  const fx::Bytes png = *encode_png(rgb);
  // Sixteen bytes hold the 8-byte signature, the chunk length and the IHDR name, and end just
  // before the width.
  EXPECT_EQ(read_image_dimensions(put("cut.png", fx::Bytes(png.begin(), png.begin() + 16))).error(),
            "Hit end of file before finding size");
  EXPECT_EQ(read_image_dimensions(put("noise.bin", fx::Bytes(64, 3))).error(), "Could not decode image");
}

// The formats only ffmpeg reads, written by ImageMagick and ffmpeg and measured by the real
// ffprobe (Radiance HDR, which Debian's ffprobe cannot read, by the header reader).
TEST_F(Dimensions, SideProgramFormatsByTheProbe) {
  const auto src = put("src.png", *encode_png(test::smooth_rgb(40, 30)));
  struct Case { const char* ext; const char* writer; };
  // The writers are shell commands with named fields for the paths. The single quotes keep a path
  // with spaces in one piece, and the input from /dev/null stops ffmpeg from reading the test's
  // own input.
  const Case cases[] = {{"psd", "convert '{in}' -compress none '{out}'"},  // ffprobe reads no RLE PSD
                        {"tga", "convert '{in}' '{out}'"},
                        {"dpx", "convert '{in}' '{out}'"},
                        {"jp2", "convert '{in}' '{out}'"},
                        {"j2k", "convert '{in}' '{out}'"},
                        {"exr", "convert '{in}' '{out}'"},
                        {"dds", "convert '{in}' '{out}'"},
                        {"hdr", "convert '{in}' '{out}'"},
                        {"qoi", "ffmpeg -v error -i '{in}' '{out}' < /dev/null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const auto out = dir / (std::string("a.") + c.ext);
    // The template is known only at run time, so fmt::runtime is needed to skip fmt's compile-time
    // check of the format string.
    const std::string cmd = fmt::format(fmt::runtime(c.writer), fmt::arg("in", src.string()), fmt::arg("out", out.string()));
    // A missing convert or ffmpeg fails the test here instead of skipping it.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto d = read_image_dimensions(out);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, (Sides{40, 30}));
  }
}

// Each fake returns a size of its own, so the number in the result tells which service answered:
// 6000×4000 for raw_dimensions, 4032×3024 for the probe.
TEST_F(Dimensions, FakesForPlaceholdersLibRawTheProbeAndPanics) {
  DimensionServices s = default_dimension_services();
  s.is_cloud_only = [](const std::filesystem::path& p) { return p.filename() == "cloud.jpg"; };
  s.raw_dimensions = [](const std::filesystem::path&) -> Result<Sides> { return Sides{6000, 4000}; };
  s.probe = [](const std::filesystem::path&) -> Result<Sides> { return Sides{4032, 3024}; };
  install_dimension_services(s);
  // cloud.jpg does not exist on disk, so this text can only come if the placeholder check runs
  // before the file is opened.
  EXPECT_EQ(read_image_dimensions(dir / "cloud.jpg").error(),
            "File is online-only. Download it in your cloud storage app first: " + (dir / "cloud.jpg").string());
  // The TIFF itself measures 256×171, but the larger size from raw_dimensions has to win.
  EXPECT_EQ(*read_image_dimensions(put("small.tif", fx::tiff(test::pattern(Layout::rgb8, 256, 171), false))),
            (Sides{6000, 4000}));
  // A non-TIFF is not cross-checked.
  EXPECT_EQ(*read_image_dimensions(put("a.png", *encode_png(test::pattern(Layout::rgb8, 5, 4)))), (Sides{5, 4}));
  // libheif cannot open it; the probe measures it.
  EXPECT_EQ(*read_image_dimensions(put("broken.heic", fx::Bytes(50, 1))), (Sides{4032, 3024}));

  s.header_size = [](const std::filesystem::path&) -> Result<Sides> { throw std::runtime_error("boom"); };
  // The reader uses the installed services and not this local s, so the changed copy must be
  // installed again. The exception thrown by header_size must come back as an error and not leave
  // the call.
  install_dimension_services(s);
  EXPECT_EQ(read_image_dimensions(put("b.png", fx::Bytes(8, 0))).error(),
            "Failed to parse image dimensions due to panic (corrupt or invalid file)");
}

TEST_F(Dimensions, InstalledAsTheSmallImageFilterReaders) {
  // This has to run before the lookup, which is given only the path and two numbers and no reader
  // of its own.
  install_image_dimension_readers();
  const auto path = put("tiny.png", *encode_png(test::pattern(Layout::rgb8, 20, 10)));
  auto hidden = utils::lookup_small_image_dimensions(path, 1, 160);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, (utils::PixelSize{20, 10}));
}

}  // namespace
}  // namespace vyx::image
