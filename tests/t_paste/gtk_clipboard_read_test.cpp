// The GTK clipboard reads under a display (xvfb-run): another process (xclip) owns the
// clipboard, a worker thread reads through the provider, and this thread runs the main loop that
// GTK answers on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "paste_fixture.hpp"
#include "paste_http_server.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/gtk_read.hpp"
#include "platform/process.hpp"
#include "t_cmds/services.hpp"
#include "testkit/gtk_main_loop.hpp"

namespace vyx::testing_paste {
namespace {

// Runs `read` on a worker while this thread serves the main loop; answers its result.
template <class T>
std::optional<T> gtk_read_on_worker(std::function<T()> read) {
  // Written by the worker and read here only after the join, so it needs no lock of its own.
  std::optional<T> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = read();
    done = true;
  });
  // The provider posts its GTK work to this thread. Joining straight away would block the loop
  // that has to answer the read, so the loop runs until the worker is done.
  bool ok = testkit::gtk_pump_until([&] { return done.load(); });
  // Comes before either return because the worker refers to locals of this function.
  worker.join();
  if (!ok) return std::nullopt;
  return result;
}

class GtkClipboardRead : public PasteFixture {
 protected:
  void SetUp() override {
    // A skip leaves this function at once, so the library fixture is not set up without a display
    // or xclip.
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!platform::find_on_path("xclip")) GTEST_SKIP() << "no xclip";
    PasteFixture::SetUp();
    // The provider is given the function that hands work to the main loop; reads may then start on
    // any other thread.
    board_ = clipboard::make_gtk_provider(testkit::gtk_post);
    cmds::Services services = cmds::Services::process();
    services.clipboard = board_;
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }
  // Runs after a skipped set-up as well. The folder id is unset in that case, and the base fixture
  // has nothing to take down.
  void TearDown() override {
    owner_.reset();
    if (folder_id_) PasteFixture::TearDown();
  }
  // xclip takes the clipboard with `content` under `target` and serves it until it is dropped;
  // waits until GTK sees that target offered.
  void offer(const std::string& target, const std::string& content) {
    // The former owner goes first: its offer must not satisfy the wait below, and the file it was
    // given is about to be rewritten.
    owner_.reset();
    const fs::path file = scratch_.path() / "offer";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    auto child = platform::ChildProcess::spawn(
        {"xclip", {"-selection", "clipboard", "-t", target, "-quiet", file.string()}});
    ASSERT_TRUE(child) << child.error().message;
    owner_.emplace(std::move(*child));
    // The process has started but may not own the clipboard yet; a read at this point could find
    // it empty.
    bool offered = testkit::gtk_pump_until([&] {
      GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      // The wait forms only here, on the test's own main thread, to learn that xclip is ready.
      if (target == "UTF8_STRING") {
        // Text is compared by content, since one test offers several texts in turn under the same
        // target name.
        gchar* text = gtk_clipboard_wait_for_text(board);
        bool same = text && content == text;
        g_free(text);
        return same;
      }
      GdkAtom* targets = nullptr;
      gint n = 0;
      bool seen = false;
      // For the other targets the name is enough. The array and each atom name are allocated by
      // the library and freed here.
      if (gtk_clipboard_wait_for_targets(board, &targets, &n)) {
        for (gint i = 0; i < n; ++i) {
          gchar* name = gdk_atom_name(targets[i]);
          seen = seen || target == name;
          g_free(name);
        }
        g_free(targets);
      }
      return seen;
    });
    ASSERT_TRUE(offered) << target;
  }

  // The bytes are a JPEG whatever the name says; the list test compares paths only.
  fs::path source_file(const std::string& name) {
    const fs::path p = scratch_.path() / name;
    std::ofstream(p, std::ios::binary) << paste_jpeg();
    return p;
  }
  // The library escapes characters that a URI cannot hold, so "with space.png" is offered with %20
  // and the reader has to undo it.
  static std::string file_uri(const fs::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
  }

  testkit::TempDir scratch_;
  // On X11 the owning process serves the content itself, so xclip has to live as long as the test
  // reads.
  std::optional<platform::ChildProcess> owner_;
  std::shared_ptr<clipboard::Provider> board_;
};

