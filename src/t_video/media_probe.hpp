// What ffprobe says about a media file, as the library keeps it: displayed size, duration,
// creation time, place, camera make, model and software, and the Live Photo content
// identifier. Runs ffprobe as a child process (20-second time-out) on the calling thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_video/side_programs.hpp"

namespace vyx::video {

struct MediaLocation {
  double latitude = 0;
  std::optional<double> longitude;
  std::optional<double> altitude;
  bool operator==(const MediaLocation&) const = default;
};

struct MediaProbeSummary {
  std::optional<MediaLocation> location;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> creation_time;  // "%Y:%m:%d %H:%M:%S"
  std::optional<std::string> software;
  std::optional<std::string> content_identifier;
  std::uint64_t duration = 0;  // whole seconds
  std::uint32_t width = 0;     // as displayed
  std::uint32_t height = 0;
  bool operator==(const MediaProbeSummary&) const = default;
};

// Fails with the online-only text, an ffprobe text, "Missing HEIF primary image dimensions",
// "No streams found in video" or "No video stream found".
Result<MediaProbeSummary> probe_video_summary(const std::filesystem::path& path,
                                              const ProgramFolder& folder = default_program_folder());
// The same, for synchronous code on a blocking-pool thread: the probe runs on this thread.
Result<MediaProbeSummary> probe_media_blocking(const std::filesystem::path& path,
                                               const ProgramFolder& folder = default_program_folder());

}  // namespace vyx::video
