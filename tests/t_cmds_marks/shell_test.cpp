// The shell commands against the fake shell: what reaches the file manager and the link
// handler, the refusal of anything but web and mail links, and program names.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/json.hpp"
#include "platform/shell.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "testkit.hpp"

namespace vyx::marks_test {
namespace {

namespace fs = std::filesystem;

// Runs the commands with a fake in place of the desktop shell, so requests are recorded and no
// window opens.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is a copy, so swapping the shell leaves the process's own services as they were.
    cmds::Services services = cmds::Services::process();
    services.shell = fake_;
    t_.states().manage(std::make_shared<cmds::Services>(services));
  }

  // The test and the services share this object, which lets a test read requests and switch on
  // failures after setup.
  std::shared_ptr<platform::FakeShell> fake_ = std::make_shared<platform::FakeShell>();
  cmds::TestTransport t_;
};

TEST_F(ShellTest, RevealOpensFoldersAndSelectsEverythingElse) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a.jpg", "x");
  EXPECT_EQ(t_.call("reveal_path", {{"path", "   "}}).error(), "Missing path");
  EXPECT_TRUE(t_.call("reveal_path", {{"path", dir.path().string()}}).ok);
  EXPECT_TRUE(t_.call("reveal_path", {{"path", (dir / "a.jpg").string()}}).ok);
  EXPECT_TRUE(t_.call("reveal_path", {{"path", (dir / "missing.jpg").string()}}).ok);
  auto r = fake_->requests();
  // Four calls but three requests: the blank path was refused before it reached the shell.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].action, "show_folder");
  EXPECT_EQ(r[0].target, dir.path().string());
  EXPECT_EQ(r[1].action, "show_item");
  EXPECT_EQ(r[2].action, "show_item");
  // A path that does not exist is still passed on, unchanged, as an item to select. Only an
  // existing folder is opened.
  EXPECT_EQ(r[2].target, (dir / "missing.jpg").string());
  // The shell's own message comes through here, while open_external_url below replaces it with "IO
  // error".
  fake_->fail_with("no file manager");
  EXPECT_EQ(t_.call("reveal_path", {{"path", dir.path().string()}}).error(), "no file manager");
}

TEST_F(ShellTest, OnlyWebAndMailLinksAreOpened) {
  // The scheme is matched without regard to letter case.
  for (const char* url : {"https://example.org/a?b=1", "HTTPS://example.org/", "HTTP://example.org", "mailto:someone@example.org"}) {
    EXPECT_TRUE(t_.call("open_external_url", {{"url", url}}).ok) << url;
  }
  const std::string refused = "Only http, https and mailto links can be opened";
  // The link must begin with an allowed scheme as it stands. One leading space is enough for a
  // refusal, since nothing is trimmed.
  for (const std::string url : {"/home/u/Photos/run.sh", "file:///etc/passwd", "smb://host/share", "notes.txt",
                                " https://example.org", "", "javascript:alert(1)", "data:text/html,<b>x</b>",
                                "vbscript:msgbox", "/usr/share/applications/xterm.desktop"}) {
    EXPECT_EQ(t_.call("open_external_url", {{"url", url}}).error(), refused) << url;
  }
  EXPECT_EQ(t_.call("open_external_url", {{"url", std::string("https://a\0b", 11)}}).error(), "IO error");
  // Only the four accepted links got through, neither the refused ones nor the one with the NUL.
  ASSERT_EQ(fake_->requests().size(), 4u);
  EXPECT_EQ(fake_->requests()[3].target, "mailto:someone@example.org");
  fake_->fail_with("no handler");
  EXPECT_EQ(t_.call("open_external_url", {{"url", "https://example.org"}}).error(), "IO error");
}

TEST_F(ShellTest, AppNamesComeFromTheDesktopOrThePath) {
  EXPECT_EQ(t_.call("get_external_app_display_name", {{"appPath", " \t"}}).error(), "Missing app path");
  EXPECT_EQ(t_.call("get_external_app_display_name", {{"appPath", "/opt/tools/Foo.EXE"}}).json, "\"Foo\"");
  // With no name set in the fake, the name comes from the path: outer blanks and the final slash
  // go, then the extension.
  EXPECT_EQ(t_.call("get_external_app_display_name", {{"appPath", " /opt/My App.AppImage/ "}}).json, "\"My App\"");
  // A name from the desktop is tidied the same way, losing its blanks and ".exe". "(null)" counts
  // as no name, so the last part of the path is used.
  fake_->set_app_name("/usr/bin/edit", "  Text Editor.exe ");
  fake_->set_app_name("/usr/bin/nullish", "(null)");
  EXPECT_EQ(t_.call("get_external_app_display_name", {{"appPath", "/usr/bin/edit"}}).json, "\"Text Editor\"");
  EXPECT_EQ(t_.call("get_external_app_display_name", {{"appPath", "/usr/bin/nullish"}}).json, "\"nullish\"");
}

// Uses the real shell, but only to read names from files, so nothing is launched.
TEST(DesktopShell, ReadsTheNameOfADesktopEntry) {
  testkit::TempDir dir;
  testkit::write_file(dir / "viewer.desktop",
                      "[Desktop Entry]\nType=Application\nName=Photo Viewer\nExec=/bin/true %f\n");
  platform::DesktopShell shell;
  EXPECT_EQ(shell.app_display_name((dir / "viewer.desktop").string()), "Photo Viewer");
  // No name is an empty result and not an error.
  EXPECT_EQ(shell.app_display_name((dir / "missing.desktop").string()), std::nullopt);
  EXPECT_EQ(shell.app_display_name((dir / "not-a-program").string()), std::nullopt);
}

}  // namespace
}  // namespace vyx::marks_test
