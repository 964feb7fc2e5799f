// copy_images and copy_file_paths over an in-memory clipboard, through the command bodies: what
// is placed, what is refused and what a refusal leaves on the clipboard.
#include <gtest/gtest.h>

#include "pasteboard_fixture.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_image/decode.hpp"
#include "t_image/preview/preview_sources.hpp"
#include "t_pasteboard/pasteboard.hpp"

namespace vyx::testing_pasteboard {
namespace {

// Runs the copy commands over a clipboard held in memory. The fixture and the services share
// board_, so a test can set up the clipboard beforehand and look at it after the command.
class CopyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    cmds::Services services = cmds::Services::process();
    services.clipboard = board_;
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  std::vector<std::string> jpegs(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
      paths.push_back(write_jpeg(at("p" + std::to_string(i) + ".jpg"), 40 + i, 30).string());
    return paths;
  }
  cmds::Answer copy(const std::vector<std::string>& paths, bool files_only = false) {
    return transport_.call("copy_images", {{"filePaths", paths}, {"filesOnly", files_only}});
  }
  // Dereferences both the argument's decoding and, at the call, the stored PNG, so callers first
  // assert that the board has one.
  static image::Image decoded(const clipboard::PngBytes& png) { return *image::decode_image(png); }

  testkit::TempDir dir_;
  std::shared_ptr<clipboard::MemoryProvider> board_ = std::make_shared<clipboard::MemoryProvider>();
  cmds::TestTransport transport_;
};

TEST_F(CopyCommands, PlacesTheFirstTwentyFilesAndAPreviewOfTheFirstPicture) {
  auto paths = jpegs(25);
  fs::remove(paths[21]);  // past the cap: never looked at
  auto a = copy(paths);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "20");
  // The first 20 in their given order, with the rest dropped without an error.
  EXPECT_EQ(board_->files(), std::vector<std::string>(paths.begin(), paths.begin() + 20));
  ASSERT_TRUE(board_->png());
  auto preview = decoded(*board_->png());
  EXPECT_EQ(preview.width(), 40u);  // the first file's size, at full size
  EXPECT_EQ(preview.height(), 30u);
}

TEST_F(CopyCommands, RefusesAnUnavailableFileAndLeavesTheClipboardAsItWas) {
  // Text placed beforehand shows whether a refused copy has touched the clipboard.
  board_->write_text("kept");
  auto paths = jpegs(3);
  fs::create_directory(at("folder"));
  // The link points to a picture that exists, so it is refused for being a link and not for a
  // missing target.
  fs::create_symlink(paths[0], at("link.jpg"));
  for (const auto& second : {at("gone.jpg").string(), at("folder").string(), at("link.jpg").string()}) {
    // The bad path stands between two good ones. One unavailable file refuses the whole copy, and
    // the error names that file.
    auto a = copy({paths[0], second, paths[2]});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "File is unavailable: " + second);
    EXPECT_EQ(board_->text(), "kept");
    EXPECT_TRUE(board_->files().empty());
  }
  auto none = copy({});
  EXPECT_EQ(none.error(), "No valid files to copy");
}

TEST_F(CopyCommands, FilesOnlyAndVideosGetNoPreview) {
  auto paths = jpegs(1);
  auto a = copy(paths, true);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_FALSE(board_->png());

  auto video = write_file(at("clip.mp4")).string();
  // Neither file holds real video data, yet both are placed: the copy does not depend on their
  // content.
  auto b = copy({video, write_file(at("clip2.mov")).string()});
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_EQ(b.json, "2");
  EXPECT_EQ(board_->files().front(), video);
  EXPECT_FALSE(board_->png());
}

