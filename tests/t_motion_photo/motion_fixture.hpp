// A real Motion Photo made at test time: an ffmpeg still (padded with comment segments past
// 64 KiB) with a 2-second H.264 clip appended.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testkit.hpp"

namespace vyx::testkit {

struct MotionPhotoFile {
  std::filesystem::path path;
  std::string still, video;
};

inline MotionPhotoFile make_motion_photo(const TempDir& d) {
  auto jpg = d / "still.jpg", mp4 = d / "clip.mp4";
  std::string cmd = "ffmpeg -v quiet -f lavfi -i testsrc=size=320x240:duration=1 -frames:v 1 '" + jpg.string() +
                    "' < /dev/null && ffmpeg -v quiet -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -c:v libx264 "
                    "-pix_fmt yuv420p '" + mp4.string() + "' < /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  MotionPhotoFile m{d / "motion.jpg", read_file(jpg), read_file(mp4)};
  while (m.still.size() < 70000) m.still.insert(2, std::string("\xFF\xFE\x00\x10" "padding.padding.", 20));
  write_file(m.path, m.still + m.video);
  return m;
}

}  // namespace vyx::testkit
