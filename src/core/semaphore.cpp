/*
 * Hands out a limited number of permits and queues callers that find none free. The semaphore and
 * every held permit share one mutex-guarded state, so a permit can go back even after the
 * semaphore object is gone. Continuations run with that mutex unlocked, because they may call into
 * the semaphore again.
 */
#include "core/semaphore.hpp"

#include <future>
#include <string>
#include <utility>

#include "core/runtime.hpp"

namespace vyx::rt {

namespace detail {

struct Waiter {
  Runtime* rt = nullptr;  // null: run inline on the releasing thread (a blocking waiter)
  AsyncSemaphore::Continuation k;
};

// While anyone waits, `available` is 0: callers queue only when nothing is free or others already
// wait, and release() raises the count only when the queue is empty.
struct SemaphoreState : std::enable_shared_from_this<SemaphoreState> {
  mutable std::mutex mutex;
  std::size_t available = 0;
  bool closed = false;
  std::deque<Waiter> waiters;
};

}  // namespace detail

namespace {

// Runs a waiter's continuation where it belongs: posted to its runtime, or inline.
void deliver(detail::Waiter w, Result<Permit> p) {
  if (w.rt == nullptr) {
    w.k(std::move(p));
    return;
  }
  w.rt->post_worker("semaphore", [k = std::move(w.k), p = std::move(p)]() mutable { k(std::move(p)); });
}

}  // namespace

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Permit::release() {
  if (!state_) return;
  // Emptying the permit first makes a second release() a no-op; the local pointer keeps the mutex
  // alive until it is unlocked.
  std::shared_ptr<detail::SemaphoreState> s = std::move(state_);
  state_.reset();
  std::unique_lock lock(s->mutex);
  if (!s->waiters.empty()) {
    // Hand the permit straight to the oldest waiter, so a newcomer cannot overtake it.
    detail::Waiter w = std::move(s->waiters.front());
    s->waiters.pop_front();
    lock.unlock();
    // `available` stays untouched: when the only permit passes from A to B it reads 0 throughout,
    // so nobody can slip in between.
    deliver(std::move(w), Permit(s));
    return;
  }
  ++s->available;
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->available = permits;
}

void AsyncSemaphore::acquire(Runtime& rt, Continuation k) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) {
    lock.unlock();
    k(fail(std::string(kSemaphoreClosed)));
    return;
  }
  if (state_->available > 0 && state_->waiters.empty()) {
    --state_->available;
    // `k` may drop its permit at once, and release() locks this same non-recursive mutex, so
    // unlock first.
    lock.unlock();
    k(Permit(state_));
    return;
  }
  state_->waiters.push_back(detail::Waiter{&rt, std::move(k)});
}

Result<Permit> AsyncSemaphore::acquire_blocking() {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) return fail(std::string(kSemaphoreClosed));
  if (state_->available > 0 && state_->waiters.empty()) {
    --state_->available;
    return Permit(state_);
  }
  std::promise<Result<Permit>> got;
  auto fut = got.get_future();
  // Without a runtime, deliver() fulfils the promise directly on the releasing or closing thread,
  // so waking up needs no free worker.
  state_->waiters.push_back(detail::Waiter{
      nullptr, [&got](Result<Permit> p) mutable { got.set_value(std::move(p)); }});
  // Holding the mutex during get() would block the very release() being waited for.
  lock.unlock();
  return fut.get();
}

std::optional<Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->available == 0 || !state_->waiters.empty()) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

void AsyncSemaphore::close() {
  std::deque<detail::Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    // Taking the whole queue under the lock leaves release() no waiter that is also answered here.
    woken.swap(state_->waiters);
  }
  for (auto& w : woken) deliver(std::move(w), fail(std::string(kSemaphoreClosed)));
}

bool AsyncSemaphore::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace vyx::rt
