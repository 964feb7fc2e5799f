// Files whose headers claim huge pictures over a few bytes of data: each decoder refuses them
// with a text, quickly, and without needing more memory than a small process has.
#include <sys/resource.h>

#include <chrono>

#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "native/native_buffer.hpp"
#include "native/native_jpeg.hpp"
#include "t_image/decode.hpp"
#include "testkit.hpp"

namespace vyx::image {
namespace {

namespace fx = fixtures;

struct Huge {
  const char* name;
  fx::Bytes bytes;
  const char* error;  // exact text, or nullptr when the library's own text is expected
};

std::vector<Huge> huge_files() {
  return {
      {"png", fx::huge_png(), "Image too large: 100000x100000"},
      {"gif", fx::huge_gif(), "Image too large: 65535x65535"},
      {"tiff", fx::huge_tiff(), "Image too large: 60000x60000"},
      {"webp", fx::huge_webp(), nullptr},
      {"jpeg", fx::huge_jpeg(), "Image too large: 65500x65500"},
      {"avif", fx::huge_avif(), "Image too large: 60000x60000"},
  };
}

TEST(DecodeLimits, ClaimedHugeSizesFailWithATextWithinASecond) {
  for (const Huge& h : huge_files()) {
    SCOPED_TRACE(h.name);
    const auto start = std::chrono::steady_clock::now();
    auto img = decode_image(h.bytes);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(img);
    if (h.error) {
      EXPECT_EQ(img.error(), h.error);
    }
    EXPECT_FALSE(img.error().empty());
    EXPECT_LT(took, std::chrono::seconds(1));
  }
  testkit::TempDir dir;
  const fx::Bytes jpeg = fx::huge_jpeg();
  testkit::write_file(dir / "huge.jpg", std::string(jpeg.begin(), jpeg.end()));
  char error[512] = {0};
  std::uint32_t w = 0, h = 0;
  std::uint8_t* px = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(native_jpeg_decode_file((dir / "huge.jpg").c_str(), 512, 512, &w, &h, &px, error, sizeof error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(px, nullptr);
  EXPECT_STREQ(error, "Backing store not supported");
}

#if !defined(__SANITIZE_ADDRESS__)
// Every huge file fails; the JPEG also through the scaled wrapper, where libjpeg's own memory
// cap refuses the progressive coefficient buffers.
bool all_refused(const std::vector<Huge>& files, const std::string& jpeg_path) {
  bool ok = true;
  for (const Huge& h : files) {
    auto img = decode_image(h.bytes);
    ok = ok && !img && !img.error().empty();
  }
  char error[512] = {0};
  std::uint32_t w = 0, hh = 0;
  std::uint8_t* px = nullptr;
  ok = ok && !native_jpeg_decode_file(jpeg_path.c_str(), 512, 512, &w, &hh, &px, error, sizeof error) &&
       px == nullptr && error[0] != '\0';
  return ok;
}

[[noreturn]] void run_limited(const std::vector<Huge>& files, const std::string& jpeg_path) {
  const rlimit limit{2ul << 30, 2ul << 30};
  setrlimit(RLIMIT_AS, &limit);
  std::exit(all_refused(files, jpeg_path) ? 0 : 1);
}

// The same files in a child limited to 2 GiB of address space: nothing may be killed or abort.
TEST(DecodeLimitsDeathTest, ASmallAddressSpaceIsEnough) {
  testkit::TempDir dir;
  const auto files = huge_files();
  const fx::Bytes jpeg = fx::huge_jpeg();
  const std::string path = (dir / "huge.jpg").string();
  testkit::write_file(path, std::string(jpeg.begin(), jpeg.end()));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_limited(files, path), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vyx::image
