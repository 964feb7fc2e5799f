// The GTK main loop in tests that have a display: functions posted to it from other threads, and
// the loop run on the test's thread until a condition holds. Header-only; for test executables
// that link GTK.
#pragma once
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vyx::testkit {

// Runs `fn` on the main loop (what the program's main-thread poster does).
inline void gtk_post(std::function<void()> fn) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> posted(static_cast<std::function<void()>*>(data));
        (*posted)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

// Runs the main loop on this thread until `done` holds (or `limit` passes); false on time-out.
inline bool gtk_pump_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vyx::testkit
