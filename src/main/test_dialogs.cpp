/*
 * Plays the user for dialogs: answers queued through a control route are handed out one per
 * dialog, oldest first, and each dialog asked for is logged. The dialog provider and the control
 * handler share one queue object. A dialog takes its answer at the moment it is asked and does not
 * wait for one, so a test must queue answers before it triggers the dialog.
 */
#include "main/test_dialogs.hpp"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "framework/loopback/http.hpp"

namespace vyx::app {
namespace {

using nlohmann::json;

// The plug-in calls come from the loop thread and the control route from the same loop, but the
// queue is guarded anyway: nothing here may assume which thread a dialog is asked on.
class QueuedDialogs final : public framework::DialogProvider {
 public:
  void open(const json& options, framework::Reply reply) override { answer("open", options, std::move(reply)); }
  void save(const json& options, framework::Reply reply) override { answer("save", options, std::move(reply)); }
  void message(std::string_view kind, const json& options, framework::Reply reply) override {
    answer(std::string(kind), options, std::move(reply));
  }

  void push(const json& answers) {
    std::lock_guard lock(mutex_);
    // New answers go behind those still waiting: after [1] and then [2], the next two dialogs get
    // 1 and 2.
    for (const auto& a : answers) queue_.push_back(a);
  }
  json log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void answer(const std::string& kind, const json& options, framework::Reply reply) {
    json next;
    bool have = false;
    {
      // The lock covers only the log and the queue. The reply is sent after its release, so a
      // reply that leads to another dialog does not block on this mutex.
      std::lock_guard lock(mutex_);
      const json& title = options.contains("title") ? options["title"] : json(nullptr);
      log_.push_back({{"kind", kind}, {"title", title.is_string() ? title : json("")}});
      if (!queue_.empty()) {
        next = std::move(queue_.front());
        queue_.pop_front();
        have = true;
      }
    }
    // Nothing queued: the user closed the dialog.
    if (!have) return kind == "open" || kind == "save" ? reply.ok_null() : reply.ok(kind == "message");
    reply.ok(next);
  }

  mutable std::mutex mutex_;
  std::deque<json> queue_;
  json log_ = json::array();
};

framework::SchemeResponse json_response(const json& value) {
  auto text = vyx::json::dump_value(value);
  return framework::SchemeResponse::bytes("application/json", std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

TestDialogs make_test_dialogs() {
  auto dialogs = std::make_shared<QueuedDialogs>();
  framework::ControlHandler control = [dialogs](const framework::loopback::HttpRequest& req) {
    if (req.path == "/__vyx/ctl/dialogs") {
      auto answers = vyx::json::parse_value_or_discarded(req.query_param("answers"));
      // Input that does not parse also ends here, and the queue is left as it was.
      if (!answers.is_array()) return framework::SchemeResponse::text(400, "answers must be a JSON list");
      dialogs->push(answers);
      json done = json::object();
      done["queued"] = answers.size();
      return json_response(done);
    }
    if (req.path == "/__vyx/ctl/dialog-log") return json_response(dialogs->log());
    return framework::SchemeResponse::text(404, "unknown control request");
  };
  // The handler's captured pointer and the returned provider keep the same object alive, whichever
  // is dropped first.
  return {dialogs, std::move(control)};
}

}  // namespace vyx::app
