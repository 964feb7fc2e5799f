// The GTK clipboard writes under a display (xvfb-run): the commands run on a worker, this thread
// runs the main loop that GTK serves the clipboard from, and another process (xclip) reads each
// target back, as a file manager or a mail program would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "pasteboard_fixture.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/process.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_image/decode.hpp"
#include "testkit/gtk_main_loop.hpp"

namespace vyx::testing_pasteboard {
namespace {

// Runs the copy commands against the real GTK clipboard and reads the result back through xclip.
// Both sides need this thread's main loop, so commands and reads each run on a helper thread while
// the loop is pumped here.
class GtkClipboardWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check reports a failure where gtk_init would end the process, so a machine without
    // a display skips the test.
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!platform::find_on_path("xclip")) GTEST_SKIP() << "no xclip";
    // A copy of the process's services with only the clipboard replaced; gtk_post is handed to the
    // provider as its way to the main loop.
    cmds::Services services = cmds::Services::process();
    services.clipboard = clipboard::make_gtk_provider(testkit::gtk_post);
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }

  // Calls on a worker while this thread serves the main loop.
  cmds::Answer call(const std::string& command, json::Value args) {
    std::optional<cmds::Answer> answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      answer = transport_.call(command, std::move(args));
      // Set after the answer is stored, so that the pump stops only when there is something to
      // read.
      done = true;
    });
    bool answered = testkit::gtk_pump_until([&] { return done.load(); }, std::chrono::seconds(30));
    // The join comes before answer is read. Even if the pump gave up after 30 s, the worker has
    // finished by then and the answer is set.
    worker.join();
    EXPECT_TRUE(answered);
    return *answer;
  }

  // What another program reads under `target`; none when the target is not offered.
  std::optional<std::string> read_back(const std::string& target) {
    std::optional<std::string> out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      auto child = platform::ChildProcess::spawn(
          {"xclip", {"-selection", "clipboard", "-t", target, "-o"}, platform::Stdio::capture, platform::Stdio::capture});
      if (child) {
        // The 20 s given to xclip are shorter than the 30 s of pumping below, so a hung child is
        // given up while the loop still runs.
        auto got = child->wait_with_output(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        // A failed spawn, a timeout and a nonzero exit code all leave the result empty.
        if (got && got->exit_code == 0) out = got->out;
      }
      done = true;
    });
    testkit::gtk_pump_until([&] { return done.load(); }, std::chrono::seconds(30));
    reader.join();
    return out;
  }

  // Splits the reply to TARGETS into one name per line. "TARGETS\nimage/png\n" gives two names,
  // with no empty one for the final newline, and a last line without a newline is kept too. A
  // failed read gives an empty list.
  std::vector<std::string> offered_targets() {
    auto listed = read_back("TARGETS");
    std::vector<std::string> names;
    std::size_t start = 0;
    while (listed && start < listed->size()) {
      std::size_t end = listed->find('\n', start);
      names.push_back(listed->substr(start, end - start));
      start = end == std::string::npos ? listed->size() : end + 1;
    }
    return names;
  }
  bool offers(const std::string& target) {
    auto names = offered_targets();
    // Compares whole names: "text/plain;charset=utf-8" does not count as "text/plain".
    return std::find(names.begin(), names.end(), target) != names.end();
  }

  fs::path at(const std::string& name) const { return dir_.path() / name; }

  testkit::TempDir dir_;
  cmds::TestTransport transport_;
};

TEST_F(GtkClipboardWrite, CopiedPicturesAreOfferedAsFilesAndAsAPng) {
  std::vector<std::string> paths;
  // Each picture has its own width, 50 for the first and 51 for the next, so the PNG's width tells
  // which file it was made from.
  for (int i = 0; i < 25; ++i) paths.push_back(write_jpeg(at("photo " + std::to_string(i) + ".jpg"), 50 + i, 20).string());
  // Index 21 lies past the 20 files that are placed, so its absence must not cause a refusal.
  fs::remove(paths[21]);
  auto a = call("copy_images", {{"filePaths", paths}, {"filesOnly", false}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "20");

  // The same 20 files in three forms: "copy" and then a URI on each line, URIs separated by CRLF,
  // and plain paths separated by a newline. None of them ends with a separator.
  std::string gnome = "copy", uris, lines;
  for (int i = 0; i < 20; ++i) {
    std::string uri = clipboard::file_uri(paths[i]);
    EXPECT_NE(uri.find("photo%20"), std::string::npos);  // a space is escaped in a URI
    gnome += "\n" + uri;
    uris += (i ? "\r\n" : "") + uri;
    lines += (i ? "\n" : "") + paths[i];
  }
  EXPECT_EQ(read_back("x-special/gnome-copied-files"), gnome);
  EXPECT_EQ(read_back("text/uri-list"), uris);
  EXPECT_EQ(read_back("UTF8_STRING"), lines);
  EXPECT_EQ(read_back("text/plain;charset=utf-8"), lines);
  auto png = read_back("image/png");
  ASSERT_TRUE(png);
  auto picture = image::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width(), 50u);
  EXPECT_EQ(picture->height(), 20u);
}

TEST_F(GtkClipboardWrite, FilesOnlyVideosAndARefusal) {
  auto photo = write_jpeg(at("a.jpg"), 10, 10).string();
  ASSERT_TRUE(call("copy_images", {{"filePaths", {photo}}, {"filesOnly", true}}).ok);
  EXPECT_EQ(read_back("text/uri-list"), clipboard::file_uri(photo));
  EXPECT_FALSE(offers("image/png"));

  auto video = write_file(at("v.mp4")).string();
  ASSERT_TRUE(call("copy_images", {{"filePaths", {video}}, {"filesOnly", false}}).ok);
  EXPECT_EQ(read_back("text/uri-list"), clipboard::file_uri(video));
  // The picture copied before must not leave an image behind when a video replaces it.
  EXPECT_FALSE(offers("image/png"));

  // A missing second file: refused, and the clipboard still holds the video.
  auto refused = call("copy_images", {{"filePaths", {photo, at("gone.jpg").string()}}, {"filesOnly", false}});
  EXPECT_EQ(refused.error(), "File is unavailable: " + at("gone.jpg").string());
  EXPECT_EQ(read_back("text/uri-list"), clipboard::file_uri(video));
}

TEST_F(GtkClipboardWrite, RawFileGetsItsRenderedPreview) {
  auto dng = write_dng(at("shot.dng")).string();
  ASSERT_TRUE(call("copy_images", {{"filePaths", {dng}}, {"filesOnly", false}}).ok);
  auto png = read_back("image/png");
  ASSERT_TRUE(png);
  EXPECT_TRUE(image::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size())));
}

TEST_F(GtkClipboardWrite, PathsAsText) {
  ASSERT_TRUE(call("copy_file_paths", {{"filePaths", {"", "/a/b.jpg", ""}}}).ok);
  EXPECT_EQ(read_back("UTF8_STRING"), "/a/b.jpg");
  ASSERT_TRUE(call("copy_file_paths", {{"filePaths", {"a", "", "b"}}}).ok);
  EXPECT_EQ(read_back("UTF8_STRING"), "a\nb");
  EXPECT_EQ(call("copy_file_paths", {{"filePaths", {"", ""}}}).error(), "No file paths selected");
  // The refused call has left the text of the call before it in place.
  EXPECT_EQ(read_back("UTF8_STRING"), "a\nb");
}

}  // namespace
}  // namespace vyx::testing_pasteboard
