/*
 * Runs the edit_image and copy_edited_image commands through a test transport and checks what they
 * leave on disk or on the clipboard. The fixture makes one EXIF-bearing photo, remembers its bytes
 * and points TMPDIR at a folder of its own, so that damage to the source and stray temporary files
 * both show. Failures are injected by replacing the services the transport hands to the commands,
 * which has to happen before the call. The tests rest on one rule: a save may replace its own
 * source, but no other existing file.
 */
#include "t_cmds/edit/edit_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "edit_fixtures.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"

namespace vyx::cmds {
namespace {

namespace fs = std::filesystem;
using testkit::exiftool_tags;

// The defaults ask for no change: a crop of width 0 is skipped and an empty resize has no target
// size. Tests overwrite just the fields they need.
json::Value params(const fs::path& src, const fs::path& dest, const std::string& format = "jpg") {
  return json::Value{{"sourceFilePath", src.string()}, {"destFilePath", dest.string()}, {"outputFormat", format},
                     {"orientation", 1}, {"flipHorizontal", false}, {"flipVertical", false}, {"rotate", 0},
                     {"crop", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}}, {"resize", json::Value::object()}};
}

// The first quantisation table's first entry of a JPEG (the luminance DC step).
int first_quant_step(const std::string& jpeg) {
  // After the 2-byte marker come two bytes of length and one of precision and table number, so the
  // first entry is at offset 5.
  auto at = jpeg.find("\xFF\xDB");
  return at == std::string::npos ? -1 : static_cast<unsigned char>(jpeg[at + 5]);
}

class EditCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::make_exif_jpeg(dir_ / "photo.jpg"));
    source_bytes_ = testkit::read_file(dir_ / "photo.jpg");
  }
  // The editor's save fails as `faults` say, through the command's services.
  void set_save_faults(edit::SaveFaults faults) {
    // Changes a copy, so the process-wide services stay as they are for other tests.
    Services services = Services::process();
    services.edit_save_faults = std::make_shared<const edit::SaveFaults>(std::move(faults));
    t_.states().manage(std::make_shared<Services>(services));
  }
  // A failed save is still an answered call whose JSON is not true. A call that is not ok means
  // the arguments were refused, which is a test failure here.
  bool edit(json::Value p) {
    auto a = t_.call("edit_image", {{"params", std::move(p)}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.json == "true";
  }
  testkit::TempDir dir_;
  testkit::TempDir tmp_;
  // Must be declared after tmp_, whose path it reads. Being destroyed first, it also restores the
  // variable before that folder goes.
  testkit::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  std::string source_bytes_;
  TestTransport t_;
};

TEST_F(EditCommands, FailuresLeaveEveryFileAsItWas) {
  testkit::write_file(dir_ / "old.jpg", "the old output");
  struct Case {
    const char* name;
    edit::SaveFaults faults;
  };
  auto failing = [] { return Status(fail("injected")); };
  // Fails at the chosen step only; the other steps return ok, so the work before it really happens
  // and has to be cleaned up.
  auto at_step = [](platform::WriteStep step) {
    return [step](platform::WriteStep s) { return s == step ? Status(fail("injected")) : ok(); };
  };
  // The three slots are the hooks for encoding, carry-over and writing, in that order; an empty
  // one injects nothing. A failed carry-over is expected to fail the whole save, not to write a
  // picture without its metadata.
  std::vector<Case> cases = {
      {"encode", {failing, {}, {}}},
      {"carry-over", {{}, failing, {}}},
      {"create", {{}, {}, at_step(platform::WriteStep::create)}},
      {"write", {{}, {}, at_step(platform::WriteStep::write)}},
      {"fsync", {{}, {}, at_step(platform::WriteStep::sync)}},
      {"rename", {{}, {}, at_step(platform::WriteStep::rename)}},
  };
  for (const auto& c : cases)
    for (const char* dest : {"photo.jpg", "old.jpg"}) {
      set_save_faults(c.faults);
      const std::string dest_before = testkit::read_file(dir_ / dest);
      EXPECT_FALSE(edit(params(dir_ / "photo.jpg", dir_ / dest))) << c.name << " " << dest;
      EXPECT_EQ(testkit::read_file(dir_ / "photo.jpg"), source_bytes_) << c.name;
      EXPECT_EQ(testkit::read_file(dir_ / dest), dest_before) << c.name;
      // The two entries are photo.jpg and old.jpg.
      EXPECT_EQ(testkit::entry_count(dir_.path()), 2u) << c.name << ": no temporary file left";
    }
  // A PNG over its source that cannot be encoded or written loses nothing either.
  set_save_faults({{}, {}, at_step(platform::WriteStep::write)});
  EXPECT_FALSE(edit(params(dir_ / "photo.jpg", dir_ / "photo.jpg", "png")));
  EXPECT_EQ(testkit::read_file(dir_ / "photo.jpg"), source_bytes_);
  EXPECT_EQ(testkit::entry_count(tmp_.path()), 0u) << "nothing in the temporary folder";
}

TEST_F(EditCommands, FormatsAndQuality) {
  EXPECT_TRUE(edit(params(dir_ / "photo.jpg", dir_ / "caps.png", "PNG")));
  EXPECT_TRUE(testkit::read_file(dir_ / "caps.png").starts_with("\xFF\xD8")) << "\"PNG\" is not \"png\"";
  EXPECT_TRUE(edit(params(dir_ / "photo.jpg", dir_ / "real.png", "png")));
  EXPECT_TRUE(testkit::read_file(dir_ / "real.png").starts_with("\x89PNG"));
  EXPECT_TRUE(exiftool_tags(dir_ / "real.png").empty()) << "no metadata in PNG output";
  EXPECT_TRUE(edit(params(dir_ / "photo.jpg", dir_ / "out.webp", "webp")));
  EXPECT_EQ(exiftool_tags(dir_ / "out.webp")["IFD0:Make"], "Vyx");

  struct Case {
    std::optional<int> quality;
    int step;  // 16 scaled by the quality's factor
  };
  // With the usual libjpeg scaling a quality of 50 or more gives the factor 200 - 2q, a lower one
  // 5000 / q, and the step is (16 * factor + 50) / 100. Quality 50 gives 1650 / 100 = 16. Quality
  // 0 counts as 1 and gives 800, cut to 255; 255 counts as 100 and gives 0, raised to 1. The 6
  // without a quality fits a default from 80 to 82.
  for (auto c : std::vector<Case>{{std::nullopt, 6}, {0, 255}, {255, 1}, {50, 16}}) {
    // An existing file other than the source is refused, so each round needs the name to be free.
    fs::remove(dir_ / "q.jpg");
    auto p = params(dir_ / "photo.jpg", dir_ / "q.jpg");
    if (c.quality) p["quality"] = *c.quality;
    EXPECT_TRUE(edit(p));
    EXPECT_EQ(first_quant_step(testkit::read_file(dir_ / "q.jpg")), c.step) << c.quality.value_or(-1);
  }
  auto p = params(dir_ / "photo.jpg", dir_ / "q.jpg");
  p["quality"] = 256;
  EXPECT_FALSE(t_.call("edit_image", {{"params", p}}).ok) << "the argument reader refuses it";
}

TEST_F(EditCommands, SavingOverTheSourceKeepsItsExif) {
  fs::create_symlink(dir_ / "photo.jpg", dir_ / "link.jpg");
  ::chmod((dir_ / "photo.jpg").c_str(), 0640);
  // Three spellings of one file: plain, through a dot component and through a symlink. Each must
  // be recognised as the source, or the save would be refused as overwriting a stranger. The
  // rounds build on each other, so the EXIF has to survive repeated saving.
  for (const fs::path& dest : {dir_ / "photo.jpg", dir_.path() / "." / "photo.jpg", dir_ / "link.jpg"}) {
    auto p = params(dir_ / "photo.jpg", dest);
    p["orientation"] = 6;
    // Orientation 6 turns 64x48 into 48x64, and this is half of that.
    p["resize"] = {{"width", 24}, {"height", 32}};
    ASSERT_TRUE(edit(p)) << dest;
    auto tags = exiftool_tags(dir_ / "photo.jpg");
    EXPECT_EQ(tags["IFD0:Make"], "Vyx") << dest;
    EXPECT_EQ(tags["ExifIFD:UserComment"], "hello") << dest;
    EXPECT_FALSE(tags.contains("IFD0:Orientation")) << dest;
    EXPECT_NE(testkit::read_file(dir_ / "photo.jpg"), source_bytes_);
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.jpg"));
  // The save replaces the file behind the link and leaves the link itself in place.
  EXPECT_EQ(fs::read_symlink(dir_ / "link.jpg"), dir_ / "photo.jpg");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "photo.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions";
  EXPECT_EQ(testkit::entry_count(dir_.path()), 2u);
  EXPECT_EQ(testkit::entry_count(tmp_.path()), 0u);
}

TEST_F(EditCommands, ANewFileNeverReplacesOneThatExists) {
  // The window picks a free name and then saves: a file that appeared under that name meanwhile
  // (or one a failed check missed) is refused and stays byte for byte, in every output format.
  testkit::write_file(dir_ / "photo_1.jpg", "someone else's photo");
  // An existence check that follows links reports this name as free, since the target is missing.
  // The save must neither replace the link nor create elsewhere.jpg through it.
  fs::create_symlink(dir_ / "elsewhere.jpg", dir_ / "dangling.jpg");
  for (const char* format : {"jpg", "png", "webp"})
    for (const char* dest : {"photo_1.jpg", "dangling.jpg"}) {
      EXPECT_FALSE(edit(params(dir_ / "photo.jpg", dir_ / dest, format))) << format << " " << dest;
      EXPECT_EQ(testkit::read_file(dir_ / "photo_1.jpg"), "someone else's photo") << format;
      EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.jpg")) << format;
      EXPECT_FALSE(fs::exists(dir_ / "elsewhere.jpg")) << format;
      EXPECT_EQ(testkit::read_file(dir_ / "photo.jpg"), source_bytes_) << format;
      EXPECT_EQ(testkit::entry_count(dir_.path()), 3u) << format << ": no temporary file left";
    }
  // A free name is written, and saving it again is refused.
  EXPECT_TRUE(edit(params(dir_ / "photo.jpg", dir_ / "photo_2.jpg")));
  const std::string first = testkit::read_file(dir_ / "photo_2.jpg");
  auto p = params(dir_ / "photo.jpg", dir_ / "photo_2.jpg");
  // A different edit, so that a wrongly accepted save would show in the bytes.
  p["rotate"] = 90;
  EXPECT_FALSE(edit(p));
  EXPECT_EQ(testkit::read_file(dir_ / "photo_2.jpg"), first);
}

TEST_F(EditCommands, PicturesTheOutputsRefuse) {
  // A crop starting at the right edge leaves no pixels; a JPEG wider than libjpeg allows.
  for (const char* format : {"jpg", "png", "webp"}) {
    auto p = params(dir_ / "photo.jpg", dir_ / "photo.jpg", format);
    // The photo is 64 wide, so x = 64 leaves a width of 0.
    p["crop"] = {{"x", 64}, {"y", 0}, {"width", 10}, {"height", 10}};
    EXPECT_FALSE(edit(p)) << format;
  }
  auto wide = params(dir_ / "photo.jpg", dir_ / "photo.jpg");
  // One more than the 65500 pixels libjpeg accepts on a side.
  wide["resize"] = {{"width", 65501}, {"height", 2}};
  EXPECT_FALSE(edit(wide));
  EXPECT_EQ(testkit::read_file(dir_ / "photo.jpg"), source_bytes_);
  EXPECT_FALSE(edit(params(dir_ / "missing.jpg", dir_ / "out.jpg")));
  EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
}

TEST_F(EditCommands, CopyToTheClipboard) {
  auto board = std::make_shared<clipboard::MemoryProvider>();
  Services services = Services::process();
  services.clipboard = board;
  t_.states().manage(std::make_shared<Services>(services));
  // The destination is filled in only because the parameters carry one; the end of the test checks
  // that it was not written.
  auto p = params(dir_ / "photo.jpg", dir_ / "unused.jpg");
  p["crop"] = {{"x", 10}, {"y", 5}, {"width", 20}, {"height", 15}};
  auto a = t_.call("copy_edited_image", {{"params", p}});
  EXPECT_EQ(a.json, "true");
  ASSERT_TRUE(board->image());
  EXPECT_EQ(board->image()->width, 20u);
  EXPECT_EQ(board->image()->height, 15u);
  EXPECT_EQ(board->image()->rgba.size(), 20u * 15 * 4);
  // A copy, so that the failed call below can be shown to leave the earlier picture on the
  // clipboard.
  const auto before = board->image()->rgba;
  EXPECT_EQ(t_.call("copy_edited_image", {{"params", params(dir_ / "missing.jpg", dir_ / "x.jpg")}}).json, "false");
  EXPECT_EQ(board->image()->rgba, before) << "unchanged";
  EXPECT_FALSE(fs::exists(dir_ / "unused.jpg"));
}

}  // namespace
}  // namespace vyx::cmds
