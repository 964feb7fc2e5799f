// Window operations of the `window` module on a GTK window, and our own edge-resize and move for
// windows without a system frame (the interface draws its own title bar).
#pragma once
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "framework/web_host.hpp"

namespace vyx::framework {

struct WindowInput {
  bool resizable = true;
  bool decorated = true;
  guint button = 0;
  gint x_root = 0, y_root = 0;
  guint32 time = 0;
  GdkWindowEdge cursor_edge = GDK_WINDOW_EDGE_NORTH_WEST;
  bool cursor_on_edge = false;
};

void remember_press(WindowInput& input, const GdkEventButton* event);
// A left press within the border band of a frameless, resizable window starts a resize.
bool begin_edge_resize(GtkWindow* window, const WindowInput& input, const GdkEventButton* event);
void update_edge_cursor(GtkWindow* window, GtkWidget* view, WindowInput& input, const GdkEventMotion* event);
void apply_size_limits(GtkWindow* window, const WindowConfig& config);

Result<nlohmann::json> gtk_window_op(GtkWindow* window, WindowInput& input, std::string_view op,
                                     const nlohmann::json& args);

}  // namespace vyx::framework
