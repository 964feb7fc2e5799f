// The asynchronous runtime: where work runs when it is not on the GTK main thread.
//
//   Runtime rt;                                   // workers = core count, elastic blocking pool
//   rt.spawn("index_album", [] { ... });          // fire-and-forget on a worker
//   auto h = rt.spawn_blocking([] { return load(); });   // file I/O, decoding, long SQL
//   h.then(rt, [](Result<Rows> r) { ... });       // continue on a worker when it is done
//   Result<Rows> r = h.join();                    // or wait (only off the main thread)
//   rt.post_main([] { reply(...); });             // hop back to the GTK main loop
//
// - Workers: one Boost.Asio io_context run by N threads (N = core count). Its executor is
//   available for sockets and timers (`io()`); tasks must not block it for long.
// - Blocking pool: elastic. A job starts a new thread when no thread is idle (up to a cap);
//   idle threads leave after a keep-alive. "Awaiting" a blocking job is a continuation, not a
//   parked worker.
// - Every task entry catches every exception: `spawn` reports it on stderr, `spawn_blocking`
//   turns it into the handle's error ("task panicked: {what}"), so a failure never crosses a
//   thread boundary and never ends the process.
// - The main-thread poster is settable because the GTK loop belongs to the web host; until one
//   is set, posted functions wait in a queue and run, in order, once a poster is installed.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

// Asio stays inside runtime.cpp: this header reaches most command and test files.
namespace boost::asio {
class io_context;
}

