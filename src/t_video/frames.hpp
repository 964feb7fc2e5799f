// Single frames grabbed by ffmpeg, scaled inside ffmpeg to fit a square and written as one
// JPEG to its standard output: video thumbnails, and pictures of the image formats only ffmpeg
// reads. The seek ladder: input seek, then (MOV-family or HEVC sources with a seek-type error)
// output seek, then the first frame without seeking. Radiance HDR files, which Debian's ffmpeg
// cannot decode, fall back to the image module's RGBE reader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_video/side_programs.hpp"

namespace vyx::video {

using FrameBytes = std::vector<std::uint8_t>;

struct FrameRequest {
  std::filesystem::path path;
  std::uint32_t size = 512;                      // the square the picture must fit
  std::optional<std::uint64_t> known_duration;   // whole seconds
  std::optional<std::uint8_t> seek_percent;      // default 10, clamped to 1..99
};

enum class SeekMode { none, input, output };

struct FrameGrab {
  SeekMode seek = SeekMode::none;
  std::uint64_t seek_time = 0;
  std::filesystem::path path;
  std::string threads;    // "2" or "4"
  std::string scale;      // "scale=w=..:h=..:force_original_aspect_ratio=decrease"
  std::string selector;   // "0:v:0", "0:{}" or "[0:g:{}]"
  std::uint64_t timeout_seconds = 20;
};

// ffmpeg's arguments for one grab, in their order.
std::vector<std::string> frame_grab_args(const FrameGrab& grab);
// One grab: the JPEG bytes, or "thumbnail extraction timed out after {}s", ffmpeg's whole
// standard error on a failed exit, "thumbnail extraction produced empty output".
Result<FrameBytes> extract_video_frame(const FrameGrab& grab, const ProgramFolder& folder = default_program_folder());

// The whole ladder. None (with "FFmpeg total thumbnail failure for {}. Err: {}" on standard
// error) when every attempt failed; errors only for online-only files and HEIF files whose
// primary image cannot be probed or chosen.
Result<std::optional<FrameBytes>> probe_heif_or_mov(const FrameRequest& request,
                                                    const ProgramFolder& folder = default_program_folder());
// The same for synchronous code on a blocking-pool thread (the work runs on this thread).
Result<std::optional<FrameBytes>> extract_video_thumbnail_blocking(const FrameRequest& request,
                                                                   const ProgramFolder& folder = default_program_folder());

// The seek time of a request: 0 below 11 s, else duration × percentage / 100, at least 1.
std::uint64_t frame_seek_time(std::optional<std::uint64_t> duration, std::optional<std::uint8_t> percent);
// "4" with 9 or more processors available to this process, else "2".
std::string frame_thread_count();

}  // namespace vyx::video
