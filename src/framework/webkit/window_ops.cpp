/*
 * Carries out window requests from the page on a GTK window, and gives windows without a system
 * frame their own edge resizing. Pointer presses are stored in the window's WindowInput, because a
 * later "start_dragging" request carries no GDK event and must replay the last press. Pointer
 * motion uses the same record to remember which resize cursor is showing. Requests enter as an
 * operation name with JSON arguments; small readers accept several argument shapes and return an
 * error before the window is touched.
 */
#include "platform/glib_handles.hpp"
#include "framework/webkit/window_ops.hpp"

namespace vyx::framework {

namespace {

constexpr int kBorder = 6;  // logical pixels of the resize band

// Works on a band kBorder pixels wide just inside each side. In an 800x600 window, x from 0 to 5
// is left and x from 794 is right, so (3, 597) is both left and bottom and gives SOUTH_WEST.
// Returns nullopt for the interior.
std::optional<GdkWindowEdge> edge_at(GtkWindow* window, double x, double y) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  bool left = x < kBorder, right = x >= w - kBorder, top = y < kBorder, bottom = y >= h - kBorder;
  // Corners are tested before sides, since a corner point also satisfies the two side tests and
  // would otherwise resize in one direction only.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    // East is the one edge left for the default, which also gives every path a return value.
    default: return "e-resize";
  }
}

// Asks GTK afresh on each call, so a change of decorations, resizability or maximized state counts
// from the next press or motion.
bool frameless_resizable(GtkWindow* window, const WindowInput& input) {
  return !gtk_window_get_decorated(window) && gtk_window_get_resizable(window) &&
         !gtk_window_is_maximized(window);
}

// Sizes and positions arrive either flat ({width, height}) or wrapped ({value: {...}}), in
// logical pixels, optionally one level deeper ({value: {Logical: {...}}}).
const nlohmann::json& unwrap(const nlohmann::json& args) {
  // Peels one wrapper at a time, outermost first; an absent wrapper leaves the pointer where it
  // is. {value: {Logical: {width: 800}}} ends at {width: 800}. The result refers into args, so
  // args must outlive it.
  const nlohmann::json* v = &args;
  if (v->is_object() && v->contains("value")) v = &(*v)["value"];
  if (v->is_object() && v->contains("Logical")) v = &(*v)["Logical"];
  if (v->is_object() && v->contains("Physical")) v = &(*v)["Physical"];
  return *v;
}

// Reads two numbers as whole pixels; fractions are cut toward zero, so 799.9 becomes 799.
Result<std::pair<int, int>> pair_of(const nlohmann::json& args, const char* a, const char* b) {
  const auto& v = unwrap(args);
  // The contains tests must come before the lookups: indexing a const JSON object with a missing
  // key is undefined behaviour.
  if (!v.is_object() || !v.contains(a) || !v.contains(b) || !v[a].is_number() || !v[b].is_number())
    return failf("expected {{{}, {}}}", a, b);
  return std::pair{static_cast<int>(v[a].get<double>()), static_cast<int>(v[b].get<double>())};
}

// The named key wins; "value" is tried when that key is missing or not a boolean. Numbers such as
// 1 are refused.
Result<bool> flag_of(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_boolean()) return args[key].get<bool>();
  if (args.is_object() && args.contains("value") && args["value"].is_boolean()) return args["value"].get<bool>();
  return failf("expected a boolean `{}`", key);
}

nlohmann::json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

}  // namespace

void remember_press(WindowInput& input, const GdkEventButton* event) {
  input.button = event->button;
  input.x_root = static_cast<gint>(event->x_root);
  input.y_root = static_cast<gint>(event->y_root);
  input.time = event->time;
}

// Returns true only when a resize drag was started. The type test excludes the extra events GDK
// sends for double and triple clicks.
bool begin_edge_resize(GtkWindow* window, const WindowInput& input, const GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !frameless_resizable(window, input))
    return false;
  auto edge = edge_at(window, event->x, event->y);
  if (!edge) return false;
  gtk_window_begin_resize_drag(window, *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return true;
}

