/*
 * Tests how downloaded image bytes become a file: the content type picks an extension, the leading
 * bytes must agree with that extension, and the file then gets a name built from the clock's time.
 * The first two tests check the type mapping and the byte check alone, the rest go through
 * save_image_bytes. The fixture fixes the time zone, the clock and the folder, so the file names
 * can be written out in full. Refusals and failures return nullopt, and where a message is
 * expected it is read from captured stderr.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "t_utils/image_bytes.hpp"
#include "t_utils/io_faults.hpp"
#include "scoped_time_zone.hpp"
#include "testkit.hpp"

namespace vyx::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::entry_count;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

TEST(ImageBytes, ContentTypes) {
  EXPECT_EQ(image_extension_for_content_type("image/jpeg"), "jpg");
  // Spaces around the type and anything from the semicolon on are ignored.
  EXPECT_EQ(image_extension_for_content_type(" image/png ; charset=binary"), "png");
  EXPECT_EQ(image_extension_for_content_type("image/jpeg;charset=utf-8"), "jpg");
  // Matching is case-exact, so an upper-case type counts as unknown.
  EXPECT_EQ(image_extension_for_content_type("IMAGE/JPEG"), std::nullopt);
  EXPECT_EQ(image_extension_for_content_type("image/tiff"), std::nullopt);
  for (auto [type, ext] : {std::pair{"image/gif", "gif"}, {"image/webp", "webp"}, {"image/avif", "avif"},
                           {"image/bmp", "bmp"}})
    EXPECT_EQ(image_extension_for_content_type(type), ext);
}

TEST(ImageBytes, MagicNumbers) {
  struct Case {
    const char* ext;
    // A std::string built with the s suffix keeps embedded zero bytes; from a plain literal,
    // "RIFF\0\0\0\0WEBP" would end after four characters. The avif literals are split after \x1C
    // because the f of ftyp is a hex digit and would join the escape.
    std::string bytes;
    bool match;
  } cases[] = {
      {"jpg", "\xFF\xD8\xFF"s, true},           {"jpg", "\xFF\xD8"s, false},
      {"png", "\x89PNG\r\n\x1A\n"s, true},       {"png", "\x89PNG\r\n\x1A"s, false},
      {"gif", "GIF"s, false},                    {"gif", "GIF8"s, true},
      {"webp", "RIFF\0\0\0\0WEBP"s, true},       {"webp", "RIFF\0\0\0\0WEBX"s, false},
      {"avif", "\0\0\0\x1C" "ftypavif"s, true},  {"avif", "\0\0\0\x1C" "ftypavis"s, true},
      {"avif", "\0\0\0\x1C" "ftypheic"s, false}, {"bmp", "BM"s, true},
      {"bmp", "B"s, false},                      {"tif", "II*\0"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_match_image_format(c.ext, c.bytes), c.match) << c.ext;
}

class SaveImageBytes : public ::testing::Test {
 protected:
  // The name uses local time, so without a fixed zone 120506 would change with the machine, for
  // example to 140506 at UTC+2.
  ScopedTimeZone tz_{"UTC"};
  TempDir dir_;
  FakeClock clock_{UnixMillis{1'717'243'506'000}};  // 2024-06-01 12:05:06 UTC
  const std::string jpeg_ = "\xFF\xD8\xFF\xE0 jpeg body"s;
};

TEST_F(SaveImageBytes, SavesUnderATimedNameAndSkipsTakenNames) {
  auto first = save_image_bytes(jpeg_, "image/jpeg", dir_.path(), clock_);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (dir_ / "IMG_20240601_120506.jpg").string());
  EXPECT_EQ(read_file(*first), jpeg_);
  // Same second: the next free name; the earlier file is untouched.
  auto second = save_image_bytes(jpeg_ + "2", "image/jpeg", dir_.path(), clock_);
  // The clock does not advance between the calls, so both saves ask for the same base name.
  EXPECT_EQ(*second, (dir_ / "IMG_20240601_120506(1).jpg").string());
  EXPECT_EQ(read_file(*first), jpeg_);
  EXPECT_EQ(entry_count(dir_.path()), 2u);
}

TEST_F(SaveImageBytes, RefusesUnknownTypesAndMismatchedBytes) {
  EXPECT_EQ(save_image_bytes(jpeg_, "text/html", dir_.path(), clock_), std::nullopt);
  // Capture starts after the content type refusal, so the text compared below comes from the byte
  // mismatch alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(save_image_bytes("<html>", "image/png", dir_.path(), clock_), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Downloaded bytes do not match expected format for .png\n");
  EXPECT_EQ(entry_count(dir_.path()), 0u);
}

// The fault this mends: a file that appears under the chosen name is never truncated, and a
// failed write leaves no partial image.
TEST_F(SaveImageBytes, FailedWriteLeavesNothingAndExistingFilesSurvive) {
  // Takes the base name, so the save has to pick another one and its cleanup must not touch this
  // file.
  write_file(dir_ / "IMG_20240601_120506.jpg", "someone else's");
  // The hook returns an errno for the named step and 0 to let a step through. Creation therefore
  // succeeds and the failure comes with a file already on disk, which has to be removed again: one
  // entry remains, not two.
  ScopedIoFaults faults([](std::string_view s) { return s == "write" ? ENOSPC : 0; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(save_image_bytes(jpeg_, "image/jpeg", dir_.path(), clock_), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write file: No space left on device (os error 28)\n");
  EXPECT_EQ(entry_count(dir_.path()), 1u);
  EXPECT_EQ(read_file(dir_ / "IMG_20240601_120506.jpg"), "someone else's");
}

TEST_F(SaveImageBytes, MissingFolderFailsToCreate) {
  testing::internal::CaptureStderr();
  // The folder is not created on demand; the error comes from the create step, not from the write.
  EXPECT_EQ(save_image_bytes(jpeg_, "image/jpeg", dir_ / "gone", clock_), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to create file: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace vyx::utils
