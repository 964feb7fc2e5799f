// The written file and the print text: formats, layouts, and that no failure leaves a
// temporary file, a destination, or a changed file of someone else.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/base64.hpp"
#include "montage_fixtures.hpp"
#include "platform/sys_error.hpp"
#include "t_image/decode.hpp"
#include "t_montage/output.hpp"
#include "testkit/testkit.hpp"

namespace vyx::montage {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The half-transparent alpha separates the two outputs: saved files drop it, the print text must
// keep it.
image::Image canvas() { return solid(16, 8, {10, 20, 30, 128}); }

TEST(MontageOutput, FormatsAndLayouts) {
  testkit::TempDir dir;
  struct Case {
    const char* format;
    std::string magic;
  };
  // Upper-case "PNG" expects the JPEG signature: format names match by exact case, and a name that
  // does not match is written as JPEG.
  for (auto [format, magic] : {Case{"PNG", "\xFF\xD8"}, Case{"jpg", "\xFF\xD8"}, Case{"png", "\x89PNG"},
                               Case{"webp", "RIFF"}}) {
    fs::path dest = dir / (std::string("out-") + format);
    ASSERT_TRUE(encode_montage_blocking(canvas(), dest.string(), format, std::nullopt)) << format;
    std::string bytes = testkit::read_file(dest);
    EXPECT_EQ(bytes.substr(0, magic.size()), magic) << format;
    auto decoded = image::decode_image_file(dest);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(image::has_alpha(decoded->layout())) << format << ": saved files are RGB";
  }
  // One entry for each of the four cases; a temporary file left behind would raise the count.
  EXPECT_EQ(testkit::entry_count(dir.path()), 4u);

  auto text = encode_montage_print_blocking(canvas());
  ASSERT_TRUE(text);
  auto png = base64_decode(*text);
  ASSERT_TRUE(png);
  auto printed = image::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->layout(), image::Layout::rgba8);
  // PNG is lossless, so the whole picture can be compared exactly, alpha 128 included.
  EXPECT_EQ(*printed, canvas());
}

// Quality 0 becomes 1, 255 becomes 100, and no quality means 80. The test compares whole files,
// which works because the same canvas at the same quality gives the same bytes.
TEST(MontageOutput, QualityOutsideTheRangeIsClamped) {
  testkit::TempDir dir;
  // Each call needs its own file name, because an existing destination is refused rather than
  // overwritten.
  auto write = [&](const char* name, std::optional<std::uint8_t> q) {
    EXPECT_TRUE(encode_montage_blocking(canvas(), (dir / name).string(), "jpg", q));
    return testkit::read_file(dir / name);
  };
  EXPECT_EQ(write("q0", 0), write("q1", 1));
  EXPECT_EQ(write("q255", 255), write("q100", 100));
  EXPECT_EQ(write("none", std::nullopt), write("q80", 80));
}

// The error is the bare system message for ENOENT, with no path added.
TEST(MontageOutput, MissingFolderFailsAtTheTemporaryFile) {
  testkit::TempDir dir;
  auto r = encode_montage_blocking(canvas(), (dir / "missing/out.jpg").string(), "jpg", 80);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::sys_error(ENOENT).message);
}

TEST(MontageOutput, FailedWriteLeavesNothing) {
  testkit::TempDir dir;
  // The two steps leave different things to clean up: a failed write leaves an unfinished
  // temporary file, a failed rename a complete one. Neither may remain, and the destination must
  // not appear.
  for (OutputStep failing : {OutputStep::write, OutputStep::rename}) {
    // A hook returns an errno value to make its step fail, or 0 to let the step go on.
    OutputHooks hooks{[&](OutputStep s) { return s == failing ? EIO : 0; }};
    auto r = encode_montage_blocking(canvas(), (dir / "out.jpg").string(), "jpg", 80, hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), platform::sys_error(EIO).message);
    EXPECT_EQ(testkit::entry_count(dir.path()), 0u);
  }
}

// The writer may neither overwrite nor delete a file it did not create, even one with the name it
// would use itself. The count of 2 is that file plus the finished picture.
TEST(MontageOutput, UnrelatedFileWithTheTemporaryNameIsKept) {
  testkit::TempDir dir;
  testkit::write_file(dir / "out.jpg.part", "someone else's");
  ASSERT_TRUE(encode_montage_blocking(canvas(), (dir / "out.jpg").string(), "jpg", 80));
  EXPECT_EQ(testkit::read_file(dir / "out.jpg.part"), "someone else's");
  EXPECT_EQ(testkit::read_file(dir / "out.jpg").substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(testkit::entry_count(dir.path()), 2u);
}

TEST(MontageOutput, DestinationThatAppearedMeanwhileIsNotReplaced) {
  testkit::TempDir dir;
  const fs::path dest = dir / "out.jpg";
  // The hook runs just before the rename, so the destination appears after any earlier existence
  // check has passed. Returning 0 lets the rename itself go ahead, and it must refuse to replace
  // the file. The single remaining entry shows that the temporary file was removed as well.
  OutputHooks hooks{[&](OutputStep s) {
    if (s == OutputStep::rename) testkit::write_file(dest, "appeared");
    return 0;
  }};
  auto r = encode_montage_blocking(canvas(), dest.string(), "jpg", 80, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File already exists: " + dest.string());
  EXPECT_EQ(testkit::read_file(dest), "appeared");
  EXPECT_EQ(testkit::entry_count(dir.path()), 1u);
}

TEST(MontageOutput, FailingItemWritesNothing) {
  testkit::TempDir dir;
  MontageParams p = page(40, 30, (dir / "page.jpg").string());
  // page() already holds one item, so this makes two: the first decodes and the second fails,
  // which stops the page when part of the work is done.
  p.items.push_back(item(0, 0, 0.5f, 0.5f));
  CountingSources src;
  MontageSources failing = src.sources();
  int calls = 0;
  // Only this copy of the sources is changed; `src` keeps its working decoder for the second
  // render below.
  failing.decode = [&](const std::string&, std::int32_t) -> Result<image::Image> {
    if (++calls == 2) return fail("Could not decode image");
    return src.picture;
  };
  auto r = render_montage(p, {failing, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/photos/a.jpg: Could not decode image");
  EXPECT_EQ(testkit::entry_count(dir.path()), 0u);

  // The same page now renders to the same path, so the failed attempt left nothing in its way.
  auto written = render_montage(p, {src.sources(), {}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(*written) << "a saved page answers null";
  EXPECT_EQ(testkit::entry_count(dir.path()), 1u);
}

}  // namespace
}  // namespace vyx::montage
