#include "core/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/diag.hpp"

namespace vyx::rt {

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string describe_panic(std::exception_ptr e) {
  return fmt::format("task panicked: {}", exception_text(e));
}

void report_continuation_failure(std::exception_ptr e) {
  diag::err("Task continuation failed: {}", exception_text(e));
}

namespace {

// The pool a blocking thread belongs to, and whether its current job said it is finishing.
thread_local Runtime* pool_of_thread = nullptr;
thread_local bool job_finishing = false;

std::size_t default_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

}  // namespace

struct Runtime::Io {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      boost::asio::make_work_guard(context)};
};

Runtime::Runtime(RuntimeOptions options) : options_(options), io_(std::make_unique<Io>()) {
  std::size_t n = options_.workers ? options_.workers : default_workers();
  if (options_.max_blocking_threads == 0) options_.max_blocking_threads = 1;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      // Task entries catch their own exceptions; this is the last line for stray handlers
      // (socket callbacks posted straight to io()).
      for (;;) {
        try {
          io_->context.run();
          return;
        } catch (...) {
          diag::err("Task on worker failed: {}", exception_text(std::current_exception()));
        }
      }
    });
  }
}

Runtime::~Runtime() {
  {
    std::unique_lock lock(bmutex_);
    bstop_ = true;
    bcv_.notify_all();
    // Pool threads finish what is queued, then leave.
    bgone_cv_.wait(lock, [&] { return blive_ == 0; });
  }
  io_->guard.reset();
  io_->context.stop();
  for (auto& t : workers_) t.join();
}

boost::asio::io_context& Runtime::io() { return io_->context; }

void Runtime::spawn(std::string name, Job task) {
  boost::asio::post(io_->context, [name = std::move(name), task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      diag::err("Task {} failed: {}", name, exception_text(std::current_exception()));
    }
  });
}

void Runtime::spawn_blocking_detached(std::string name, Job job) {
  submit_blocking([name = std::move(name), job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      diag::err("Task {} failed: {}", name, exception_text(std::current_exception()));
    }
  });
}

void blocking_job_finishing() {
  if (pool_of_thread && !job_finishing) pool_of_thread->mark_finishing();
}

void Runtime::mark_finishing() {
  std::lock_guard lock(bmutex_);
  ++bfinishing_;
  job_finishing = true;
}

void Runtime::submit_blocking(Job job) {
  std::lock_guard lock(bmutex_);
  bqueue_.push_back(std::move(job));
  // A finishing thread looks at the queue before it waits, so it takes the job like an idle one.
  if (bidle_ + bfinishing_ >= bqueue_.size() || blive_ >= options_.max_blocking_threads) {
    bcv_.notify_one();
    return;
  }
  ++blive_;
  std::thread([this] { blocking_loop(); }).detach();
}

void Runtime::blocking_loop() {
  pool_of_thread = this;
  std::unique_lock lock(bmutex_);
  for (;;) {
    if (bqueue_.empty()) {
      if (bstop_) break;
      ++bidle_;
      bool woke = bcv_.wait_for(lock, options_.blocking_keep_alive,
                                [&] { return !bqueue_.empty() || bstop_; });
      --bidle_;
      if (!woke) break;  // idle for the whole keep-alive: leave
      continue;
    }
    Job job = std::move(bqueue_.front());
    bqueue_.pop_front();
    lock.unlock();
    job();  // every job submitted here catches its own exceptions
    job = nullptr;
    lock.lock();
    if (job_finishing) {
      job_finishing = false;
      --bfinishing_;
    }
  }
  --blive_;
  bgone_cv_.notify_all();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(bmutex_);
  return blive_;
}

void Runtime::set_main_poster(MainPoster poster) {
  std::deque<std::function<void()>> pending;
  MainPoster p;
  {
    std::lock_guard lock(main_mutex_);
    poster_ = std::move(poster);
    if (!poster_) return;
    pending.swap(main_pending_);
    p = poster_;
  }
  for (auto& fn : pending) p(std::move(fn));
}

void Runtime::post_main(std::function<void()> fn) {
  std::function<void()> guarded = [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      diag::err("Task on main thread failed: {}", exception_text(std::current_exception()));
    }
  };
  MainPoster p;
  {
    std::lock_guard lock(main_mutex_);
    if (!poster_) {
      main_pending_.push_back(std::move(guarded));
      return;
    }
    p = poster_;
  }
  p(std::move(guarded));
}

Runtime& shared() {
  // Never destroyed: at process exit a blocking job may still wait on something that is gone,
  // and joining it would hang the exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace vyx::rt
