// The GTK folder chooser on a display (skipped without one): where it opens when the page names
// no folder, and a folder path typed after Ctrl+L with the real keyboard (xdotool): Enter shows
// it, a second Enter answers it, and a path that is no folder keeps the chooser open.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/webkit/gtk_dialogs.hpp"
#include "platform/glib_handles.hpp"
#include "testkit.hpp"

// From gdk/gdkx.h, whose X11 macros (Bool, Status) the other tests of this unit do not survive.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace vyx::framework::chooser_test {
namespace {

namespace fs = std::filesystem;

struct Answer {
  std::optional<std::string> text;  // the reply's JSON text once answered
};

Reply reply_into(Answer& answer) {
  return Reply("plugin:dialog|open", [&answer](bool ok, std::string json_text) {
    answer.text = (ok ? "" : "error:") + json_text;
  });
}

bool spin_until(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

GtkWidget* shown_window(bool (*kind)(GtkWidget*)) {
  platform::GListShallowPtr list(gtk_window_list_toplevels());
  for (GList* l = list.get(); l; l = l->next)
    if (kind(GTK_WIDGET(l->data)) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) return GTK_WIDGET(l->data);
  return nullptr;
}
bool is_chooser(GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }
bool is_message(GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }

std::string current_folder(GtkWidget* chooser) {
  platform::GCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
  return folder ? folder.get() : "";
}

// One xdotool command, run while the main loop goes on (GTK reads the keys meanwhile).
bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                     nullptr, &pid, nullptr))
    return false;
  int status = -1;
  g_child_watch_add(pid, [](GPid p, gint s, gpointer data) { *static_cast<int*>(data) = s; g_spawn_close_pid(p); },
                    &status);
  return spin_until([&] { return status != -1; }, 30) && status == 0;
}

std::string focused_text(GtkWidget* chooser) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  return focus && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
}

// Ctrl+L and the path, typed again when GTK's inline completion took a key meanwhile (it
// completes while the folder list loads, which a loaded machine makes slow).
void type_location(GtkWidget* chooser, const std::string& path) {
  std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(chooser)));
  // Refused until the server shows the window.
  ASSERT_TRUE(spin_until([&] { return xdotool({"windowfocus", "--sync", xid}); }, 10));
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+l"}));
  for (int attempt = 0; attempt < 4; ++attempt) {
    ASSERT_TRUE(xdotool({"type", "--delay", "60", path}));
    spin_until([] { return false; }, 0.5);
    std::string text = focused_text(chooser);
    if (text == path || text == path + "/") return;
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}));
  }
  FAIL() << "the location entry reads \"" << focused_text(chooser) << "\", not " << path;
}

class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    fs::create_directories(home_.path() / ".config");
    fs::create_directories(pictures());
    testkit::write_file(home_.path() / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    g_reload_user_special_dirs_cache();
  }
  fs::path pictures() const { return home_.path() / "Pictures"; }

  GtkWidget* open_folder_chooser(Answer& answer) {
    dialogs_->open({{"directory", true}, {"title", "Select folder"}}, reply_into(answer));
    GtkWidget* chooser = nullptr;
    // Shown, and its folder read (GTK names it only then).
    spin_until([&] { return (chooser = shown_window(is_chooser)) != nullptr && !current_folder(chooser).empty(); }, 20);
    return chooser;
  }

  testkit::TempHome home_;
  std::shared_ptr<DialogProvider> dialogs_ = make_gtk_dialogs();
};

TEST_F(GtkDialogs, AChooserWithoutAFolderOpensInPicturesElseInHome) {
  for (bool with_pictures : {true, false}) {
    SCOPED_TRACE(with_pictures ? "with Pictures" : "without Pictures");
    if (!with_pictures) {
      fs::remove_all(pictures());
      g_reload_user_special_dirs_cache();
    }
    Answer answer;
    GtkWidget* chooser = open_folder_chooser(answer);
    ASSERT_NE(chooser, nullptr);
    // Not GTK's "Recent" view, which has no folder to accept.
    EXPECT_EQ(current_folder(chooser), (with_pictures ? pictures() : home_.path()).string());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answer.text.has_value(); }, 10));
    EXPECT_EQ(*answer.text, "null");
  }
}

TEST_F(GtkDialogs, ATypedFolderIsShownByEnterAndAnsweredByTheNext) {
  if (!platform::GCharPtr(g_find_program_in_path("xdotool"))) GTEST_SKIP() << "no xdotool";
  // One subfolder: GTK's own Enter completed ".../Trip/" to ".../Trip/sub/" and answered that.
  fs::path trip = home_.path() / "Elsewhere/Trip";
  fs::create_directories(trip / "sub");
  Answer answer;
  GtkWidget* chooser = open_folder_chooser(answer);
  ASSERT_NE(chooser, nullptr);
  ASSERT_NO_FATAL_FAILURE(type_location(chooser, trip.string()));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == trip.string(); }, 10)) << current_folder(chooser);
  spin_until([] { return false; }, 0.5);
  EXPECT_FALSE(answer.text.has_value()) << "answered at the first Enter: " << *answer.text;
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(spin_until([&] { return answer.text.has_value(); }, 10));
  EXPECT_EQ(*answer.text, nlohmann::json(trip.string()).dump());
}

TEST_F(GtkDialogs, APathThatIsNoFolderKeepsTheChooserOpen) {
  if (!platform::GCharPtr(g_find_program_in_path("xdotool"))) GTEST_SKIP() << "no xdotool";
  fs::path missing = home_.path() / "Nope";
  Answer answer;
  GtkWidget* chooser = open_folder_chooser(answer);
  ASSERT_NE(chooser, nullptr);
  ASSERT_NO_FATAL_FAILURE(type_location(chooser, missing.string()));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  GtkWidget* message = nullptr;
  ASSERT_TRUE(spin_until([&] { return (message = shown_window(is_message)) != nullptr; }, 10));
  gchar* raw = nullptr;
  g_object_get(message, "text", &raw, nullptr);
  platform::GCharPtr text(raw);
  EXPECT_NE(std::string(text.get()).find(missing.string()), std::string::npos) << text.get();
  // GTK would have made the folder and answered it.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(answer.text.has_value());
  EXPECT_NE(shown_window(is_chooser), nullptr);
  gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answer.text.has_value(); }, 10));
  EXPECT_EQ(*answer.text, "null");
}

}  // namespace
}  // namespace vyx::framework::chooser_test
