#include "framework/webkit/gtk_dialogs.hpp"

#include <gtk/gtk.h>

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
};

}  // namespace

std::shared_ptr<DialogProvider> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace vyx::framework
