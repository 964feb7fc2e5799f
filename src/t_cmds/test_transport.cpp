/*
 * Sends commands through a real dispatcher without a window and keeps what comes back. send()
 * builds an invocation whose reply callback appends to a slot shared with the returned Pending,
 * while events and channel messages go to one Recorder. Waiting blocks on the slot's condition
 * variable until a first answer or the timeout. The slot and the recorder each have their own
 * mutex, because in Runtime mode answers and messages can come from worker threads.
 */
#include "t_cmds/test_transport.hpp"

#include <fmt/format.h>

#include "t_cmds/messages.hpp"
#include "t_cmds/states/all_states.hpp"

namespace vyx::cmds {

std::string Answer::error() const {
  if (ok) return {};
  // The error is stored as JSON text, so a string loses its quotes and escapes here; any other
  // JSON value gives an empty string, the same result as for a successful answer.
  auto v = json::parse_value_or_discarded(json);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool Pending::answered() const { return answer_count() > 0; }

std::size_t Pending::answer_count() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->answers.size();
}

std::optional<Answer> Pending::now() const {
  std::lock_guard lock(slot_->mutex);
  if (slot_->answers.empty()) return std::nullopt;
  return slot_->answers.front();
}

namespace {

// The first answer of the slot, moved out or copied, or an error answer when none came in time.
Answer first_answer(Pending::Slot& slot, std::chrono::milliseconds timeout, bool move_out) {
  // The wait releases this mutex while it blocks, which lets the reply callback add its answer.
  // The condition is tested first, so an answer that is already there returns at once.
  std::unique_lock lock(slot.mutex);
  if (!slot.cv.wait_for(lock, timeout, [&] { return !slot.answers.empty(); }))
    return Answer{false, json::dump_value(json::Value("test transport: no answer in time"))};
  // The moved-from entry stays in the vector: answer_count() does not drop, but the text that
  // now() or wait() would read afterwards is unspecified.
  if (move_out) return std::move(slot.answers.front());
  return slot.answers.front();
}

}  // namespace

Answer Pending::wait(std::chrono::milliseconds timeout) const { return first_answer(*slot_, timeout, false); }

Answer Pending::take(std::chrono::milliseconds timeout) { return first_answer(*slot_, timeout, true); }

void Recorder::emit(std::string_view event, const json::Value& payload, std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  // Stores the value and its dumped text, so events from emit() and emit_text() can be examined in
  // either form.
  events_.push_back({std::string(event), payload, std::move(target), json::dump_value(payload)});
}

void Recorder::emit_text(std::string_view event, std::string payload_json, std::optional<std::string> target) {
  // Parsed before the text is moved into the event, and outside the lock; the text itself is kept
  // exactly as it was sent.
  json::Value payload = json::parse_value(payload_json);
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload), std::move(target), std::move(payload_json)});
}

void Recorder::channel_send(std::string_view webview_label, std::uint32_t channel_id, const json::Value& message) {
  std::lock_guard lock(mutex_);
  messages_.push_back({std::string(webview_label), channel_id, message, json::dump_value(message)});
}

void Recorder::channel_send_text(std::string_view webview_label, std::uint32_t channel_id, std::string message_json) {
  json::Value message = json::parse_value(message_json);
  std::lock_guard lock(mutex_);
  messages_.push_back({std::string(webview_label), channel_id, std::move(message), std::move(message_json)});
}

std::vector<EmittedEvent> Recorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ChannelMessage> Recorder::channel_messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

TestTransport::TestTransport(const Bodies& bodies, Mode mode, bool with_states)
    : states_(std::make_unique<framework::StateRegistry>()), recorder_(std::make_shared<Recorder>()) {
  // Without the flag the registry starts empty, and a test registers just the states it wants.
  if (with_states) register_default_states(*states_);
  Executor* executor = &manual_;
  if (mode == Runtime) {
    runtime_ = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.workers = 4});
    runtime_executor_ = std::make_unique<RuntimeExecutor>(*runtime_);
    executor = runtime_executor_.get();
  }
  dispatcher_ = std::make_unique<Dispatcher>(*states_, *executor, bodies);
  // The sinks hold their own reference to the recorder, so it lives as long as the last of them.
  dispatcher_->set_event_sink([recorder = recorder_](std::string_view event, const json::Value& payload,
                                                     std::optional<std::string> target) {
    recorder->emit(event, payload, std::move(target));
  });
  dispatcher_->set_event_text_sink([recorder = recorder_](std::string_view event, std::string payload_json,
                                                          std::optional<std::string> target) {
    recorder->emit_text(event, std::move(payload_json), std::move(target));
  });
}

TestTransport::~TestTransport() {
  // Tasks still running use the states and the host: let the runtime finish them first.
  runtime_.reset();
  // Done in the destructor's body, while the registry and the dispatcher still exist; members are
  // destroyed only after it.
  manual_.drop_all();
}

Pending TestTransport::invoke(std::string command, json::Value payload, std::string webview) {
  return send(std::move(command), framework::Payload{std::move(payload)}, std::move(webview));
}

Pending TestTransport::invoke_bytes(std::string command, std::vector<std::uint8_t> bytes, std::string webview) {
  return send(std::move(command), framework::Payload{std::move(bytes)}, std::move(webview));
}

Answer TestTransport::call(std::string command, json::Value payload) {
  return invoke(std::move(command), std::move(payload)).take();
}

// Id 7 gives the channel prefix directly followed by 7.
std::string TestTransport::channel_arg(std::uint32_t id) { return fmt::format("{}{}", text::channel_prefix, id); }

Pending TestTransport::send(std::string command, framework::Payload payload, std::string webview) {
  // Owned by both the Pending and the reply callback, so a late answer still has a place to go
  // after the test has dropped its Pending.
  auto slot = std::make_shared<Pending::Slot>();
  framework::Invocation inv;
  inv.command = command;
  inv.payload = std::move(payload);
  inv.webview_label = webview;
  inv.origin = "vyx://localhost";
  inv.host = host_;
  inv.reply = framework::Reply(command, [slot](bool ok, std::string text) {
    {
      std::lock_guard lock(slot->mutex);
      // Appended, not overwritten: a second reply that gets this far shows up as an answer_count()
      // of 2, while now(), wait() and take() keep to the first.
      slot->answers.push_back({ok, std::move(text)});
    }
    // Notified after the lock's scope ends, so a woken waiter does not block at once on the same
    // mutex.
    slot->cv.notify_all();
  });
  inv.channel = [recorder = recorder_, webview](std::uint32_t id, const nlohmann::json& message) {
    recorder->channel_send(webview, id, message);
  };
  inv.channel_text = [recorder = recorder_, webview](std::uint32_t id, std::string message_json) {
    recorder->channel_send_text(webview, id, std::move(message_json));
  };
  // An invocation that comes back matched no command; it is answered here with the not-found text,
  // so that the caller need not wait for the timeout.
  if (auto unmatched = dispatcher_->invoke(std::move(inv)))
    unmatched->reply.error_message(text::not_found(unmatched->command));
  return Pending(std::move(slot));
}

}  // namespace vyx::cmds
