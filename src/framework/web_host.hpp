// The web host: windows by label, events to the interface, progress channels. Two hosts implement
// it: the WebKitGTK host of the program and the loopback host of the end-to-end tests. Command
// bodies reach the interface only through this interface.
//
// Threads: `emit` and `channel_send` may be called from any thread (the host moves the delivery
// to its own loop and keeps the order of the calls). Window operations are meant for the main
// thread; called elsewhere they are posted to it and report success at once.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vyx::framework {

// How a window is made: the manifest's main window, or a window the interface asks for.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // relative to the app origin
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool file_drop = true;  // native file-drop handling; off leaves drops to the page
};

// Reads the window options the interface sends with `plugin:window|create` (camelCase keys,
// unknown keys ignored) over the defaults above.
Result<WindowConfig> window_config_from_json(const nlohmann::json& options);

// A window's own toolkit handles, for the code that works with the toolkit directly (the drag
// source): the GtkWidget* of the toplevel and a copy of the last button press the window's view
// saw (a GdkEvent*, null before the first). Both are null on a host without toolkit windows.
struct NativeWindow {
  void* toplevel = nullptr;
  const void* last_press = nullptr;
};

class WebHost {
 public:
  virtual ~WebHost() = default;

  // Runs `fn` on the main thread with the window's handles, or `gone` there when no window has
  // the label. Exactly one of the two runs, unless the main loop has ended first.
  virtual void with_native_window(std::string_view label, std::function<void(const NativeWindow&)> fn,
                                  std::function<void()> gone);

  // Calls `fn` once, on the main thread, when the window is destroyed; from any thread. Answers
  // the id `unlisten` takes, which a listener that already ran or was removed ignores.
  std::uint64_t listen_destroyed_once(std::string_view label, std::function<void()> fn);
  void unlisten(std::uint64_t id);

  // Sends an event to every window, or only to the window `target` names.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    std::optional<std::string> target = std::nullopt) = 0;

  // Sends one message on a progress channel of a webview.
  virtual void channel_send(std::string_view webview_label, std::uint32_t channel_id,
                            const nlohmann::json& message) = 0;

  // The same two with the payload given as JSON text, delivered exactly as written: records keep
  // their declared key order, which a free JSON value (keys sorted) would lose. A host that does
  // not deliver text itself gets the parsed value.
  virtual void emit_text(std::string_view event, std::string payload_json,
                         std::optional<std::string> target = std::nullopt);
  virtual void channel_send_text(std::string_view webview_label, std::uint32_t channel_id,
                                 std::string message_json);

  // The origin of the embedded front end: the only origin whose pages may call commands.
  virtual std::string own_origin() const = 0;

  // Opens a window; fails when the label is taken or the window cannot be made.
  virtual Status create_window(const WindowConfig& config) = 0;

  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() const = 0;

  // Asks a window to close; the window-event handler sees the request first.
  virtual Status close_window(std::string_view label) = 0;

  // One window operation of the `window` module ("show", "hide", "set_decorations",
  // "is_maximized", "inner_size", ...): its JSON result, or an error text.
  virtual Result<nlohmann::json> window_call(std::string_view label, std::string_view op,
                                             const nlohmann::json& args) = 0;

  // Ends the event loop; the process then ends with `code` after the exit run event.
  virtual void exit(int code) = 0;

 protected:
  // A host calls this when a window is gone: its one-shot listeners run, outside the lock.
  void window_gone(std::string_view label);

 private:
  struct DestroyListener {
    std::string label;
    std::function<void()> fn;
  };
  std::mutex listeners_mutex_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, DestroyListener> listeners_;
};

}  // namespace vyx::framework
