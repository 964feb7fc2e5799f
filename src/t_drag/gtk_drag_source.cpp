// The GTK drag source. The drag starts from the source window's toplevel, not from the
// WebKitWebView inside it: the view's class handles the drag signals of the page's own HTML
// drags (drag-begin, drag-data-get, drag-end, drag-failed are its class handlers), so a drag
// started from it would be served by WebKit's handlers with the page's data. The toplevel has no
// handlers of its own; ours are connected for one drag and disconnected when it ends.
#include <gtk/gtk.h>

#include "platform/glib_handles.hpp"
#include "t_drag/drag_sources.hpp"

namespace vyx::drag {
namespace {

struct Drag {
  GtkWidget* widget = nullptr;
  DragRequest request;
  DragAnswer answer;
  std::vector<std::string> uris;
  std::vector<std::uint8_t> icon_png;
  bool failed = false;
  std::vector<gulong> handlers;
  // Outlives the drag: tells the starter whether drag-end already ran (and freed the drag).
  std::shared_ptr<bool> ended = std::make_shared<bool>(false);

  // Disconnects the handlers; GTK lets go of the data with the last one (the drag-end one).
  void disconnect() {
    for (gulong id : std::exchange(handlers, {})) g_signal_handler_disconnect(widget, id);
  }
};

// A picture GdkPixbufLoader cannot read leaves GTK's default icon.
void on_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool written = gdk_pixbuf_loader_write(loader.get(), drag->icon_png.data(), drag->icon_png.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return;
  if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get()))
    gtk_drag_set_icon_pixbuf(context, icon, 0, 0);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  std::vector<gchar*> uris;
  for (auto& u : drag->uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<Drag*>(data)->failed = true;
  return FALSE;  // GTK's own animation of the icon going back
}

// The end of every drag that started, dropped or not: exactly once.
void on_end(GtkWidget*, GdkDragContext*, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  DragRequest request = std::move(drag->request);
  DragAnswer answer = std::move(drag->answer);
  bool failed = drag->failed;
  *drag->ended = true;
  drag->disconnect();  // frees `drag`
  request.finish(failed ? DragResult::cancel : DragResult::dropped);
  answer(ok());
}

bool primary_button_down(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  // The server already maps a left-handed user's buttons: button 1 is the primary one.
  return (mask & GDK_BUTTON1_MASK) != 0;
}

std::string file_uri(const std::string& path) {
  platform::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

class GtkDragSource final : public DragSource {
 public:
  explicit GtkDragSource(GtkDragSourceOptions options) : options_(options) {}

  void start(const framework::NativeWindow& window, DragRequest request, DragAnswer answer) override {
    if (request.state->cancel) {
      request.send(kCancel);
      return answer(ok());
    }
    auto* toplevel = static_cast<GtkWidget*>(window.toplevel);
    if (!toplevel || !gtk_widget_get_realized(toplevel)) return answer(fail("unsupported window handle"));
    // Released before the drag could start (a click, not a drag), or called off meanwhile.
    if (!primary_button_down(toplevel) || request.state->cancel) {
      request.finish(DragResult::cancel);
      return answer(ok());
    }
    auto owned = std::make_unique<Drag>();
    Drag* drag = owned.get();
    drag->widget = toplevel;
    for (const auto& p : request.paths) drag->uris.push_back(file_uri(p));
    drag->icon_png = options_.refuse_icon ? std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}
                                          : request.png;
    drag->request = std::move(request);
    drag->answer = std::move(answer);
    std::shared_ptr<bool> ended = drag->ended;
    drag->handlers.push_back(g_signal_connect(toplevel, "drag-begin", G_CALLBACK(on_begin), drag));
    drag->handlers.push_back(g_signal_connect(toplevel, "drag-data-get", G_CALLBACK(on_data_get), drag));
    drag->handlers.push_back(g_signal_connect(toplevel, "drag-failed", G_CALLBACK(on_failed), drag));
    drag->handlers.push_back(platform::connect_owned(toplevel, "drag-end", G_CALLBACK(on_end), std::move(owned)));

    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    platform::Handle<GtkTargetList, gtk_target_list_unref> targets(gtk_target_list_new(&target, 1));
    auto* trigger = static_cast<GdkEvent*>(const_cast<void*>(window.last_press));
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(toplevel, targets.get(), GDK_ACTION_COPY, 1, trigger, -1, -1);
    if (!context && !*ended) {
      // GTK could not start it (no pointer grab): no drag-end will come.
      DragRequest failed = std::move(drag->request);
      DragAnswer failed_answer = std::move(drag->answer);
      drag->disconnect();
      failed.finish(DragResult::cancel);
      failed_answer(ok());
    }
  }

 private:
  GtkDragSourceOptions options_;
};

}  // namespace

std::shared_ptr<DragSource> make_gtk_drag_source(GtkDragSourceOptions options) {
  return std::make_shared<GtkDragSource>(options);
}

}  // namespace vyx::drag