void update_edge_cursor(GtkWindow* window, GtkWidget* view, WindowInput& input, const GdkEventMotion* event) {
  GdkWindow* gdk = gtk_widget_get_window(view);
  // A view that is not realized yet has no GDK window to carry a cursor.
  if (!gdk) return;
  auto edge = frameless_resizable(window, input) ? edge_at(window, event->x, event->y) : std::nullopt;
  // Motion events are frequent, so the cursor is set only when the pointer enters or leaves the
  // band or moves to another edge. The stored edge has meaning only while cursor_on_edge is true.
  if (edge.has_value() == input.cursor_on_edge && (!edge || *edge == input.cursor_edge)) return;
  input.cursor_on_edge = edge.has_value();
  if (edge) {
    input.cursor_edge = *edge;
    // The smart pointer drops our reference at the end of the block; the GDK window keeps its own.
    platform::GObjectPtr<GdkCursor> c(gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge)));
    gdk_window_set_cursor(gdk, c.get());
  } else {
    gdk_window_set_cursor(gdk, nullptr);  // back to what the page asks for
  }
}

// A hint covers both dimensions, so a missing half gets a value that does not limit: 0 for a
// minimum, G_MAXINT16 for a maximum. A maximum width of 800 alone becomes 800x32767.
void apply_size_limits(GtkWindow* window, const WindowConfig& c) {
  GdkGeometry g{};
  int mask = 0;
  if (c.min_width || c.min_height) {
    g.min_width = c.min_width.value_or(0);
    g.min_height = c.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    g.max_width = c.max_width.value_or(G_MAXINT16);
    g.max_height = c.max_height.value_or(G_MAXINT16);
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With no limit given, the null geometry and empty mask clear the hints set earlier.
  gtk_window_set_geometry_hints(window, nullptr, mask ? &g : nullptr, GdkWindowHints(mask));
}

// Compares the name with each known operation in turn. Actions without a result answer JSON null,
// which is success; bad arguments and unknown names return an error.
Result<nlohmann::json> gtk_window_op(GtkWindow* w, WindowInput& input, std::string_view op,
                                     const nlohmann::json& args) {
  using nlohmann::json;
  GtkWidget* widget = GTK_WIDGET(w);
  if (op == "show") { gtk_widget_show(widget); return json(nullptr); }
  if (op == "hide") { gtk_widget_hide(widget); return json(nullptr); }
  if (op == "set_focus") { gtk_window_present(w); return json(nullptr); }
  // Minimizing, maximizing and fullscreen are requests to the window manager, so a state query
  // made straight afterwards may still give the old answer.
  if (op == "minimize") { gtk_window_iconify(w); return json(nullptr); }
  if (op == "unminimize") { gtk_window_deiconify(w); return json(nullptr); }
  if (op == "maximize") { gtk_window_maximize(w); return json(nullptr); }
  if (op == "unmaximize") { gtk_window_unmaximize(w); return json(nullptr); }
  if (op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);
    return json(nullptr);
  }
  if (op == "center") { gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS); gtk_window_set_position(w, GTK_WIN_POS_NONE); return json(nullptr); }
  if (op == "request_user_attention") { gtk_window_set_urgency_hint(w, TRUE); return json(nullptr); }
  if (op == "start_dragging") {
    // Button 0 means that remember_press has not recorded a press yet.
    if (input.button == 0) return fail("no pointer press to drag from");
    gtk_window_begin_move_drag(w, static_cast<gint>(input.button), input.x_root, input.y_root, input.time);
    return json(nullptr);
  }
  // gboolean is an int; without the cast the page would receive 1 or 0 instead of true or false.
  if (op == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(w)));
  if (op == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (op == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (op == "is_resizable") return json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (op == "is_focused") return json(static_cast<bool>(gtk_window_is_active(w)));
  if (op == "is_closable") return json(static_cast<bool>(gtk_window_get_deletable(w)));
  if (op == "is_maximizable" || op == "is_minimizable" || op == "is_enabled") return json(true);
  if (op == "is_always_on_top") return json(false);
  if (op == "is_minimized" || op == "is_fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // These two states live on the GDK window. Before it exists the state is empty, so both
    // answers are false.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    return json(static_cast<bool>(state & (op == "is_minimized" ? GDK_WINDOW_STATE_ICONIFIED : GDK_WINDOW_STATE_FULLSCREEN)));
  }
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  if (op == "title") return json(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (op == "scale_factor") return json(gtk_widget_get_scale_factor(widget));
  if (op == "theme") return json(nullptr);
  if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height);
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return json{{"x", x}, {"y", y}};
  }
  if (op == "set_size") {
    VYX_TRY(auto s, pair_of(args, "width", "height"));
    gtk_window_resize(w, s.first, s.second);
    return json(nullptr);
  }
  if (op == "set_position") {
    VYX_TRY(auto p, pair_of(args, "x", "y"));
    gtk_window_move(w, p.first, p.second);
    return json(nullptr);
  }
  if (op == "set_min_size" || op == "set_max_size") {
    WindowConfig c;
    // A null argument, bare or under "value", leaves the config empty, so apply_size_limits
    // removes the limits.
    if (!unwrap(args).is_null()) {
      VYX_TRY(auto s, pair_of(args, "width", "height"));
      (op == "set_min_size" ? c.min_width : c.max_width) = s.first;
      (op == "set_min_size" ? c.min_height : c.max_height) = s.second;
    }
    apply_size_limits(w, c);
    return json(nullptr);
  }
  if (op == "set_title") {
    const auto& v = unwrap(args);
    // Accepts a bare string, {value: "..."} or {title: "..."}; a string found by unwrap is
    // preferred over "title".
    if (!v.is_string() && !(args.is_object() && args.contains("title"))) return fail("expected a title");
    std::string t = v.is_string() ? v.get<std::string>() : args["title"].get<std::string>();
    gtk_window_set_title(w, t.c_str());
    return json(nullptr);
  }
  if (op == "set_decorations") {
    VYX_TRY(bool on, flag_of(args, "decorations"));
    gtk_window_set_decorated(w, on);
    input.decorated = on;
    return json(nullptr);
  }
  if (op == "set_resizable") {
    VYX_TRY(bool on, flag_of(args, "resizable"));
    gtk_window_set_resizable(w, on);
    input.resizable = on;
    return json(nullptr);
  }
  if (op == "set_fullscreen") {
    VYX_TRY(bool on, flag_of(args, "fullscreen"));
    if (on) gtk_window_fullscreen(w); else gtk_window_unfullscreen(w);
    return json(nullptr);
  }
  if (op == "set_always_on_top") {
    VYX_TRY(bool on, flag_of(args, "alwaysOnTop"));
    gtk_window_set_keep_above(w, on);
    return json(nullptr);
  }
  if (op == "set_skip_taskbar") {
    VYX_TRY(bool on, flag_of(args, "skip"));
    gtk_window_set_skip_taskbar_hint(w, on);
    return json(nullptr);
  }
  if (op == "set_closable") {
    VYX_TRY(bool on, flag_of(args, "closable"));
    gtk_window_set_deletable(w, on);
    return json(nullptr);
  }
  // Accepted without effect, so that a page calling them gets success rather than the unsupported
  // error below.
  if (op == "set_minimizable" || op == "set_content_protected" || op == "set_cursor_grab" ||
      op == "set_cursor_icon" || op == "set_cursor_position" || op == "set_cursor_visible" ||
      op == "set_icon" || op == "set_ignore_cursor_events")
    return json(nullptr);  // nothing to do on this desktop
  return failf("window operation `{}` is not supported", op);
}

}  // namespace vyx::framework
