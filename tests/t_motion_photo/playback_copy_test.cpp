#include "t_motion_photo/playback_copy.hpp"

#include <gtest/gtest.h>

#include "motion_fixture.hpp"
#include "testkit.hpp"

namespace vyx::motion {
namespace {

TEST(MotionPhotoCopy, CopiesOnceAndFollowsADetectedOffset) {
  testkit::TempDir d;
  auto m = testkit::make_motion_photo(d);
  const std::string& still = m.still;
  const std::string& video = m.video;
  auto source = m.path;
  testkit::set_mtime(source, 1700000000);

  EXPECT_EQ(prepare_motion_photo_copy({5, source, 0}, d / "motion", {}).error(), "File is not a Motion Photo");
  std::vector<std::int64_t> stored;
  auto store = [&](std::int64_t o) -> Status {
    stored.push_back(o);
    return ok();
  };
  // A stale stored offset: the detected one is used and stored; the name keeps the stored one.
  auto first = prepare_motion_photo_copy({5, source, 1234}, d / "motion", store);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), fmt::format("5-{}-1700000000-1234.mp4", still.size() + video.size()));
  EXPECT_EQ(stored, std::vector<std::int64_t>{static_cast<std::int64_t>(still.size())});
  EXPECT_EQ(testkit::read_file(*first), video);
  EXPECT_EQ(testkit::entry_count(d / "motion"), 1u);  // no .part left

  // Unchanged file: the same path, the source not read again (its bytes are garbage now).
  testkit::write_file(source, std::string(still.size() + video.size(), 'z'));
  testkit::set_mtime(source, 1700000000);
  auto second = prepare_motion_photo_copy({5, source, 1234}, d / "motion", store);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(testkit::read_file(*second), video);

  std::string probe = "ffprobe -v quiet -show_entries format=duration -of csv=p=0 '" + first->string() + "'";
  FILE* p = ::popen(probe.c_str(), "r");
  char buf[64] = {};
  ASSERT_TRUE(p && std::fgets(buf, sizeof buf, p));
  ::pclose(p);
  EXPECT_NEAR(std::atof(buf), 2.0, 0.2);

  // A changed file whose offset no longer holds a video box.
  testkit::set_mtime(source, 1700000001);
  EXPECT_EQ(prepare_motion_photo_copy({5, source, 1234}, d / "motion", store).error(), "File is not a Motion Photo");
}

}  // namespace
}  // namespace vyx::motion
