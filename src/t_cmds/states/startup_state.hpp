// What the start-up sequence shares with the commands: when the process started, which start-up
// stages were already logged (each is logged once), the AI loading status shown to the
// interface, and whether the deferred start-up work already ran (it runs once per process).
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vyx::cmds {

struct StartupState {
  static constexpr std::string_view type_name = "StartupState";

  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::mutex stages_mutex;
  std::set<std::string> logged_stages;

  std::mutex ai_status_mutex;
  std::string ai_status = "not-initialized";  // "loading", "ready", "failed: {}"

  std::atomic<bool> finished{false};
};

}  // namespace vyx::cmds
