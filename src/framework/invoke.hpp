// One call from the interface to the back end: the command name, its payload, who called, and
// the reply channel that answers it exactly once. The web host builds invocations; the command
// dispatcher consumes them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::framework {

class WebHost;
class StateRegistry;

// The payload is normally one JSON object; a raw-bytes payload carries no keys.
struct Payload {
  std::variant<nlohmann::json, std::vector<std::uint8_t>> value = nlohmann::json::object();

  bool is_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(value); }
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&value); }
};

// Answers the interface's pending call once: a success body (JSON text) or an error value
// (a JSON value, nearly always a string). A reply dropped unanswered answers an error itself,
// so no call is ever left pending.
class Reply {
 public:
  // ok: true with JSON text of the result, or false with JSON text of the error value.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  Reply() = default;
  Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept { *this = std::move(other); }
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      command_ = std::move(other.command_);
      sink_ = std::move(other.sink_);
      other.sink_ = nullptr;
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  // Out of line (invoke.cpp): writing JSON text is nlohmann's serializer, compiled once there.
  void ok(const nlohmann::json& value);
  void ok_text(std::string json_text) { send(true, std::move(json_text)); }
  void ok_null() { send(true, "null"); }
  void error(const nlohmann::json& error_value);
  void error_message(const std::string& message);

  bool pending() const { return static_cast<bool>(sink_); }
  const std::string& command() const { return command_; }

 private:
  void send(bool ok, std::string text) {
    if (!sink_) return;  // already answered: a second answer is ignored
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(text));
  }
  void drop() {
    if (sink_) error_message("Command " + command_ + " ended without an answer");
  }

  std::string command_;
  Sink sink_;
};

// Sends one message on a progress channel of the calling webview; messages of one channel
// arrive in the order sent.
using ChannelSender = std::function<void(std::uint32_t channel_id, const nlohmann::json& message)>;
// The same with the message as JSON text, delivered as written (a record in its key order).
using ChannelTextSender = std::function<void(std::uint32_t channel_id, std::string message_json)>;

struct Invocation {
  std::string command;
  Payload payload;
  std::string webview_label;  // the calling webview (and window: one webview per window)
  std::string origin;         // checked by the host before the handler sees the call
  Reply reply;
  ChannelSender channel;
  ChannelTextSender channel_text;  // may be empty (then `channel` carries the parsed message)
  std::shared_ptr<WebHost> host;  // windows and events; may be null in tests
};

}  // namespace vyx::framework
