/*
 * Carries a file drag from the interface's request to its single answer. start_file_drag announces
 * the drag, registers it under its key, prepares the icon, checks the paths on the blocking pool
 * and then hands a DragRequest to the source with the native window. The shared DragState holds
 * the cancel flag and sends the closing false event, while copies of one DragAnswer travel along
 * the callbacks. Whichever path ends first settles the outcome, and later attempts to end or
 * answer have no effect.
 */
#include "t_drag/drag_out.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "platform/sys_error.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::drag {

std::string_view drag_result_text(DragResult result) { return result == DragResult::dropped ? kDropped : kCancel; }

DragState::DragState(ActiveSink active, std::shared_ptr<framework::WebHost> host)
    : active_(std::move(active)), host_(std::move(host)) {}

// Covers a state dropped without an explicit end; after an earlier end the exchanged flag makes
// this do nothing.
DragState::~DragState() { forward_drag_state(); }

void DragState::emit_native_drag_active(bool active) {
  if (!active) remove_listener();
  if (active_) active_(active);
}

void DragState::forward_drag_state() {
  // The atomic exchange picks one winner when the window listener, the drag's finish and
  // Running::end arrive from different threads.
  if (!ended_.exchange(true)) emit_native_drag_active(false);
}

void DragState::set_listener(std::uint64_t id) {
  std::lock_guard lock(listener_mutex_);
  listener_ = id;
}

void DragState::remove_listener() {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(listener_mutex_);
    // Taking the id and zeroing it in one locked step means a second call finds 0 and does not
    // unlisten twice. The host is called after the lock is released, so listener_mutex_ is not
    // held during outside code.
    id = std::exchange(listener_, 0);
  }
  if (id && host_) host_->unlisten(id);
}

void ActiveDrags::insert(const std::string& key, std::shared_ptr<DragState> state) {
  std::lock_guard lock(mutex_);
  drags_[key] = std::move(state);
}

void ActiveDrags::remove(const std::string& key) {
  // Declared before the lock guard, so it is destroyed after it. If this is the last reference,
  // ~DragState may call the active sink and the host, which must not happen while mutex_ is held.
  std::shared_ptr<DragState> dropped;  // let go after the lock
  std::lock_guard lock(mutex_);
  if (auto it = drags_.find(key); it != drags_.end()) {
    dropped = std::move(it->second);
    drags_.erase(it);
  }
}

bool ActiveDrags::cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = drags_.find(key);
  if (it == drags_.end()) return false;
  // The entry stays in the map until Running::end removes it, so cancelling again before then
  // still returns true.
  it->second->cancel = true;
  return true;
}

std::size_t ActiveDrags::size() const {
  std::lock_guard lock(mutex_);
  return drags_.size();
}

std::string drag_key(std::string_view window_label, std::string_view request_id) {
  return fmt::format("{}:{}", window_label, request_id);
}

Result<std::vector<std::string>> start_drag_blocking(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("No files to drag");
  std::vector<std::string> accepted;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty() || path.front() != '/') return fail("Drag paths must be absolute");
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a regular file fails the S_ISREG test
    // below.
    if (::lstat(path.c_str(), &st) != 0) return failf("{}: {}", path, platform::last_sys_error().message);
    if (!S_ISREG(st.st_mode)) return failf("Not a file: {}", path);
    // One bad path refuses the whole list, while a repeat is just skipped: /a, /b, /a gives /a,
    // /b. Paths are compared as text.
    if (seen.insert(path).second) accepted.push_back(path);
  }
  return accepted;
}

Result<std::vector<std::uint8_t>> drag_icon_png(const std::vector<std::uint8_t>& preview) {
  if (preview.size() > kMaxPreviewBytes) return fail("Drag preview too large");
  auto decoded = image::decode_image_within(preview, {}, kPreviewMemoryLimit);
  // The side limit is tested on the decoded picture and turned into a decode error, so both cases
  // share the message below. A side of exactly 256 passes.
  if (decoded && (decoded->width() > kMaxPreviewSide || decoded->height() > kMaxPreviewSide))
    decoded = std::unexpected(Error(fmt::format("Image too large: {}x{}", decoded->width(), decoded->height())));
  if (!decoded) return failf("Invalid drag preview: {}", decoded.error().text());
  auto png = image::encode_png(*decoded);
  if (!png) return failf("Invalid drag preview: {}", png.error().text());
  return std::move(*png);
}