TEST_F(GtkClipboardRead, FileListsFromUriListsAndFileManagers) {
  const fs::path one = source_file("one.jpg"), two = source_file("with space.png");
  // Entries end with CR LF, and the reader must not leave the CR on a path. The two formats add a
  // first line that is no file: a comment starting with "#", or the word "copy".
  const std::string uris = file_uri(one) + "\r\n" + file_uri(two) + "\r\n";
  for (const auto& [target, content] : std::vector<std::pair<std::string, std::string>>{
           {"text/uri-list", "# copied\r\n" + uris},
           {"x-special/gnome-copied-files", "copy\n" + uris}}) {
    SCOPED_TRACE(target);
    offer(target, content);
    auto files = gtk_read_on_worker<Result<std::vector<std::string>>>([&] { return clipboard::read_file_list(board_.get()); });
    // The outer value says that the loop answered in time, the inner one that the read succeeded.
    ASSERT_TRUE(files);
    ASSERT_TRUE(*files) << files->error();
    EXPECT_EQ(**files, (std::vector<std::string>{one.string(), two.string()}));
  }
}

TEST_F(GtkClipboardRead, APictureArrivesAsRgbaRows) {
  // RGB without alpha: every pixel comes back opaque.
  image::Image picture(image::Layout::rgb8, 3, 2);
  // A row of three RGB pixels has 9 bytes, which is no multiple of four, so padding between rows
  // would shift the second row if it were copied along.
  for (std::size_t i = 0; i < picture.bytes().size(); ++i) picture.bytes()[i] = std::uint8_t(i * 13);
  auto png = image::encode_png(picture);
  ASSERT_TRUE(png);
  offer("image/png", std::string(png->begin(), png->end()));
  EXPECT_EQ(gtk_read_on_worker<bool>([&] { return clipboard::has_bitmap(board_.get()); }), true);
  auto read = gtk_read_on_worker<Result<std::optional<clipboard::ClipboardBitmap>>>([&] { return clipboard::read_bitmap(board_.get()); });
  // Three layers: the worker finished, the read did not fail, and there was a picture.
  ASSERT_TRUE(read && *read && **read);
  const auto& bitmap = ***read;
  EXPECT_EQ(bitmap.width, 3u);
  EXPECT_EQ(bitmap.height, 2u);
  std::vector<std::uint8_t> expected;
  // Six pixels of three bytes each get a fourth byte of 255: pixel 1 becomes 39, 52, 65, 255.
  for (std::size_t i = 0; i < 6; ++i)
    expected.insert(expected.end(), {picture.bytes()[i * 3], picture.bytes()[i * 3 + 1], picture.bytes()[i * 3 + 2], 255});
  EXPECT_EQ(bitmap.rgba, expected);
}

TEST_F(GtkClipboardRead, TextGivesTheDragUrl) {
  const std::string jpeg = paste_jpeg();
  PasteHttpServer server([&](const std::string&) { return reply("200 OK", {"Content-Type: image/jpeg"}, jpeg); });
  // The command needs the main loop to read the clipboard. The loop is therefore served until the
  // answer is there, and only then is `wait` called, which would otherwise block this thread.
  auto invoke = [&](const std::string& command, json::Value args) {
    auto pending = transport_.invoke(command, std::move(args));
    EXPECT_TRUE(testkit::gtk_pump_until([&] { return pending.answered(); }));
    return pending.wait();
  };
  const json::Value target = {{"folderId", folder_id_}, {"folderPath", root_.string()}};

  offer("UTF8_STRING", "  " + server.url("/a.jpg") + "  ");
  auto payload = invoke("get_drag_payload", json::Value::object());
  // The blanks around the offered text are gone from the URL.
  EXPECT_EQ(payload.json, "{\"filePaths\":[],\"url\":\"" + server.url("/a.jpg") + "\"}");
  auto imported = invoke("import_from_drag", target);
  ASSERT_TRUE(imported.ok) << imported.json;
  EXPECT_EQ(imported.value()["name"], "a.jpg");

  for (const std::string text : {"HTTPS://example.com/a.jpg", "ftp://example.com/a.jpg"}) {
    offer("UTF8_STRING", text);
    EXPECT_EQ(error_of(invoke("import_from_drag", target)), "No image URL found in drag pasteboard");
  }
  // The refused texts added no file; the one import before them is all there is.
  EXPECT_EQ(listing(), std::set<std::string>{"a.jpg"});
}

}  // namespace
}  // namespace vyx::testing_paste
