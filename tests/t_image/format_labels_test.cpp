// Format labels from file heads and extensions, and the extension display names.
#include <gtest/gtest.h>

#include "dng_writer.hpp"
#include "image_fixtures.hpp"
#include "t_image/encode.hpp"
#include "t_image/format_labels.hpp"

namespace vyx::image {
namespace {

namespace fx = fixtures;

// A string_view made from a bare literal ends at the first zero byte. Heads that contain zeros
// must therefore be passed as a string_view with an explicit length, as the RIFF and ftyp cases
// do.
fx::Bytes bytes(std::string_view s) { return fx::Bytes(s.begin(), s.end()); }

TEST(FormatLabels, DetectedFromTheHead) {
  testkit::DngOptions small;
  small.width = small.height = 16;
  const fx::Bytes dng = testkit::make_dng(small);
  // The type takes part in the answer: the same DNG bytes are RAW under type 3 and TIFF under type
  // 1. An empty label means that nothing was recognised.
  struct Case { const char* name; fx::Bytes head; std::int64_t type; std::optional<std::string> label; };
  // RIFF and ftyp heads are decided by the four bytes at offset 8, so a RIFF file with WAVE there
  // gets no label. The ftyp literals are split after the hex escape because f is a hex digit and
  // would otherwise be read as part of it.
  const std::vector<Case> cases = {
      {"jpeg", *encode_jpeg(test::smooth_rgb(4, 4)), 1, "JPG"},
      {"two bytes of jpeg", bytes("\xFF\xD8"), 1, std::nullopt},
      {"png", *encode_png(test::pattern(Layout::rgb8, 2, 2)), 1, "PNG"},
      {"gif", bytes("GIF89a...."), 1, "GIF"},
      {"bmp", bytes("BM......"), 1, "BMP"},
      {"webp", bytes(std::string_view("RIFF\1\0\0\0WEBPVP8 ", 16)), 1, "WEBP"},
      {"avi", bytes(std::string_view("RIFF\1\0\0\0AVI LIST", 16)), 2, "AVI"},
      {"other riff", bytes(std::string_view("RIFF\1\0\0\0WAVEfmt ", 16)), 1, std::nullopt},
      {"dng as raw", dng, 3, "RAW"},
      {"dng as tif", dng, 1, "TIFF"},
      {"jxl codestream", bytes("\xFF\x0A\xFA"), 1, "JXL"},
      {"jxl container", bytes(std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)), 1, "JXL"},
      {"mkv", bytes("\x1A\x45\xDF\xA3...."), 2, "MKV"},
      {"flv", bytes("FLV\1"), 2, "FLV"},
      {"mp4 isom", bytes(std::string_view("\0\0\0\x18" "ftypisom", 12)), 2, "MP4"},
      {"mp4 mp42", bytes(std::string_view("\0\0\0\x18" "ftypmp42", 12)), 2, "MP4"},
      {"mov", bytes(std::string_view("\0\0\0\x14" "ftypqt  ", 12)), 2, "MOV"},
      {"3gp", bytes(std::string_view("\0\0\0\x14" "ftyp3gp5", 12)), 2, "3GP"},
      {"heic mif1", bytes(std::string_view("\0\0\0\x18" "ftypmif1", 12)), 1, "HEIC"},
      {"avif", fx::avif(test::smooth_rgb(8, 8)), 1, "AVIF"},
      {"nothing", bytes("hello world!"), 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_format_label(c.head, c.type), c.label) << c.name;
}

TEST(FormatLabels, NormalisedAndDisplayed) {
  struct Case { const char* in; const char* out; };
  // Input in either case gives an upper-case label, aliases are merged, and a name without an
  // alias, such as mts, only changes case.
  for (const Case& c : {Case{"jpeg", "JPG"}, Case{"JPE", "JPG"}, Case{"jfif", "JPG"}, Case{"tif", "TIFF"},
                        Case{"mpg", "MPEG"}, Case{"m4v", "MP4"}, Case{"mts", "MTS"}, Case{"heic", "HEIC"}})
    EXPECT_EQ(normalize_format_label(c.in), c.out) << c.in;
  // Each call appends one option, so the indexes below follow the order of the calls.
  std::vector<ExtensionOption> options;
  format_display_name(options, "cr3");
  format_display_name(options, "xyz");
  format_display_name(options, "JPG");
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].value, "cr3");
  EXPECT_EQ(options[0].label, "CR3 (Canon RAW 3)");
  EXPECT_EQ(options[1].label, "XYZ (File Format)");
  EXPECT_EQ(options[2].label, "JPG (File Format)");  // the table's keys are lower case
}

}  // namespace
}  // namespace vyx::image
