/*
 * Carries functions from other threads to the thread that called init_main_thread. One mutex
 * guards both the queue and the flag for a pending idle source, so a burst of posts shares one
 * source, which runs tasks until the queue is empty. A task that throws is logged and the next one
 * still runs.
 */
#include "framework/webkit/main_loop.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

#include "core/diag.hpp"

namespace vyx::framework::gtk {

namespace {
std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_scheduled = false;
std::thread::id g_main_id;

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> fn;
    {
      // Held only to take one task, never while it runs, so a task may itself call post_main
      // without deadlocking.
      std::lock_guard lock(g_mutex);
      if (g_queue.empty()) {
        // Cleared under the lock that found the queue empty: a concurrent post is either seen here
        // or schedules a new source.
        g_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      diag::err("Main-thread task failed: {}", e.what());
    } catch (...) {
      diag::err("Main-thread task failed: unknown exception");
    }
  }
}
}  // namespace

void init_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_main(std::function<void()> fn) {
  std::lock_guard lock(g_mutex);
  g_queue.push_back(std::move(fn));
  if (!g_scheduled) {
    g_scheduled = true;
    // An idle source, not g_main_context_invoke: on the main thread that would run the queue
    // at once, inside the caller.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) fn();
  else post_main(std::move(fn));
}

}  // namespace vyx::framework::gtk
