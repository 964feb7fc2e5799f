/*
 * Picks the cheapest way to get a video to the player and builds the ffmpeg arguments for the ways
 * that write a new file. The choice runs from the parsed probe document to codec and container
 * tests, and opens the source only when H.264 with playable audio sits in an MP4-family container.
 * That last step walks the top-level boxes in the file's head. A missing video codec leads to a
 * transcode, an unreadable head to a remux. Nothing is kept between calls.
 */
#include "t_video/playback.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.hpp"
#include "t_utils/text.hpp"
#include "t_video/ffprobe.hpp"

namespace vyx::video {
namespace {

using json::Node;

// An absent key and a value that is not a string both give an empty string, so callers compare
// without a null check.
std::string string_member(const Node& n, std::string_view key) {
  const Node* v = member(n, key);
  return v && v->kind == Node::Kind::String ? v->string : std::string();
}

// The last stream of a kind is the one the choice looks at.
const Node* last_stream(const Node& probe, std::string_view type) {
  const Node* streams = member(probe, "streams");
  const Node* found = nullptr;
  if (streams && streams->kind == Node::Kind::Array)
    for (const auto& s : streams->items)
      if (string_member(s, "codec_type") == type) found = &s;
  return found;
}

// An absent or non-integer count gives 0, which passes the "< 3" tests, so an unknown channel
// count does not by itself force a transcode.
std::uint64_t channels_of(const Node& stream) {
  const Node* c = member(stream, "channels");
  return c && c->kind == Node::Kind::UInt ? c->uint_value : 0;
}

// Each byte is widened before its shift, so a first byte of 0x80 or more never reaches the sign
// bit of an int. The bytes 00 00 01 00 give 256. The caller guarantees four readable bytes.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::string_view playback_action_name(PlaybackAction action) {
  switch (action) {
    case PlaybackAction::direct: return "direct";
    case PlaybackAction::remux: return "remux";
    case PlaybackAction::transcode: return "transcode";
  }
  return "transcode";
}

PlaybackAction decide_playback(const Node& probe, const std::filesystem::path& source) {
  const Node* format = member(probe, "format");
  std::string format_name = format ? utils::ascii_lower(string_member(*format, "format_name")) : std::string();
  const Node* video = last_stream(probe, "video");
  std::string video_codec = video ? string_member(*video, "codec_name") : std::string();
  // Stays true when there is no audio stream, so a silent H.264 video can still avoid a transcode.
  bool audio_playable = true;
  if (const Node* audio = last_stream(probe, "audio")) {
    std::string codec = string_member(*audio, "codec_name");
    std::string profile = string_member(*audio, "profile");
    std::uint64_t channels = channels_of(*audio);
    audio_playable = codec.empty() ||
                     (codec == "aac" && (profile.empty() || profile == "LC" || profile == "Main") && channels < 3) ||
                     (codec == "mp3" && channels < 3);
  }
  // A name list such as "mov,mp4,m4a" sets both flags, and the mp4 test below wins. Only a name
  // with "mov" but neither "mp4" nor "m4v" goes straight to a remux.
  bool mp4_family = format_name.find("mp4") != std::string::npos || format_name.find("m4v") != std::string::npos;
  bool mov = format_name.find("mov") != std::string::npos;
  if (audio_playable && (mp4_family || mov) && video_codec == "h264") {
    if (mp4_family) return file_index_comes_first(source) ? PlaybackAction::direct : PlaybackAction::remux;
    return PlaybackAction::remux;
  }
  return PlaybackAction::transcode;
}

bool index_comes_first(std::span<const std::uint8_t> head) {
  std::size_t pos = 0;
  // pos never passes head.size(), because a box reaching beyond the bytes ends the walk, so this
  // unsigned subtraction cannot wrap. A 32-byte "ftyp" at 0 moves pos to 32, and a "moov" there
  // answers true.
  while (head.size() - pos >= 8) {
    std::uint64_t size = be32(head.data() + pos);
    std::string_view type(reinterpret_cast<const char*>(head.data() + pos + 4), 4);
    if (size == 1) {
      if (head.size() - pos < 16) return false;
      size = (std::uint64_t{be32(head.data() + pos + 8)} << 32) | be32(head.data() + pos + 12);
    } else if (size < 8) {
      return false;  // 0 (to the end of the file) and 2..7 end the walk
    }
    // The type is tested before the box's extent, so a "moov" that starts inside the window counts
    // even when it ends outside it.
    if (type == "moov") return true;
    if (type == "mdat") return false;
    if (size > head.size() - pos) return false;  // the next box lies beyond the bytes read
    pos += static_cast<std::size_t>(size);
  }
  return false;
}

bool file_index_comes_first(const std::filesystem::path& source) {
  platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::vector<std::uint8_t> head(kIndexScanWindow);
  ssize_t got;
  do got = ::read(fd.get(), head.data(), head.size());
  while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  // Without this cut, the buffer's zero fill after a short file would be walked as if it were file
  // content.
  head.resize(static_cast<std::size_t>(got));
  return index_comes_first(head);
}

std::vector<std::string> playback_copy_args(PlaybackAction action, const std::filesystem::path& source,
                                            const std::filesystem::path& output) {
  std::vector<std::string> a{"-i", side_program_path_arg(source), "-map", "0:v:0", "-map", "0:a:0?"};
  if (action == PlaybackAction::remux) {
    a.insert(a.end(), {"-c:v", "copy", "-c:a", "copy"});
  } else {
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "superfast", "-crf", "23", "-c:a", "aac", "-b:a", "192k"});
  }
  // The format is named outright because ffmpeg cannot infer MP4 from an output name ending in
  // ".tmp".
  a.insert(a.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", side_program_path_arg(output)});
  return a;
}

}  // namespace vyx::video