namespace {

// The state shared by all copies of one DragAnswer. call_once lets the first outcome through and
// drops later ones; the destructor's own answer therefore reaches the sink only if nobody
// answered.
struct AnswerOnce {
  DragAnswer::Sink sink;
  std::once_flag once;
  void answer(Status outcome) {
    std::call_once(once, [&] {
      // Moving the sink out releases whatever it captured as soon as the answer is given, even if
      // copies of the DragAnswer live on.
      auto s = std::move(sink);
      if (s) s(std::move(outcome));
    });
  }
  ~AnswerOnce() { answer(fail(std::string(kChannelClosed))); }
};

}  // namespace

// The copies share one answer; the last copy dropped unanswered gives "channel closed".
DragAnswer::DragAnswer(Sink sink) {
  auto once = std::make_shared<AnswerOnce>();
  once->sink = std::move(sink);
  sink_ = [once](Status outcome) { once->answer(std::move(outcome)); };
}
DragAnswer::~DragAnswer() = default;
void DragAnswer::operator()(Status outcome) {
  if (sink_) sink_(std::move(outcome));
}

namespace {

// One drag from registration to its answer. Its end removes the entry, ends the state (the
// false event) and only then answers, so that a caller who got the answer sees both done.
struct Running {
  std::shared_ptr<ActiveDrags> drags;
  std::string key;
  std::shared_ptr<DragState> state;
  DragAnswer::Sink done;

  void end(Status outcome) {
    drags->remove(key);
    state->forward_drag_state();
    state.reset();
    done(std::move(outcome));
  }
};

bool window_exists(const framework::WebHost& host, const std::string& label) {
  auto labels = host.window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

void start_file_drag(DragEnv env, std::string label, std::vector<std::string> paths, std::vector<std::uint8_t> preview,
                     std::function<void(std::string_view)> send, DragAnswer::Sink done) {
  // Refused before anything is registered or announced, so `done` is called directly and no active
  // event goes out.
  if (paths.size() > kMaxDragPaths) return done(failf("At most {} files can be dragged out at once", kMaxDragPaths));

  auto state = std::make_shared<DragState>(env.active, env.host);
  state->emit_native_drag_active(true);
  const std::string id = utils::new_uuid_v4();
  auto run = std::make_shared<Running>(Running{env.drags, drag_key(label, id), state, std::move(done)});
  env.drags->insert(run->key, state);
  // From here on each exit goes through `answer`, which runs Running::end. If the pool or the main
  // thread drops its callback unrun, the last copy's destruction still cleans up.
  DragAnswer answer([run](Status outcome) { run->end(std::move(outcome)); });

  // The window's end calls the drag off at once: its state ends (the false event goes out now),
  // and a drag not yet started never starts.
  if (env.host)
    state->set_listener(env.host->listen_destroyed_once(label, [weak = std::weak_ptr<DragState>(state)] {
      if (auto s = weak.lock()) {
        s->cancel = true;
        s->forward_drag_state();
      }
    }));
  // Checked after the listener is in place: a window that closes earlier is missing here, and one
  // that closes later fires the listener.
  if (!env.host || !window_exists(*env.host, label)) return answer(fail(std::string(kWindowClosed)));

  // The id goes out before the slower work, so the interface can already cancel while the icon and
  // the paths are being prepared.
  send(fmt::format("Preparing:{}", id));
  auto png = drag_icon_png(preview);
  if (!png) return answer(fail(png.error()));

  // The false event precedes the result text, so the receiver of "Dropped" or "Cancel" finds the
  // drag already ended.
  auto finish = [state, send](DragResult result) {
    state->forward_drag_state();
    send(drag_result_text(result));
  };
  env.spawn_blocking([env, label, paths = std::move(paths), png = std::move(*png), state, send, finish,
                      answer]() mutable {
    auto accepted = start_drag_blocking(paths);
    if (!accepted) return answer(fail(accepted.error()));
    DragRequest request{std::move(*accepted), std::move(png), state, send, finish};
    // Called off before the main thread got to it (the interface's cancel, or the window's
    // end): "Cancel", and the call succeeds.
    auto called_off = [state, send, answer]() mutable {
      if (!state->cancel) return false;
      send(kCancel);
      answer(ok());
      return true;
    };
    // The first callback runs with the native window, the second when there is none. Both look at
    // the cancel flag first, so a drag called off by its window's end reports "Cancel" and success
    // instead of an error.
    env.host->with_native_window(
        label,
        [source = env.source, request = std::move(request), answer, called_off](const framework::NativeWindow& window) mutable {
          if (called_off()) return;
          if (!source) return answer(fail("no drag source"));
          source->start(window, std::move(request), answer);
        },
        [answer, called_off]() mutable {
          if (!called_off()) answer(fail(std::string(kWindowClosed)));
        });
  });
}

void cancel_file_drag(ActiveDrags& drags, std::string_view window_label, std::string_view request_id) {
  (void)drags.cancel(drag_key(window_label, request_id));
}

}  // namespace vyx::drag
