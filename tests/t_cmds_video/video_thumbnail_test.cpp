#include "t_cmds/video/video_thumbnail.hpp"

#include <gtest/gtest.h>

#include "t_cmds_albums/library_fixture.hpp"
#include "t_config/config_store.hpp"

namespace vyx::cmds {
namespace {

class VideoThumbnail : public testing_albums::LibraryFixture {
 protected:
  std::int64_t add_file(const std::string& name, std::int64_t type, std::optional<std::int64_t> orientation) {
    auto album = add_album(root_);
    std::int64_t folder = scalar("SELECT id FROM afolders WHERE path = ?1", root_.string());
    if (folder < 0) {
      exec("INSERT INTO afolders (album_id, name, path) VALUES (?1, 'photos', ?2)", album, root_.string());
      folder = scalar("SELECT id FROM afolders WHERE path = ?1", root_.string());
    }
    exec("INSERT INTO afiles (folder_id, name, size, file_type, duration, e_orientation) VALUES (?1, ?2, 1000, ?3, 42, ?4)", folder,
         name, type, orientation);
    return scalar("SELECT id FROM afiles WHERE name = ?1", name);
  }
};

TEST_F(VideoThumbnail, RequestsAndRefusals) {
  auto library = config::load_current_library_id();
  ASSERT_TRUE(library) << library.error();
  std::int64_t video = add_file("clip.mp4", 2, std::nullopt);
  std::vector<cache::ThumbnailRequest> seen;
  ThumbnailGenerator fake = [&](cache::ThumbnailRequest r) -> Result<std::optional<cache::AThumb>> {
    seen.push_back(r);
    return cache::AThumb{7, r.file_id, 0};
  };
  for (auto [size, want] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 64}, {5000, 2048}, {300, 300}}) {
    auto r = change_video_thumb_blocking(*library, video, size, 35, fake);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)->file_id, video);
    EXPECT_EQ(seen.back().size, want);
  }
  const auto& req = seen.back();
  EXPECT_EQ(req.path, root_ / "clip.mp4");
  EXPECT_EQ(req.file_type, 2);
  EXPECT_EQ(req.orientation, 1u);
  EXPECT_TRUE(req.regenerate);
  EXPECT_EQ(req.duration, 42);
  EXPECT_EQ(req.seek_percent, 35);

  exec("INSERT INTO afiles (folder_id, name, size, file_type) SELECT folder_id, 'photo.jpg', 5, 1 FROM afiles WHERE id = ?1", video);
  std::int64_t photo = scalar("SELECT id FROM afiles WHERE name = 'photo.jpg'");
  EXPECT_EQ(change_video_thumb_blocking(*library, photo, 256, 10, fake).error(), "Not a video");
  EXPECT_EQ(change_video_thumb_blocking(*library, 999999, 256, 10, fake).error(), "File not found");
  EXPECT_EQ(change_video_thumb_blocking("another-library", video, 256, 10, fake).error(), "Library changed");
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace vyx::cmds
