/*
 * Checks how a request for a new video thumbnail becomes a call to the generator, and which
 * requests are refused before that. Both tests put in a fake generator that records what it
 * receives, so the rows in the library are enough and no clip is decoded. The first test calls the
 * blocking function directly; the second goes through the dispatcher and also watches the permits
 * of the thumbnail semaphore.
 */
#include "t_cmds/video/video_thumbnail.hpp"

#include <gtest/gtest.h>

#include "t_cmds_albums/library_fixture.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_config/config_store.hpp"

namespace vyx::cmds {
namespace {

cache::AThumb stored_thumb(std::int64_t file_id) {
  cache::AThumb t;
  t.id = 7;
  t.file_id = file_id;
  return t;
}

class VideoThumbnail : public testing_albums::LibraryFixture {
 protected:
  // Adds a row with a fixed duration of 42, which the tests look for in the request; an empty
  // orientation is stored as NULL. The new id is looked up by name alone, so names must be unique
  // within a test.
  std::int64_t add_file(const std::string& name, std::int64_t type, std::optional<std::int64_t> orientation) {
    auto album = add_album(root_);
    std::int64_t folder = scalar("SELECT id FROM afolders WHERE path = ?1", root_.string());
    // A negative result means that no row matched, so the folder is inserted only the first time.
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
    return stored_thumb(r.file_id);
  };
  // Pairs of requested and expected size: 10 is raised to 64, 5000 is lowered to 2048, and 300
  // lies between the limits and passes unchanged.
  for (auto [size, want] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 64}, {5000, 2048}, {300, 300}}) {
    auto r = change_video_thumb_blocking(*library, video, size, 35, fake);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)->file_id, video);
    EXPECT_EQ(seen.back().size, want);
  }
  const auto& req = seen.back();
  EXPECT_EQ(req.path, root_ / "clip.mp4");
  EXPECT_EQ(req.file_type, 2);
  // The row's orientation is NULL, which the request turns into 1.
  EXPECT_EQ(req.orientation, 1u);
  EXPECT_TRUE(req.regenerate);
  EXPECT_EQ(req.duration, 42);
  EXPECT_EQ(req.seek_percent, 35);

  // Copies the clip's folder so that the photo is a valid file of the same library, and only its
  // type can be the reason for the refusal.
  exec("INSERT INTO afiles (folder_id, name, size, file_type) SELECT folder_id, 'photo.jpg', 5, 1 FROM afiles WHERE id = ?1", video);
  std::int64_t photo = scalar("SELECT id FROM afiles WHERE name = 'photo.jpg'");
  EXPECT_EQ(change_video_thumb_blocking(*library, photo, 256, 10, fake).error(), "Not a video");
  EXPECT_EQ(change_video_thumb_blocking(*library, 999999, 256, 10, fake).error(), "File not found");
  EXPECT_EQ(change_video_thumb_blocking("another-library", video, 256, 10, fake).error(), "Library changed");
  // Still the three calls from the size loop: each refusal came before the generator was reached.
  EXPECT_EQ(seen.size(), 3u);
}


// The command as the interface calls it: the clamped size reaches the generator, the refusals
// come back as errors, and the thumbnail permit is given back after every outcome.
TEST_F(VideoThumbnail, ThroughTheDispatcher) {
  auto library = config::load_current_library_id();
  ASSERT_TRUE(library) << library.error();
  std::int64_t video = add_file("clip.mp4", 2, 6);
  exec("INSERT INTO afiles (folder_id, name, size, file_type) SELECT folder_id, 'photo.jpg', 5, 1 FROM afiles WHERE id = ?1", video);
  std::int64_t photo = scalar("SELECT id FROM afiles WHERE name = 'photo.jpg'");
  std::vector<cache::ThumbnailRequest> seen;
  // Starts at a number the checks don't expect, so the comparison below holds only if the fake
  // really ran and overwrote it.
  std::size_t permits_inside = 99;
  // The fake refers to locals of this test, while the setting outlives it; the reset at the end
  // keeps later calls from reaching dead variables.
  set_video_thumbnail_generator_for_tests([&](cache::ThumbnailRequest r) -> Result<std::optional<cache::AThumb>> {
    seen.push_back(r);
    permits_inside = cache::get_thumbnail_request_semaphore().available();
    // Seek position 77 is this test's signal for a failing generator, used by the last refusal
    // below.
    if (r.seek_percent == 77) return fail("decoder broke");
    return stored_thumb(r.file_id);
  });
  auto& semaphore = cache::get_thumbnail_request_semaphore();
  const std::size_t free_before = semaphore.available();
  auto args = [&](std::string lib, std::int64_t id, std::uint32_t size, int seek) {
    return json::Value{{"libraryId", lib}, {"fileId", id}, {"thumbnailSize", size}, {"seekPercent", seek}};
  };

  for (auto [size, want] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 64}, {5000, 2048}}) {
    auto a = call("change_video_thumbnail", args(*library, video, size, 50));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["file_id"].get<std::int64_t>(), video);
    EXPECT_EQ(seen.back().size, want);
    EXPECT_EQ(seen.back().orientation, 6u);
    // Exactly one permit is taken while the generator runs, and it is back once the call has
    // returned.
    EXPECT_EQ(permits_inside, free_before - 1);
    EXPECT_EQ(semaphore.available(), free_before);
  }
  struct Refusal {
    std::string library;
    std::int64_t file;
    int seek;
    std::string error;
  };
  // The first three fail before the generator; the last fails inside it, while the permit is held.
  for (const auto& r : std::vector<Refusal>{{*library, photo, 10, "Not a video"},
                                            {"another-library", video, 10, "Library changed"},
                                            {*library, 424242, 10, "File not found"},
                                            {*library, video, 77, "decoder broke"}}) {
    auto a = call("change_video_thumbnail", args(r.library, r.file, 256, r.seek));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), r.error);
    EXPECT_EQ(semaphore.available(), free_before) << r.error;
  }
  // Two calls from the size loop and the one that failed with 77.
  EXPECT_EQ(seen.size(), 3u);
  set_video_thumbnail_generator_for_tests({});
}

}  // namespace
}  // namespace vyx::cmds
