// open_file_with_app and open_files_with_app start a real program: a script that writes the
// arguments it was given, one a line, started directly or through a .desktop entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/cloud.hpp"
#include "t_cmds/test_transport.hpp"
#include "testkit/testkit.hpp"

namespace vyx::testing_shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, script and log. Members are destroyed in reverse order, so the
// transport goes before the directory its calls worked in.
class OpenWithApp : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.path() / "argv.log";
    // The space in the name makes each test depend on the program's path being kept whole, in a
    // direct start as well as in an Exec line.
    app_ = dir_.path() / "viewer app";
    // The log is written whole and then renamed, so a reader never sees half of it.
    std::ofstream(app_) << "#!/bin/sh\n: > \"" << log_.string() << ".tmp\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \""
                        << log_.string() << ".tmp\"; done\nmv \"" << log_.string() << ".tmp\" \"" << log_.string() << "\"\n";
    ::chmod(app_.c_str(), 0755);
    photo_ = touch("a.jpg");
  }
  fs::path touch(const std::string& name) {
    // The stream is a temporary that closes at the end of the statement, so the byte is written
    // before the path is returned.
    std::ofstream(dir_.path() / name) << "x";
    return dir_.path() / name;
  }
  // The arguments the program got, once it has written them (none within the time: not started).
  std::optional<std::vector<std::string>> received(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(log_)) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(log_);
    // A program started without arguments gives an empty list, since the script creates its log
    // before the loop; that stays distinct from nullopt, which means no log appeared in time.
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    // Removing the log makes the next call wait for a new start instead of reading the previous
    // one's arguments again.
    fs::remove(log_);
    return args;
  }

  testkit::TempDir dir_;
  fs::path log_, app_, photo_;
  cmds::TestTransport transport_;
};

TEST_F(OpenWithApp, TheProgramGetsTheFilesAsItsArguments) {
  // The empty path is dropped and the call goes on: two entries go in, one argument comes out.
  auto a = transport_.call("open_files_with_app", {{"filePaths", {"", photo_.string()}}, {"appPath", app_.string()}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(received(), std::vector<std::string>{photo_.string()});

  // A path with a space, a quote and a "$" reaches the program as one argument, unchanged.
  auto odd = touch("it's $HOME & more.jpg");
  ASSERT_TRUE(transport_.call("open_file_with_app", {{"filePath", odd.string()}, {"appPath", app_.string()}}).ok);
  EXPECT_EQ(received(), std::vector<std::string>{odd.string()});
}

TEST_F(OpenWithApp, ADesktopEntryIsLaunchedWithTheFiles) {
  auto second = touch("b.jpg");
  fs::path entry = dir_.path() / "viewer.desktop";
  // The quotes keep the spaced path one word, and %F passes all files to a single start, so both
  // paths land in one log in the order given.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" << app_.string() << "\" %F\n";
  auto a = transport_.call("open_files_with_app",
                           {{"filePaths", {photo_.string(), second.string()}}, {"appPath", entry.string()}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(received(), (std::vector<std::string>{photo_.string(), second.string()}));
}

TEST_F(OpenWithApp, RefusalsStartNothing) {
  auto cloud = std::make_shared<platform::FakeCloudPlaceholders>();
  auto placeholder = touch("cloud.jpg");
  cloud->mark(placeholder);
  // The fake stays in place until the test ends, so the later calls run under it too.
  const platform::ScopedCloudPlaceholders scoped(cloud);
  struct Case {
    json::Value args;
    std::string error;
  };
  // In the first two cases a good photo comes first, so one bad path must refuse the whole call. A
  // list of nothing but empty paths counts as no path at all.
  const Case cases[] = {
      {{{"filePaths", {photo_.string(), placeholder.string()}}, {"appPath", app_.string()}},
       "File is online-only. Download it in your cloud storage app first: " + placeholder.string()},
      {{{"filePaths", {photo_.string(), (dir_.path() / "gone.jpg").string()}}, {"appPath", app_.string()}},
       "No such file or directory (os error 2)"},
      {{{"filePaths", {"", ""}}, {"appPath", app_.string()}}, "Missing file path or app path"},
      {{{"filePaths", {photo_.string()}}, {"appPath", ""}}, "Missing file path or app path"},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_.call("open_files_with_app", c.args).error(), c.error);
  // One wait covers all four refusals, as a start by any of them would leave the same log. It is
  // kept short because a pass uses up the full time.
  EXPECT_EQ(received(std::chrono::milliseconds(300)), std::nullopt);

  auto missing = transport_.call("open_file_with_app", {{"filePath", photo_.string()}, {"appPath", (dir_.path() / "no-such-app").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  fs::path broken = dir_.path() / "broken.desktop";
  std::ofstream(broken) << "not an entry\n";
  EXPECT_FALSE(transport_.call("open_file_with_app", {{"filePath", photo_.string()}, {"appPath", broken.string()}}).ok);
}

}  // namespace
}  // namespace vyx::testing_shell
