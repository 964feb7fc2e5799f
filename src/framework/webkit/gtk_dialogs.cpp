#include "framework/webkit/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "platform/glib_handles.hpp"

namespace vyx::framework {

using nlohmann::json;

namespace {

std::string text_of(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

GtkWindow* active_window() {
  platform::GListShallowPtr list(gtk_window_list_toplevels());  // the windows are not ours
  GtkWindow* found = nullptr;
  for (GList* l = list.get(); l; l = l->next)
    if (gtk_window_is_active(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  return found;
}

// Where a chooser opens when the caller names no folder: the user's pictures folder, else home.
// Without a folder GTK opens its "Recent" view, where a typed path does not select anything.
std::string start_folder() {
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
  return g_get_home_dir();
}

struct Pending {
  Reply reply;
  bool multiple = false;
};

// The Pending belongs to the signal connection (freed with the dialog); a dialog that goes away
// without a response leaves its reply to answer the error of an unanswered call.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  platform::GObjectPtr<GtkNativeDialog> owned(dialog);  // the reference file_dialog handed over
  if (response != GTK_RESPONSE_ACCEPT) {
    p->reply.ok_null();
  } else if (p->multiple) {
    json paths = json::array();
    platform::GSListOfStrings files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* f = files.get(); f; f = f->next) paths.push_back(static_cast<char*>(f->data));
    p->reply.ok(paths);
  } else {
    platform::GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    p->reply.ok(name ? json(std::string(name.get())) : json(nullptr));
  }
}

// --- the folder chooser ----------------------------------------------------------------------
// GtkFileChooserDialog answers a folder typed after Ctrl+L itself, and wrongly for a photo
// library: Enter takes the entry's inline completion first, which for a folder with one
// subfolder already reads ".../Trip/sub/", so the answer was the subfolder; and a name that does
// not exist is made as a new folder and answered. Our Open therefore has a response of its own
// (the dialog leaves it to us) and Enter in the location entry is ours: it shows the typed folder,
// and Open or a second Enter answers the shown one.
constexpr int kOpenFolder = 1;

bool is_location_entry(GtkWidget* w) {
  return w && GTK_IS_ENTRY(w) && std::string_view(G_OBJECT_TYPE_NAME(w)) == "GtkFileChooserEntry";
}

void find_location_entry(GtkWidget* w, gpointer found) {
  auto* out = static_cast<GtkWidget**>(found);
  if (*out) return;
  if (is_location_entry(w) && gtk_widget_get_mapped(w)) {
    *out = w;
  } else if (GTK_IS_CONTAINER(w)) {
    gtk_container_forall(GTK_CONTAINER(w), find_location_entry, found);
  }
}

// The location entry while it is shown (Ctrl+L or a typed character), else null.
GtkEntry* location_entry(GtkWidget* dialog) {
  GtkWidget* found = nullptr;
  find_location_entry(dialog, &found);
  return found ? GTK_ENTRY(found) : nullptr;
}

// The folder a typed location names: "~" is home, a relative name lies in the shown folder, and
// the answer has no trailing "/" (a completion leaves one).
std::string typed_folder(GtkFileChooser* chooser, std::string text) {
  if (text == "~" || text.starts_with("~/")) text = std::string(g_get_home_dir()) + text.substr(1);
  platform::GCharPtr current(gtk_file_chooser_get_current_folder(chooser));
  platform::GCharPtr folder(g_canonicalize_filename(text.c_str(), current ? current.get() : g_get_home_dir()));
  return folder.get();
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A typed location that is no folder keeps the chooser open, with the reason on top of it.
void tell_not_a_folder(GtkWidget* dialog, const std::string& path) {
  bool exists = g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
  GtkWidget* message = gtk_message_dialog_new(GTK_WINDOW(dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                              exists ? "\u201c%s\u201d is not a folder." : "The folder \u201c%s\u201d does not exist.",
                                              path.c_str());
  g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(message);
}

void answer_folder(GtkWidget* dialog, Pending* p, const std::string& path) {
  p->reply.ok(without_trailing_slash(path));
  gtk_widget_destroy(dialog);
}

// Enter in the location entry: an empty entry answers the shown folder, a folder is shown, any
// other name is refused with its reason.
gboolean on_folder_key(GtkWidget* dialog, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (!is_location_entry(focus)) return FALSE;
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  std::string text = gtk_entry_get_text(GTK_ENTRY(focus));
  if (text.empty()) {
    gtk_dialog_response(GTK_DIALOG(dialog), kOpenFolder);
    return TRUE;
  }
  std::string folder = typed_folder(chooser, text);
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
    tell_not_a_folder(dialog, folder);
    return TRUE;
  }
  platform::GCharPtr current(gtk_file_chooser_get_current_folder(chooser));
  if (current && folder == current.get()) {
    gtk_dialog_response(GTK_DIALOG(dialog), kOpenFolder);
    return TRUE;
  }
  // Emptied first: showing a folder puts the path bar back and the entry goes away.
  gtk_entry_set_text(GTK_ENTRY(focus), "");
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_unselect_all(chooser);
  return TRUE;
}

// Open: a typed location if there is one, else the selected folder or the shown one.
void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  auto* widget = GTK_WIDGET(dialog);
  if (response != kOpenFolder) {
    p->reply.ok_null();
    gtk_widget_destroy(widget);
    return;
  }
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  GtkEntry* entry = location_entry(widget);
  std::string text = entry ? gtk_entry_get_text(entry) : "";
  if (!text.empty()) {
    std::string folder = typed_folder(chooser, text);
    if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return tell_not_a_folder(widget, folder);
    return answer_folder(widget, p, folder);
  }
  platform::GCharPtr chosen(gtk_file_chooser_get_filename(chooser));
  if (!chosen) chosen.reset(gtk_file_chooser_get_current_folder(chooser));
  if (!chosen) return;  // a place without a local folder (a network view): nothing to answer yet
  answer_folder(widget, p, chosen.get());
}

class GtkDialogs final : public DialogProvider {
 public:
  void open(const json& o, Reply reply) override { file_dialog(o, std::move(reply), false); }
  void save(const json& o, Reply reply) override { file_dialog(o, std::move(reply), true); }

  void message(std::string_view kind, const json& o, Reply reply) override {
    std::string text = text_of(o, "message");
    std::string title = text_of(o, "title");
    GtkButtonsType buttons = kind == "message" ? GTK_BUTTONS_OK
                             : kind == "ask"   ? GTK_BUTTONS_YES_NO
                                               : GTK_BUTTONS_OK_CANCEL;
    std::string level = text_of(o, "kind");
    GtkMessageType type = level == "error" ? GTK_MESSAGE_ERROR
                          : level == "warning" ? GTK_MESSAGE_WARNING
                                               : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    platform::connect_owned(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* pending = static_cast<Pending*>(data);
                              pending->reply.ok(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                              gtk_widget_destroy(GTK_WIDGET(d));
                            }),
                            std::make_unique<Pending>(Pending{std::move(reply)}));
    gtk_widget_show(dialog);
  }

 private:
  void file_dialog(const json& o, Reply reply, bool save) {
    bool directory = o.value("directory", false);
    bool multiple = !save && o.value("multiple", false);
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_of(o, "title");
    if (directory && !save) return folder_dialog(title, text_of(o, "defaultPath"), std::move(reply));
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), active_window(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string default_path = text_of(o, "defaultPath");
    if (default_path.empty()) {
      gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
    } else {
      if (save && !g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        platform::GCharPtr dir(g_path_get_dirname(default_path.c_str()));
        platform::GCharPtr base(g_path_get_basename(default_path.c_str()));
        if (g_path_is_absolute(default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir.get());
        gtk_file_chooser_set_current_name(chooser, base.get());
      } else {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
      }
    }
    if (auto it = o.find("filters"); it != o.end() && it->is_array()) {
      for (const auto& f : *it) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
          for (const auto& e : *ext)
            if (e.is_string()) {
              std::string pattern = "*." + e.get<std::string>();
              if (e == "*") pattern = "*";
              gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    platform::connect_owned(dialog, "response", G_CALLBACK(on_file_response),
                            std::make_unique<Pending>(Pending{std::move(reply), multiple}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void folder_dialog(const std::string& title, const std::string& default_path, Reply reply) {
    // The labels are GTK's own, in the desktop's language.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.c_str(), active_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"), kOpenFolder, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOpenFolder);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_current_folder(chooser, default_path.empty() ? start_folder().c_str() : default_path.c_str());
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_key), nullptr);
    platform::connect_owned(dialog, "response", G_CALLBACK(on_folder_response),
                            std::make_unique<Pending>(Pending{std::move(reply)}));
    gtk_widget_show(dialog);
  }
};

}  // namespace

std::shared_ptr<DialogProvider> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace vyx::framework
