// The start-up record of the process (a managed state, registered first): the start instant
// that every "[startup] {}: {} ms" figure counts from, the stages already logged (each once),
// the AI loading status that the interface asks for, and whether the deferred start-up work ran.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "framework/state.hpp"

namespace vyx::startup {

struct StartupState {
  static constexpr std::string_view type_name = "StartupState";

  explicit StartupState(const Clock& clock = system_clock())
      : clock(&clock), started_at(clock.steady_now()) {}

  const Clock* clock;
  std::chrono::steady_clock::time_point started_at;

  std::mutex logged_stages_mutex;
  std::set<std::string> logged_stages;

  std::mutex ai_load_status_mutex;
  std::string ai_load_status = "not-initialized";  // "loading", "ready", "failed: {}"

  std::atomic<bool> startup_finished{false};

  std::string ai_status() {
    std::lock_guard lock(ai_load_status_mutex);
    return ai_load_status;
  }
  void set_ai_status(std::string status) {
    std::lock_guard lock(ai_load_status_mutex);
    ai_load_status = std::move(status);
  }
};

// Logs a stage once: "[startup] {stage}: {ms} ms" on standard output, the whole milliseconds
// since the start. The line is printed under the lock, so lines come out in the order in which
// the stages were first recorded. A second report of a stage prints nothing.
void log_startup_stage(StartupState& state, std::string_view stage);
// The same through the application's managed states; nothing when none is registered.
void log_startup_stage(framework::StateRegistry& states, std::string_view stage);

// The stages the interface may report through `record_startup_stage` (exact comparison).
bool is_interface_stage(std::string_view stage);

}  // namespace vyx::startup
