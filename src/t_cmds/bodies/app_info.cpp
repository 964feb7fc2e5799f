// Application facts that need no other area.
#include <cstdio>
#include <string>

#include "platform/media_support.hpp"
#include "t_cmds/bodies.hpp"

namespace vyx::cmds {

namespace {

// Asked once for the process: the plug-ins on disk do not change while the program runs, and the
// first start of GStreamer may scan them all.
bool gstreamer_can_play_videos() {
  static const bool available = [] {
    const platform::MediaSupport s = platform::probe_media_support();
    if (!s.complete()) {
      std::string missing;
      for (const std::string& m : s.missing()) missing += (missing.empty() ? "" : ", ") + m;
      std::fprintf(stderr, "[video] GStreamer lacks: %s (install gstreamer1.0-plugins-good and gstreamer1.0-libav)\n", missing.c_str());
    }
    return s.complete();
  }();
  return available;
}

}  // namespace

VYX_COMMAND_BODIES(app_info) {
  bodies.on("check_gstreamer_available", [](Call& call) {
    return call.blocking([] { return gstreamer_can_play_videos(); });
  });
}

}  // namespace vyx::cmds
