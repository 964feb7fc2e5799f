#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "fake_programs.hpp"
#include "platform/broken_pipe.hpp"

namespace vyx::platform {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Running or stopped, not a zombie (a zombie may wait for a reaper that containers lack).
bool alive(int pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}
bool no_child_left() {
  int status;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildProcess, OutputsExitCodesAndSignals) {
  struct Case { std::string script; int code; std::string out, err; };
  std::vector<Case> cases = {
      {"echo hello; echo oops >&2; exit 0", 0, "hello\n", "oops\n"},
      {"exit 3", 3, "", ""},
      {"kill -9 $$", -9, "", ""},
      {"head -c 200000 /dev/zero | tr '\\0' x", 0, std::string(200000, 'x'), ""},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", c.script}, Stdio::capture, Stdio::capture});
    ASSERT_TRUE(child) << child.error().message;
    auto out = child->wait_with_output(Clock::now() + 10s);
    ASSERT_TRUE(out) << c.script;
    EXPECT_EQ(out->exit_code, c.code) << c.script;
    EXPECT_EQ(out->out, c.out) << c.script;
    EXPECT_EQ(out->err, c.err) << c.script;
  }
  EXPECT_TRUE(no_child_left());
}

TEST(ChildProcess, StdinIsEmptyAndUncapturedStreamsGoNowhere) {
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "cat; echo done; echo err >&2"}, Stdio::capture, Stdio::null});
  ASSERT_TRUE(child);
  auto out = child->wait_with_output(Clock::now() + 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "done\n");
  EXPECT_EQ(out->err, "");
}

TEST(ChildProcess, SpawnFailuresCarryTheSystemText) {
  auto missing = ChildProcess::spawn({"vyx-no-such-program", {}, Stdio::null, Stdio::null});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  testkit::TempDir dir;
  testkit::write_file(dir / "plain.txt", "not a program");
  auto denied = ChildProcess::spawn({(dir / "plain.txt").string(), {}, Stdio::null, Stdio::null});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
  EXPECT_TRUE(no_child_left());
}

TEST(ChildProcess, TimeOutThenDropKillsTheGroupAndReapsIt) {
  testkit::TempDir dir;
  // The child starts a grandchild of its own; both must be gone after the drop.
  auto pidfile = dir / "grandchild.pid";
  int pid = 0;
  {
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 30 & echo $! > " + pidfile.string() + "; sleep 30"},
                                      Stdio::capture, Stdio::null});
    ASSERT_TRUE(child);
    pid = child->pid();
    auto start = Clock::now();
    auto out = child->wait_with_output(start + 300ms);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, WaitFailure::timed_out);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));
  int grandchild = std::stoi(testkit::read_file(pidfile));
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
  EXPECT_TRUE(no_child_left());
}

// The program ignores SIGPIPE; its children must not inherit that, or a side program writing
// into a pipe that closed would go on (and print errors) instead of ending as it expects to.
TEST(ChildProcess, ChildrenStartWithTheDefaultBrokenPipeSignal) {
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  ignore_broken_pipe_signal();
  // The child's ignored-signal mask; SIGPIPE is bit 13 - 1.
  auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status"}, Stdio::capture, Stdio::null});
  // Also a pipeline whose reader stops early: the writer ends by the signal, silently.
  auto pipeline = ChildProcess::spawn({"/bin/sh", {"-c", "yes | head -c 1 >/dev/null"}, Stdio::null, Stdio::capture});
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(child && pipeline);
  auto out = child->wait_with_output(Clock::now() + 10s);
  ASSERT_TRUE(out);
  unsigned long long ignored = std::stoull(out->out, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out->out;
  auto piped = pipeline->wait_with_output(Clock::now() + 10s);
  ASSERT_TRUE(piped);
  EXPECT_EQ(piped->exit_code, 0);
  EXPECT_EQ(piped->err, "");
}

}  // namespace
}  // namespace vyx::platform
