// Video preparation for playback: the running ffmpeg process of each player and the request it
// serves, the current request of each player (a newer request supersedes an older one), and a
// counter that numbers requests that bring no id of their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vyx::cmds {

// The side process of one preparation; defined by the video module.
struct VideoProcess;

struct VideoManager {
  static constexpr std::string_view type_name = "VideoManager";

  struct Running {
    std::shared_ptr<VideoProcess> process;
    std::uint64_t request_id = 0;
  };

  std::mutex running_mutex;
  std::map<std::string, Running> running;  // by player id

  std::mutex requests_mutex;
  std::map<std::string, std::uint64_t> current_requests;  // by player id

  std::atomic<std::uint64_t> request_counter{0};
};

}  // namespace vyx::cmds