namespace vyx::rt {

// what() of an exception, or "unknown exception".
std::string exception_text(std::exception_ptr e);
// The text a join reports for a task that threw: "task panicked: {what}".
std::string describe_panic(std::exception_ptr e);
// Reports a continuation that threw (it has nobody to hand the error to).
void report_continuation_failure(std::exception_ptr e);

using Job = std::move_only_function<void()>;

class Runtime;

namespace detail {

// Shared state between a blocking job and its handle.
template <class T>
struct JoinState {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result<T>> result;
  std::move_only_function<void(Result<T>)> continuation;  // set by then(), runs once
};

template <class F>
using invoke_t = std::invoke_result_t<std::decay_t<F>&>;

}  // namespace detail

// Handle of a blocking job. `join()` waits for the result; `then()` runs a function with the
// result once it is there. The error side of the Result is the join failure (the job threw);
// a job that returns its own Result<U> gives Result<Result<U>>, so callers can tell
// "Failed to join ... task: {}" from the job's own error.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> s) : state_(std::move(s)) {}

  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Blocks until the job ends. Call at most once (the result is moved out). Never call this on
  // the main thread or on a worker when the job may need that worker.
  Result<T> join() {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  // Runs `fn(Result<T>)` on the runtime's workers when the job ends (at once if it already has).
  // Use either join() or then(), not both.
  template <class Fn>
  void then(Runtime& rt, Fn fn);

  // Runs `fn(Result<T>)` on whichever thread finishes the job (or the caller, if it is done).
  template <class Fn>
  void then_inline(Fn fn) {
    std::unique_lock lock(state_->mutex);
    if (state_->result) {
      Result<T> r = std::move(*state_->result);
      lock.unlock();
      fn(std::move(r));
      return;
    }
    state_->continuation = std::move(fn);
  }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

struct RuntimeOptions {
  std::size_t workers = 0;                 // 0: core count (4 when it cannot be read)
  std::size_t max_blocking_threads = 512;  // elastic pool cap; jobs queue beyond it
  std::chrono::milliseconds blocking_keep_alive{10'000};
};

using MainPoster = std::function<void(std::function<void()>)>;

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Finishes queued blocking jobs, then stops and joins the workers. Destroy a runtime only once
  // nothing submits work to it any more (the process-wide one is never destroyed).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t worker_count() const { return workers_.size(); }
  boost::asio::io_context& io();

  // Fire-and-forget task on a worker. An exception is reported as "Task {name} failed: {what}".
  void spawn(std::string name, Job task);

  // Runs `job` on the blocking pool; the handle yields its result or "task panicked: {what}".
  template <class F>
  JoinHandle<detail::invoke_t<F>> spawn_blocking(F job);

  // Fire-and-forget blocking job (its result, if any, is dropped; an exception is reported).
  void spawn_blocking_detached(std::string name, Job job);

  // Main thread. Install the poster (the web host passes g_main_context_invoke; tests run the
  // function inline or on a test thread). Passing an empty poster queues again.
  void set_main_poster(MainPoster poster);
  void post_main(std::function<void()> fn);

  // Number of threads the blocking pool has now (busy or idle); for tests.
  std::size_t blocking_threads() const;

  // Runs a function on a worker (exceptions reported under `name`); used by then().
  void post_worker(std::string name, Job fn) { spawn(std::move(name), std::move(fn)); }

 private:
  void submit_blocking(Job job);
  void blocking_loop();
  void mark_finishing();
  friend void blocking_job_finishing();

  struct Io;  // the io_context and the work guard that keeps its workers running

  RuntimeOptions options_;
  std::unique_ptr<Io> io_;
  std::vector<std::thread> workers_;

  mutable std::mutex bmutex_;
  std::condition_variable bcv_;
  std::condition_variable bgone_cv_;         // signalled when a pool thread leaves
  std::deque<Job> bqueue_;
  std::size_t bidle_ = 0;                    // threads waiting for a job
  std::size_t bfinishing_ = 0;               // threads whose job has only its hand-off left
  std::size_t blive_ = 0;                    // threads alive (they are detached)
  bool bstop_ = false;

  std::mutex main_mutex_;
  MainPoster poster_;
  std::deque<std::function<void()>> main_pending_;
};

// The process-wide runtime, created on first use with the default options.
Runtime& shared();

// Called by a blocking job whose remaining work cannot wait on anything (it only hands its
// result on): its thread counts as free from here, so a job submitted meanwhile (the next
// request of a caller that waited for this one) is handed to this thread instead of starting
// another. Does nothing outside a pool thread, and once per job.
void blocking_job_finishing();

// Calls f() and converts an exception into the join text; the entry of every blocking job.
template <class F>
Result<detail::invoke_t<F>> run_caught(F& f) {
  using T = detail::invoke_t<F>;
  try {
    if constexpr (std::is_void_v<T>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (...) {
    return std::unexpected<Error>(describe_panic(std::current_exception()));
  }
}

template <class F>
JoinHandle<detail::invoke_t<F>> Runtime::spawn_blocking(F job) {
  using T = detail::invoke_t<F>;
  auto state = std::make_shared<detail::JoinState<T>>();
  submit_blocking([state, job = std::move(job)]() mutable {
    Result<T> r = run_caught(job);
    std::unique_lock lock(state->mutex);
    if (state->continuation) {
      // A continuation may be anything (then_inline): the thread stays busy until it ends.
      auto k = std::move(state->continuation);
      state->continuation = nullptr;
      lock.unlock();
      try {
        k(std::move(r));
      } catch (...) {
        // A continuation that throws must not take the pool thread down.
        report_continuation_failure(std::current_exception());
      }
      return;
    }
    state->result = std::move(r);
    lock.unlock();
    blocking_job_finishing();
    state->done_cv.notify_all();
  });
  return JoinHandle<T>(std::move(state));
}

template <class T>
template <class Fn>
void JoinHandle<T>::then(Runtime& rt, Fn fn) {
  then_inline([&rt, fn = std::move(fn)](Result<T> r) mutable {
    blocking_job_finishing();  // what is left is a post to the workers
    rt.post_worker("continuation",
                   [fn = std::move(fn), r = std::move(r)]() mutable { fn(std::move(r)); });
  });
}

}  // namespace vyx::rt
