// Child processes (the side programs ffmpeg and ffprobe). A child is started from an argument
// vector, never through a shell, with standard input from /dev/null, standard output and error
// each captured or sent to /dev/null, in a process group of its own, and with PR_SET_PDEATHSIG
// so that it never outlives the thread that started it: spawn on the thread that waits for
// the child. The handle is move-only; dropping it kills the whole group (SIGKILL) and reaps it,
// which is how time-outs, supersession and cancellation stop a child. A death by signal N
// reports exit code -N.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace vyx::platform {

enum class Stdio { null, capture };

struct ChildCommand {
  std::string program;  // a path, or a plain name looked up on PATH
  std::vector<std::string> args;
  Stdio out = Stdio::null;
  Stdio err = Stdio::null;
};

struct ChildOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

enum class WaitFailure { timed_out, failed };

struct WaitError {
  WaitFailure kind = WaitFailure::failed;
  std::string message;  // the system's text for `failed`
};

class ChildProcess {
 public:
  // The start fails with the system's text (a missing program: "No such file or directory
  // (os error 2)").
  static SysResult<ChildProcess> spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // The exit code once the child has ended (reaped here), none while it runs.
  std::optional<int> try_wait();
  // The same, telling a failed wait (the system's text) apart from a child that still runs.
  SysResult<std::optional<int>> poll_exit();
  // Waits for the exit and for the end of both captured streams, reading them meanwhile,
  // until the deadline; on a time-out the child keeps running until the handle is dropped.
  std::expected<ChildOutput, WaitError> wait_with_output(std::chrono::steady_clock::time_point deadline);
  // Kills the group and reaps the child now (what the destructor does).
  void kill();

 private:
  ChildProcess() = default;
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  UniqueFd pidfd_, out_, err_;
  std::string out_text_, err_text_;
};

// The path of a plain program name on PATH (a name with a "/" is taken as it is), or none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace vyx::platform
