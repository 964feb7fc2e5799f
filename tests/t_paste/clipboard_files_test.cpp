// Copied files pasted through the program's shared import routines: real Live Photo parts (their
// content identifiers made with ffmpeg and exiftool), names taken in the folder, and lists that
// hold nothing to import.
#include <gtest/gtest.h>

#include "../t_cmds_imports/import_fixture.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_cmds/services.hpp"

namespace vyx::testing_imports {
namespace {

class ClipboardFiles : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    cmds::Services services = cmds::Services::process();
    services.clipboard = board_;
    use_services(std::move(services));
  }
  cmds::Answer paste(std::vector<fs::path> files) {
    std::vector<std::string> listed;
    for (const auto& f : files) listed.push_back(f.string());
    board_->set_files(listed);
    return call("import_clipboard", {{"folderId", folder_id_}, {"folderPath", root_.string()}, {"groupRawJpegPairs", true}});
  }
  static std::vector<std::string> names(const cmds::Answer& a) {
    std::vector<std::string> out;
    if (a.ok)
      for (const auto& row : a.value()) out.push_back(row["name"].get<std::string>());
    return out;
  }

  std::shared_ptr<clipboard::MemoryProvider> board_ = std::make_shared<clipboard::MemoryProvider>();
};

TEST_F(ClipboardFiles, LivePhotosPairsAndListsWithoutMedia) {
  const fs::path still = src("IMG_1.JPG", kLiveX), video = src("IMG_1.MOV", kLiveX);
  const fs::path other_still = src("IMG_2.JPG", kLiveX), other_video = src("IMG_2.MOV", kLiveY);
  const fs::path notes = src("notes.txt", "n"), raw = src("DSC_1.NEF", "raw"), jpeg = src("DSC_1.JPG", "jpeg");
  board_->set_bitmap(clipboard::ClipboardBitmap{1, 1, {1, 2, 3, 4}});  // never looked at below

  struct Case {
    std::string name;
    std::vector<fs::path> files;
    std::vector<std::string> answered;
    std::string rows_after;
  };
  const std::vector<Case> cases = {
      {"only non-media files", {notes}, {}, "<null>"},
      {"a still and its video", {still, notes, video, still}, {"IMG_1.JPG", "IMG_1.MOV"},
       "IMG_1.JPG:live_photo:IMG_1.MOV IMG_1.MOV"},
      {"the same again: one shared free stem", {video, still}, {"IMG_1(1).JPG", "IMG_1(1).MOV"},
       "IMG_1(1).JPG:live_photo:IMG_1(1).MOV IMG_1(1).MOV IMG_1.JPG:live_photo:IMG_1.MOV IMG_1.MOV"},
      // Different identifiers: a name alone does not make a Live Photo.
      {"a still and a foreign video", {other_still, other_video}, {"IMG_2.JPG", "IMG_2.MOV"},
       "IMG_1(1).JPG:live_photo:IMG_1(1).MOV IMG_1(1).MOV IMG_1.JPG:live_photo:IMG_1.MOV IMG_1.MOV IMG_2.JPG IMG_2.MOV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = paste(c.files);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(names(a), c.answered);
    EXPECT_EQ(rows(), c.rows_after);
  }

  auto pair = paste({raw, jpeg});
  ASSERT_TRUE(pair.ok) << pair.json;
  EXPECT_EQ(names(pair), (std::vector<std::string>{"DSC_1.NEF", "DSC_1.JPG"}));
  EXPECT_NE(rows().find("DSC_1.NEF:raw_jpeg_pair:DSC_1.JPG"), std::string::npos) << rows();

  // A listed video that is gone by the time of the paste: the still comes in alone.
  const fs::path lost_still = src("IMG_9.JPG", kLiveX), lost_video = src("IMG_9.MOV", kLiveX);
  board_->set_files({lost_still.string(), lost_video.string()});
  fs::remove(lost_video);
  auto lost = call("import_clipboard", {{"folderId", folder_id_}, {"folderPath", root_.string()}, {"groupRawJpegPairs", true}});
  EXPECT_TRUE(lost.ok) << lost.json;
  EXPECT_EQ(names(lost), std::vector<std::string>{"IMG_9.JPG"});
}

}  // namespace
}  // namespace vyx::testing_imports
