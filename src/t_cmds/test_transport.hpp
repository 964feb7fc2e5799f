// Calls commands from C++ tests without a window: builds the invocation the web host would
// build, records the answer, the events and the channel messages, and answers unknown names the
// way the host does ("Command {} not found").
//
//   cmds::TestTransport t;                        // all bodies, fresh managed states
//   auto a = t.call("get_library_state", {{"id", "default"}});
//   EXPECT_FALSE(a.ok); EXPECT_EQ(a.error(), "...");
//   auto p = t.invoke("get_query_files", args);   // answered later by its task
//   auto b = p.wait();
//
// Tasks run on a private runtime, or with `TestTransport::Manual` on a ManualExecutor that runs
// them only when the test calls `manual().run_all()`.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "framework/invoke.hpp"
#include "framework/state.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/dispatcher.hpp"
#include "t_cmds/executor.hpp"

namespace vyx::cmds {

struct Answer {
  bool ok = false;
  std::string json;  // the success body, or the error value, as JSON text

  json::Value value() const { return json::parse_value(json); }
  // The error message (empty for a success or an error object).
  std::string error() const;
};

// The answer of one call, when it comes.
class Pending {
 public:
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> answers;  // more than one would be a dispatcher fault
  };

  explicit Pending(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

  bool answered() const;
  std::size_t answer_count() const;
  std::optional<Answer> now() const;
  // Waits for the answer; a call still unanswered after the timeout gives an error answer
  // saying so.
  Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The same, with the answer's text moved out instead of copied (an answer read once: a page of
  // files is some 300 KB); later reads of this call see it empty.
  Answer take(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::shared_ptr<Slot> slot_;
};

struct EmittedEvent {
  std::string name;
  json::Value payload;
  std::optional<std::string> target;
  std::string text;  // the payload as the host would deliver it
};

struct ChannelMessage {
  std::string webview;
  std::uint32_t channel = 0;
  json::Value message;
  std::string text;  // the message as the host would deliver it
};

// Records what the commands send to the interface.
class Recorder {
 public:
  void emit(std::string_view event, const json::Value& payload, std::optional<std::string> target);
  void emit_text(std::string_view event, std::string payload_json, std::optional<std::string> target);
  void channel_send(std::string_view webview_label, std::uint32_t channel_id, const json::Value& message);
  void channel_send_text(std::string_view webview_label, std::uint32_t channel_id, std::string message_json);

  std::vector<EmittedEvent> events() const;
  std::vector<ChannelMessage> channel_messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::vector<ChannelMessage> messages_;
};

class TestTransport {
 public:
  enum Mode { Runtime, Manual };

  // `with_states` false starts with no managed state registered.
  explicit TestTransport(const Bodies& bodies = Bodies::global(), Mode mode = Runtime, bool with_states = true);
  ~TestTransport();

  // States start as the application registers them; tests may replace or remove them.
  framework::StateRegistry& states() { return *states_; }
  ManualExecutor& manual() { return manual_; }
  Recorder& recorded() { return *recorder_; }

  Pending invoke(std::string command, json::Value payload = json::Value::object(),
                 std::string webview = "main");
  Pending invoke_bytes(std::string command, std::vector<std::uint8_t> bytes, std::string webview = "main");
  Answer call(std::string command, json::Value payload = json::Value::object());

  // A channel argument as the interface sends it.
  static std::string channel_arg(std::uint32_t id);

  // The web host the calls come through (their windows); none by default. Events still go to
  // the recorder.
  void set_host(std::shared_ptr<framework::WebHost> host) { host_ = std::move(host); }

 private:
  Pending send(std::string command, framework::Payload payload, std::string webview);

  std::unique_ptr<framework::StateRegistry> states_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<framework::WebHost> host_;
  ManualExecutor manual_;
  std::unique_ptr<rt::Runtime> runtime_;
  std::unique_ptr<RuntimeExecutor> runtime_executor_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace vyx::cmds
