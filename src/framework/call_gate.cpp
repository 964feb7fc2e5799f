/*
 * Wraps handlers so that a call is either run at once or packed into a job in held_, which open()
 * later drains. One mutex guards closed_ and held_, and is never held while a job runs.
 */
#include "framework/call_gate.hpp"

namespace vyx::framework {



void CallGate::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

void CallGate::open() {
  for (;;) {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mu_);
      if (held_.empty()) {
        // The gate opens only once the queue is found empty under the lock. Calls arriving while a
        // batch runs are still held, so they cannot overtake older ones.
        closed_ = false;
        return;
      }
      now.swap(held_);
    }
    // Run without the lock, since a job may itself call through the gate.
    for (auto& job : now) job();
  }
}

bool CallGate::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

bool CallGate::defer(std::function<void()>& job) {
  // Tests again under the lock; when the gate is open, `job` is left unmoved for the caller to
  // run.
  std::lock_guard lock(mu_);
  if (!closed_) return false;
  held_.push_back(std::move(job));
  return true;
}

InvokeHandler CallGate::hold(InvokeHandler inner) {
  auto handler = std::make_shared<InvokeHandler>(std::move(inner));
  return [self = shared_from_this(), handler](Invocation& inv) {
    if (!*handler) return false;
    if (!self->closed()) return (*handler)(inv);
    auto waiting = std::make_shared<Invocation>(std::move(inv));
    std::function<void()> job = [handler, waiting] {
      if (!(*handler)(*waiting) && waiting->reply.pending())
        waiting->reply.error_message(command_not_found_message(waiting->command));
    };
    if (!self->defer(job)) job();
    return true;
  };
}

SchemeHandler CallGate::hold(SchemeHandler inner) {
  auto handler = std::make_shared<SchemeHandler>(std::move(inner));
  return [self = shared_from_this(), handler](const SchemeRequest& request, SchemeResponder responder) {
    if (!self->closed()) return (*handler)(request, std::move(responder));
    auto waiting = std::make_shared<SchemeResponder>(std::move(responder));
    std::function<void()> job = [handler, request, waiting] { (*handler)(request, std::move(*waiting)); };
    if (!self->defer(job)) job();
  };
}

}  // namespace vyx::framework
