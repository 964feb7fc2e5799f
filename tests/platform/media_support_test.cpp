// The probe reads the registry GStreamer builds from its plug-in path; pointed at an empty folder
// (and a registry file of its own, so the user's cached one is not read) it must say what is
// missing rather than claim the videos would play.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/media_support.hpp"

namespace {

TEST(MediaSupport, AnEmptyPluginPathLacksEveryDemuxerAndDecoder) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vyx-gst-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "plugins");
  // Set before GStreamer starts in this process: nothing else in this test binary starts it.
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", (dir / "plugins").c_str(), 1);
  ::setenv("GST_PLUGIN_PATH_1_0", (dir / "plugins").c_str(), 1);
  ::setenv("GST_REGISTRY_1_0", (dir / "registry.bin").c_str(), 1);
  ::setenv("GST_REGISTRY_FORK", "no", 1);

  const vyx::platform::MediaSupport s = vyx::platform::probe_media_support();
  EXPECT_TRUE(s.initialised);
  EXPECT_FALSE(s.complete());
  EXPECT_EQ(s.missing(), (std::vector<std::string>{"qtdemux", "matroskademux", "H.264 decoder", "VP9 decoder", "AAC decoder", "Opus decoder"}));
  std::filesystem::remove_all(dir);
}

TEST(MediaSupport, ACompleteSetMissesNothing) {
  vyx::platform::MediaSupport s{true, true, true, true, true, true, true};
  EXPECT_TRUE(s.complete());
  EXPECT_TRUE(s.missing().empty());
  s.opus = false;
  EXPECT_EQ(s.missing(), std::vector<std::string>{"Opus decoder"});
  EXPECT_EQ(vyx::platform::MediaSupport{}.missing(), std::vector<std::string>{"GStreamer"});
}

}  // namespace
