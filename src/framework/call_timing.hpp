// A per-call timing log of the web hosts, for finding where a slow start or a slow view spends
// its time. Off unless the environment variable VYX_CALL_TIMES is set (to anything but "0");
// then every answered call writes one line on stderr when its answer is handed to the page:
//   [call] get_query_files +1234 ms ran 41 ms then 3 ms to the page ok
// "+" is when the call reached the host, counted from the first call of the process; "ran" is
// until the command answered (a task's wait for a worker included); the last figure is how long
// the answer then waited for the host's main thread, which delivers every answer.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace vyx::framework {

class CallTiming {
 public:
  // The timing of one call that arrives now, or null when the log is off.
  static std::shared_ptr<CallTiming> start(std::string_view command);

  explicit CallTiming(std::string_view command);
  // The command gave its answer (any thread).
  void answered(bool ok);
  // The host handed the answer to the page (its main thread): writes the line.
  void delivered() const;

 private:
  using Clock = std::chrono::steady_clock;
  std::string command_;
  Clock::time_point arrived_;
  Clock::time_point answered_;
  bool ok_ = false;
};

}  // namespace vyx::framework
