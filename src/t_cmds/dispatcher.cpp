/*
 * Turns an invocation into a Call and runs the body registered for its command, on the calling
 * thread or in a worker task according to the command's kind. Both entry points go through
 * Dispatcher::invoke, and run turns an exception thrown by a body into an error reply.
 */
#include "t_cmds/dispatcher.hpp"

#include "t_cmds/unbound.hpp"

namespace vyx::cmds {

namespace {

void run(Call& call, const CommandSpec& spec, const BodyFn* body) {
  try {
    if (body) {
      (*body)(call);
    } else {
      run_unbound(call, spec);
    }
  } catch (...) {
    call.reply().error_message(describe_exception(std::current_exception()));
  }
}

}  // namespace

std::optional<framework::Invocation> Dispatcher::invoke(framework::Invocation invocation) {
  const CommandSpec* spec = find_command(invocation.command);
  if (!spec) return invocation;
  const BodyFn* body = bodies_.find(spec->name);
  Call call(std::move(invocation), states_, executor_, events_, text_events_);
  if (spec->kind == Kind::task) {
    // An answer that is ready at once spares the hops to a worker and back.
    if (const ReadyFn* ready = bodies_.find_ready(spec->name); ready && (*ready)(call)) return std::nullopt;
    // The task owns the call but only points to spec and body, so the command table and the bodies
    // must outlive it.
    executor_.spawn(std::string(spec->name),
                    [call = std::move(call), spec, body]() mutable { run(call, *spec, body); });
  } else {
    run(call, *spec, body);
  }
  return std::nullopt;
}

bool Dispatcher::handle(framework::Invocation& invocation) {
  // Looked up before the move, since afterwards the caller could not get its invocation back
  // untouched.
  if (!find_command(invocation.command)) return false;
  invoke(std::move(invocation));
  return true;
}

std::optional<framework::Invocation> invoke_handler(framework::Invocation invocation,
                                                    framework::StateRegistry& states) {
  Dispatcher dispatcher(states, shared_executor());
  return dispatcher.invoke(std::move(invocation));
}

bool invoke_handler(framework::Invocation& invocation, framework::StateRegistry& states) {
  Dispatcher dispatcher(states, shared_executor());
  return dispatcher.handle(invocation);
}

}  // namespace vyx::cmds
