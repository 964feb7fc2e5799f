// The import-and-organize job: at most one runs at a time (the running flag), and a cancel
// request is a flag the job polls. Both false at start, both under one mutex so that the start
// check and the flag changes are one step.
#pragma once
#include <atomic>
#include <mutex>
#include <string_view>

namespace vyx::cmds {

struct ImportCancellation {
  static constexpr std::string_view type_name = "ImportCancellation";

  std::mutex mutex;
  // Written under the mutex; atomic so that a byte comparison can look at it before every block.
  std::atomic<bool> cancel_requested{false};
  bool running = false;
};

}  // namespace vyx::cmds
