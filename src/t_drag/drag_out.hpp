// Dragging files out of a window into another program. The interface asks with the paths and a
// small preview picture; the paths are checked on the blocking pool, then the drag runs on the
// main thread through a `DragSource` and the call answers once it has ended. Meanwhile the
// event "native-file-drag-active" tells every window to keep its own drag handling off: true
// once when the drag is registered, false exactly once when it has ended, whatever the path.
//
// A running drag is registered under "{window label}:{request id}" so that the interface can
// call it off (`cancel_file_drag`) before the main thread starts it; a drag already in the
// system's hands is not interrupted.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "framework/web_host.hpp"

namespace vyx::drag {

inline constexpr std::size_t kMaxDragPaths = 1000;
inline constexpr std::size_t kMaxPreviewBytes = 1048576;
inline constexpr std::uint32_t kMaxPreviewSide = 256;
inline constexpr std::uint64_t kPreviewMemoryLimit = 512ull * 1024 * 1024;

inline constexpr std::string_view kNativeDragActiveEvent = "native-file-drag-active";
inline constexpr std::string_view kDropped = "Dropped";
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kWindowClosed = "Drag source window was closed";
inline constexpr std::string_view kChannelClosed = "channel closed";

enum class DragResult { dropped, cancel };
std::string_view drag_result_text(DragResult result);

// What the command, the main-thread drag and the window listener share. The last holder to
// let it go sends `native-file-drag-active` false if nobody has yet.
class DragState {
 public:
  using ActiveSink = std::function<void(bool active)>;
  DragState(ActiveSink active, std::shared_ptr<framework::WebHost> host);
  ~DragState();
  DragState(const DragState&) = delete;
  DragState& operator=(const DragState&) = delete;

  std::atomic<bool> cancel{false};
  bool ended() const { return ended_.load(); }

  // Sends `native-file-drag-active` with the flag; false first removes the window listener.
  void emit_native_drag_active(bool active);
  // The drag has ended: the first call sends `native-file-drag-active` false.
  void forward_drag_state();
  // The window listener's id, removed with the state's end.
  void set_listener(std::uint64_t id);

 private:
  void remove_listener();

  ActiveSink active_;
  std::shared_ptr<framework::WebHost> host_;
  std::atomic<bool> ended_{false};
  std::mutex listener_mutex_;
  std::uint64_t listener_ = 0;
};

// The running drags by key, under one lock held only to insert, find and remove.
class ActiveDrags {
 public:
  void insert(const std::string& key, std::shared_ptr<DragState> state);
  void remove(const std::string& key);
  // Sets the drag's cancel flag; false when no drag has the key.
  bool cancel(const std::string& key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<DragState>> drags_;
};

std::string drag_key(std::string_view window_label, std::string_view request_id);

// The path checks, on the blocking pool: absolute, readable, files (a folder or a link is
// refused), duplicates dropped, order kept. Errors: "No files to drag", "Drag paths must be
// absolute", "{path}: {system error}", "Not a file: {path}".
Result<std::vector<std::string>> start_drag_blocking(const std::vector<std::string>& paths);

// The interface's preview turned into the PNG of the drag icon: at most 1,048,576 bytes ("Drag
// preview too large") and 256 × 256 pixels ("Invalid drag preview: {the decoder's text}").
Result<std::vector<std::uint8_t>> drag_icon_png(const std::vector<std::uint8_t>& preview);

// One drag as the main thread receives it.
struct DragRequest {
  std::vector<std::string> paths;  // absolute, checked
  std::vector<std::uint8_t> png;   // the drag icon
  std::shared_ptr<DragState> state;
  // Sends a message on the call's channel.
  std::function<void(std::string_view)> send;
  // How the drag ended (`forward_drag_event`): the state's end, then the message on the channel.
  std::function<void(DragResult)> finish;
};

// Answers the call once: success or one message. Dropped unanswered, it answers "channel closed".
class DragAnswer {
 public:
  using Sink = std::function<void(Status)>;
  DragAnswer() = default;  // answers nothing
  explicit DragAnswer(Sink sink);
  ~DragAnswer();
  void operator()(Status outcome);

 private:
  Sink sink_;
};

// Runs one drag on the main thread with the source window. `answer` may be called later (a GTK
// drag ends in its own time); `request.finish` is called exactly once when the result is known,
// except on the early cancel, which only sends "Cancel".
class DragSource {
 public:
  virtual ~DragSource() = default;
  virtual void start(const framework::NativeWindow& window, DragRequest request, DragAnswer answer) = 0;
};

// Everything a drag needs besides its arguments.
struct DragEnv {
  std::shared_ptr<framework::WebHost> host;
  std::shared_ptr<ActiveDrags> drags;
  std::shared_ptr<DragSource> source;
  // Sends `native-file-drag-active` to every window.
  DragState::ActiveSink active;
  // Runs blocking work on the blocking pool.
  std::function<void(std::function<void()>)> spawn_blocking;
};

// The whole of `start_file_drag` after its arguments are read; answers `done` once.
void start_file_drag(DragEnv env, std::string window_label, std::vector<std::string> paths,
                     std::vector<std::uint8_t> preview, std::function<void(std::string_view)> send,
                     DragAnswer::Sink done);

// `cancel_file_drag`: sets the flag of the window's drag with that id, if there is one.
void cancel_file_drag(ActiveDrags& drags, std::string_view window_label, std::string_view request_id);

}  // namespace vyx::drag
