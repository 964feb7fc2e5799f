// Preparing a video for the interface's player: "direct" (the file itself through the media
// server), "remux" or "transcode" (a copy made by ffmpeg in the video cache folder). Each player
// has one current request; a newer one stops the older one's ffmpeg, and so do a cancel and a
// clear. A copy not finished by the deadline (30 s from the request) is abandoned with
// "video_requires_external_player", the answer program streams get at once.
//
// The work of one request runs on one blocking-pool thread (it spawns and watches its child
// there). The manager's two maps are locked only for map work, `current_requests` before
// `running` where both are held.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/process.hpp"
#include "t_cmds/states/video_manager.hpp"
#include "t_video/side_programs.hpp"

namespace vyx::cmds {

// The ffmpeg of one preparation; dropping the last handle kills and reaps it.
struct VideoProcess {
  explicit VideoProcess(platform::ChildProcess c) : child(std::move(c)) {}
  platform::ChildProcess child;
};

struct VideoPrepareResult {
  std::string url;
  std::string action;  // "direct", "remux", "transcode"
};

inline constexpr std::string_view kRequiresExternalPlayer = "video_requires_external_player";
inline constexpr std::string_view kPrepareCancelled = "Cancelled";
inline constexpr std::string_view kTaskPreempted = "Task preempted";
inline constexpr std::uint64_t kReuseAbove = 32'768;

// What the preparation reaches outside itself; the defaults are the program's.
struct PrepareEnvironment {
  std::chrono::milliseconds deadline{30'000};
  std::chrono::seconds probe_limit{5};  // ffprobe's limit on one file
  video::ProgramFolder programs = video::default_program_folder();
  std::function<Result<std::string>(std::string_view path)> media_url;       // the media server
  std::function<Result<std::filesystem::path>()> cache_folder;               // "video_cache"
  std::function<void(std::filesystem::path folder)> start_trim;              // detached
};
PrepareEnvironment default_prepare_environment();
// The environment the commands use: the default, or the one a test installed (none: back to the
// default).
PrepareEnvironment prepare_environment();
void set_prepare_environment_for_tests(std::optional<PrepareEnvironment> env);

// The application cache folder joined with "video_cache" (not created here).
Result<std::filesystem::path> video_cache_folder();

Result<VideoPrepareResult> prepare_video_for_playback(VideoManager& state, const std::string& path,
                                                      const std::string& player_id,
                                                      const std::optional<std::string>& force,
                                                      std::optional<std::uint64_t> request_id,
                                                      const PrepareEnvironment& env);

bool is_prepare_request_active(VideoManager& state, const std::string& player_id, std::uint64_t request_id);
// Removes the player's current request only while it is still this one.
void unregister_prepare_request(VideoManager& state, const std::string& player_id, std::uint64_t request_id);

// Ends the player's preparation (the given request only, when an id is given).
void cancel_video_prepare(VideoManager& state, const std::string& player_id, std::optional<std::uint64_t> request_id);
// Kills every running preparation's ffmpeg, then empties the cache folder (failures ignored).
void clear_video_cache(VideoManager& state, const std::function<Result<std::filesystem::path>()>& cache_folder);

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::VideoPrepareResult> {
  using T = vyx::cmds::VideoPrepareResult;
  static constexpr std::string_view name = "VideoPrepareResult";
  static constexpr auto fields = std::make_tuple(required("url", &T::url), required("action", &T::action));
};
extern template struct vyx::json::Codec<vyx::cmds::VideoPrepareResult>;
