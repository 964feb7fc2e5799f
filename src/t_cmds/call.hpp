// One command call as its body sees it: the invocation (payload, calling webview, reply), the
// application's managed states, and where to run work. Bodies take `Call&` as their first
// parameter:
//
//   call.command()  call.webview()            who is calling, and with which command
//   call.state<T>()                           a managed state through the application handle
//   call.emit("albums-refreshed", payload)    an event to every window (or one `target`)
//   call.emit_record("index_progress", rec)   the same with a record, keys in declared order
//   call.take_reply()                         answer later, from anywhere (return Later{})
//   return call.blocking(fn, "Failed to join library info task: {}");
//                                             run fn on the blocking pool; its outcome answers
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "framework/invoke.hpp"
#include "framework/state.hpp"
#include "framework/web_host.hpp"
#include "t_cmds/answer.hpp"
#include "t_cmds/executor.hpp"

namespace vyx::cmds {

// The reply of a call, taken out of the call so that a later step can answer it. Answers once;
// dropped unanswered, it answers an error itself.
class Responder {
 public:
  Responder() = default;
  explicit Responder(framework::Reply reply) : reply_(std::move(reply)) {}

  template <class R>
  void answer(R&& outcome) {
    cmds::answer(reply_, std::forward<R>(outcome));
  }
  void ok_null() { reply_.ok_null(); }
  void error(std::string message) { reply_.error_message(message); }
  bool pending() const { return reply_.pending(); }
  framework::Reply& reply() { return reply_; }

 private:
  framework::Reply reply_;
};

// Where events go when they do not go to the call's host (tests record them).
using EventSink =
    std::function<void(std::string_view event, const json::Value& payload, std::optional<std::string> target)>;
// The same for events whose payload is JSON text (records in their key order).
using EventTextSink =
    std::function<void(std::string_view event, std::string payload_json, std::optional<std::string> target)>;

class Call {
 public:
  Call(framework::Invocation invocation, framework::StateRegistry& states, Executor& executor,
       EventSink events = {}, EventTextSink text_events = {})
      : inv_(std::move(invocation)),
        states_(&states),
        executor_(&executor),
        events_(std::move(events)),
        text_events_(std::move(text_events)) {}

  Call(Call&&) noexcept = default;
  Call& operator=(Call&&) noexcept = default;

  const std::string& command() const { return inv_.command; }
  const framework::Payload& payload() const { return inv_.payload; }
  const std::string& webview() const { return inv_.webview_label; }
  const std::shared_ptr<framework::WebHost>& host() const { return inv_.host; }
  const framework::ChannelSender& channel_sender() const { return inv_.channel; }
  const framework::ChannelTextSender& channel_text_sender() const { return inv_.channel_text; }
  framework::StateRegistry& states() const { return *states_; }
  Executor& executor() const { return *executor_; }

  // A managed state by type, or null when the application did not register one.
  template <class T>
  std::shared_ptr<T> state() const {
    return states_->try_get<T>();
  }

  // Sends an event to every window, or to the window `target` names. Without a host (some
  // tests) the event goes nowhere.
  void emit(std::string_view event, const json::Value& payload,
            std::optional<std::string> target = std::nullopt) const {
    if (events_) {
      events_(event, payload, std::move(target));
    } else if (inv_.host) {
      inv_.host->emit(event, payload, std::move(target));
    }
  }

  // Where this call's events go, for work that outlives the call (a long job).
  EventSink event_sink() const {
    if (events_) return events_;
    return [host = inv_.host](std::string_view event, const json::Value& payload, std::optional<std::string> target) {
      if (host) host->emit(event, payload, std::move(target));
    };
  }

  // An event whose payload is a record (or any JSON-writable value), sent as its own JSON text.
  template <class R>
  void emit_record(std::string_view event, const R& payload, std::optional<std::string> target = std::nullopt) const {
    emit_text(event, json::dump(payload), std::move(target));
  }
  void emit_text(std::string_view event, std::string payload_json,
                 std::optional<std::string> target = std::nullopt) const {
    if (text_events_) {
      text_events_(event, std::move(payload_json), std::move(target));
    } else if (events_) {
      events_(event, json::parse_value(payload_json), std::move(target));
    } else if (inv_.host) {
      inv_.host->emit_text(event, std::move(payload_json), std::move(target));
    }
  }

  // The same for work that outlives the call, with record payloads as their own JSON text.
  EventTextSink event_text_sink() const {
    if (text_events_) return text_events_;
    if (events_)
      return [events = events_](std::string_view event, std::string payload_json, std::optional<std::string> target) {
        events(event, json::parse_value(payload_json), std::move(target));
      };
    return [host = inv_.host](std::string_view event, std::string payload_json, std::optional<std::string> target) {
      if (host) host->emit_text(event, std::move(payload_json), std::move(target));
    };
  }

  // The pending reply; answered by the dispatcher after the body returns unless taken.
  framework::Reply& reply() { return inv_.reply; }
  Responder take_reply() { return Responder(std::move(inv_.reply)); }

  // Runs `work` on the blocking pool and answers the call with its outcome (any outcome a body
  // may return). When the work throws, the call answers `join_text` filled with the failure's
  // text ("{}" alone answers the bare text).
  template <class F>
  Later blocking(F work, std::string join_text = "{}") {
    executor_->spawn_blocking(
        inv_.command, [work = std::move(work), responder = take_reply(),
                       join_text = std::move(join_text)]() mutable {
          try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
              work();
              rt::blocking_job_finishing();
              responder.ok_null();
            } else {
              auto outcome = work();
              // Only the answer is left: the caller's next request may take this thread.
              rt::blocking_job_finishing();
              responder.answer(std::move(outcome));
            }
          } catch (...) {
            responder.error(fmt::format(fmt::runtime(join_text),
                                        describe_exception(std::current_exception())));
          }
        });
    return Later{};
  }

 private:
  framework::Invocation inv_;
  framework::StateRegistry* states_;
  Executor* executor_;
  EventSink events_;
  EventTextSink text_events_;
};

}  // namespace vyx::cmds
