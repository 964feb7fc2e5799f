// Whether the webview can play the program's videos. WebKitGTK plays media through GStreamer,
// and Debian splits its demuxers and decoders over several packages: without
// gstreamer1.0-plugins-good (qtdemux, matroskademux, VP8/9) and gstreamer1.0-libav (H.264, AAC)
// an ordinary phone clip fails to load and the page can only call it corrupted. The probe looks
// in GStreamer's own registry, the one the webview will use.
#pragma once
#include <string>
#include <vector>

namespace vyx::platform {

struct MediaSupport {
  bool initialised = false;  // GStreamer itself could be started
  bool mp4_demuxer = false;  // qtdemux: mp4, m4v and mov
  bool mkv_demuxer = false;  // matroskademux: mkv and webm
  bool h264 = false;
  bool vp9 = false;
  bool aac = false;
  bool opus = false;

  bool complete() const { return initialised && mp4_demuxer && mkv_demuxer && h264 && vp9 && aac && opus; }
  // The names of what is missing, for the log line ("qtdemux", "H.264 decoder" …).
  std::vector<std::string> missing() const;
};

// Asks GStreamer's registry (starting GStreamer when it is not yet). Blocking: the first start in
// a new user account scans every plug-in on disk.
MediaSupport probe_media_support();

}  // namespace vyx::platform