TEST_F(CopyCommands, PreviewPassesOverPlaceholdersAndBrokenPictures) {
  auto placeholder = write_jpeg(at("cloud.jpg"), 64, 64).string();
  auto broken = write_file(at("broken.jpg")).string();
  // Its width of 33 differs from the placeholder's 64, so the check at the end proves that the
  // preview came from the third file.
  auto good = write_jpeg(at("good.jpg"), 33, 21).string();
  auto cloud = std::make_shared<platform::FakeCloudPlaceholders>();
  cloud->mark(placeholder);
  // Has to stay alive during the copy, as the fake applies only within this object's scope.
  const platform::ScopedCloudPlaceholders scoped(cloud);
  auto a = copy({placeholder, broken, good});
  ASSERT_TRUE(a.ok) << a.json;
  // Passing over a file concerns the preview only; all three are still placed, in order.
  EXPECT_EQ(board_->files(), (std::vector<std::string>{placeholder, broken, good}));
  ASSERT_TRUE(board_->png());
  EXPECT_EQ(decoded(*board_->png()).width(), 33u);
}

TEST_F(CopyCommands, RawPreviewIsRenderedThroughTheDisplayImage) {
  auto dng = write_dng(at("shot.dng")).string();
  auto a = copy({dng});
  ASSERT_TRUE(a.ok) << a.json;
  ASSERT_TRUE(board_->png());
  // The expected size comes from the display image of the same file, so the test needs no fixed
  // numbers for the DNG. Only the sizes are compared, not the pixels.
  auto shown = preview::load_display_image_blocking(dng);
  ASSERT_TRUE(shown && *shown);
  auto expected = *image::decode_image(**shown);
  auto got = decoded(*board_->png());
  EXPECT_EQ(got.width(), expected.width());
  EXPECT_EQ(got.height(), expected.height());
}

TEST_F(CopyCommands, PreviewRefusesPicturesOverTheMemoryLimit) {
  // A header of 20000 x 10000 (800 MB of RGBA) is refused before its pixels are decoded.
  std::vector<std::uint8_t> png = *image::encode_png(image::Image(image::Layout::rgb8, 1, 1));
  // The width starts at byte 16, after the 8-byte signature and the chunk's length and type, 4
  // bytes each. Values are big-endian: 0x4E20 is 20000 and 0x2710 is 10000.
  png[16] = 0, png[17] = 0, png[18] = 0x4E, png[19] = 0x20;  // IHDR width 20000
  png[20] = 0, png[21] = 0, png[22] = 0x27, png[23] = 0x10;  // IHDR height 10000
  auto big = image::decode_image_within(png, "png", pasteboard::kPreviewMemoryLimit);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "Image too large: 20000x10000");
}

TEST_F(CopyCommands, FilePathsAreJoinedWithoutTheEmptyOnes) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> text;  // none: refused
  };
  // Only empty strings are dropped. A single space counts as a path and keeps its own line, and a
  // list with nothing left is refused like an empty one.
  const Case cases[] = {
      {{"", "/a/b.jpg", ""}, "/a/b.jpg"},
      {{"a", "", "b"}, "a\nb"},
      {{" ", "c"}, " \nc"},
      {{"", ""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Written again for each case, so a refused case is compared with "before" and not with the
    // text of an earlier case.
    board_->write_text("before");
    auto a = transport_.call("copy_file_paths", {{"filePaths", c.paths}});
    if (c.text) {
      EXPECT_TRUE(a.ok) << a.json;
      EXPECT_EQ(board_->text(), *c.text);
    } else {
      EXPECT_EQ(a.error(), "No file paths selected");
      EXPECT_EQ(board_->text(), "before");
    }
  }
}

TEST_F(CopyCommands, AClipboardRefusalIsTheError) {
  // The failure stays set for both calls below, covering the write of files and the write of text.
  // The provider's message must reach the caller unchanged.
  board_->set_write_failure("the clipboard refused the files");
  EXPECT_EQ(copy(jpegs(1)).error(), "the clipboard refused the files");
  EXPECT_EQ(transport_.call("copy_file_paths", {{"filePaths", {"a"}}}).error(), "the clipboard refused the files");
}

}  // namespace
}  // namespace vyx::testing_pasteboard
