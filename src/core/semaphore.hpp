// An asynchronous counting semaphore for the runtime: bounds how many jobs of one kind run at
// once without parking a worker while a job waits for its turn.
//
//   AsyncSemaphore sem(4);
//   sem.acquire(rt, [](Result<Permit> p) {            // runs when a permit is free
//     if (!p) return reply_error(p.error());           // "semaphore closed"
//     rt.spawn_blocking([p = std::move(*p)] { work(); });   // released when the job ends
//   });
//
// - Waiters are served first come, first served. A continuation runs inline when a permit is
//   free at once, otherwise it is posted to the runtime's workers by whoever releases one.
// - `Permit` is move-only RAII: destroying it (also by unwinding) gives the permit back.
// - `close()` fails every waiting and every later acquire with "semaphore closed"; permits
//   already held stay valid.
// - A lock is a semaphore of one permit.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace vyx::rt {

class Runtime;

inline constexpr std::string_view kSemaphoreClosed = "semaphore closed";

namespace detail {
struct SemaphoreState;
}

class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  bool held() const { return state_ != nullptr; }
  // Gives the permit back early; the permit is then empty.
  void release();

 private:
  friend class AsyncSemaphore;
  explicit Permit(std::shared_ptr<detail::SemaphoreState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

class AsyncSemaphore {
 public:
  using Continuation = std::move_only_function<void(Result<Permit>)>;

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Hands a permit to `k` once one is free (see the file comment for where `k` runs).
  void acquire(Runtime& rt, Continuation k);
  // For code already on the blocking pool: waits on this thread. Never call it on a worker.
  Result<Permit> acquire_blocking();
  // A permit now, or nullopt (also when closed).
  std::optional<Permit> try_acquire();

  void close();
  bool closed() const;
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace vyx::rt
