// The invoke handler: finds a call's command by its exact name, then runs it by its kind:
// - at once: reads the arguments, runs the body and answers, all before returning;
// - job: the same on the calling thread (the body starts its job and answers at once);
// - task: moves the whole call into a task on the worker pool, which reads, runs and answers;
//   a command with a ready answer (Bodies::on_ready) first tries it on the calling thread, and
//   a call it answers goes nowhere else.
// Every matched call is answered exactly once: a body that throws answers the failure's text,
// and a body that neither answers nor keeps its reply answers "Command {} ended without an answer".
#pragma once
#include <optional>

#include "framework/invoke.hpp"
#include "framework/state.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/executor.hpp"

namespace vyx::cmds {

class Dispatcher {
 public:
  // `states` and `executor` must outlive every call handed to this dispatcher, tasks included.
  Dispatcher(framework::StateRegistry& states, Executor& executor, const Bodies& bodies = Bodies::global())
      : states_(states), executor_(executor), bodies_(bodies) {}

  // Handles one call. Answers nullopt when a command of that name exists (it answers, now or
  // later, through the call's reply). When none does, the call comes back untouched and
  // unanswered: the host answers it "Command {} not found" (text::not_found).
  std::optional<framework::Invocation> invoke(framework::Invocation invocation);

  // The same for hosts that keep the call: true when a command took it (moved from `invocation`);
  // false leaves it untouched, its reply still pending, for the host to answer.
  bool handle(framework::Invocation& invocation);

  // Sends the events of bodies here instead of to the calling host.
  void set_event_sink(EventSink sink) { events_ = std::move(sink); }
  void set_event_text_sink(EventTextSink sink) { text_events_ = std::move(sink); }

 private:
  framework::StateRegistry& states_;
  Executor& executor_;
  const Bodies& bodies_;
  EventSink events_;
  EventTextSink text_events_;
};

// The program's handler: the registered bodies, the given states, the shared runtime.
std::optional<framework::Invocation> invoke_handler(framework::Invocation invocation,
                                                    framework::StateRegistry& states);
bool invoke_handler(framework::Invocation& invocation, framework::StateRegistry& states);

}  // namespace vyx::cmds
