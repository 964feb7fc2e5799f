/*
 * Holds the default behaviour hosts share: text payloads are parsed and passed to the JSON
 * versions, and one-shot listeners wait for a window to be destroyed. Listeners are kept by id
 * under a mutex until window_gone or unlisten removes them.
 */
#include "framework/web_host.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace vyx::framework {

void WebHost::emit_text(std::string_view event, std::string payload_json, std::optional<std::string> target) {
  emit(event, vyx::json::parse_value(payload_json), std::move(target));
}

void WebHost::channel_send_text(std::string_view webview_label, std::uint32_t channel_id, std::string message_json) {
  channel_send(webview_label, channel_id, vyx::json::parse_value(message_json));
}

// A host without toolkit windows: the page's window, if it is there, has no handles.
void WebHost::with_native_window(std::string_view label, std::function<void(const NativeWindow&)> fn,
                                 std::function<void()> gone) {
  // Either callback runs directly on the calling thread here.
  auto labels = window_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return gone();
  fn(NativeWindow{});
}

std::uint64_t WebHost::listen_destroyed_once(std::string_view label, std::function<void()> fn) {
  std::lock_guard lock(listeners_mutex_);
  std::uint64_t id = next_listener_++;
  listeners_.emplace(id, DestroyListener{std::string(label), std::move(fn)});
  return id;
}

void WebHost::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void WebHost::window_gone(std::string_view label) {
  // Matching listeners are moved out under the lock and called after it is released. The mutex is
  // not recursive, so a callback that calls unlisten or registers a new listener would otherwise
  // deadlock.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->second.label == label) {
        due.push_back(std::move(it->second.fn));
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& fn : due) fn();
}

}  // namespace vyx::framework
