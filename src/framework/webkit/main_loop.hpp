// The GTK main loop as a target for work from other threads: functions posted here run on the
// main thread in the order they were posted (one queue, drained by one idle source).
#pragma once
#include <functional>

namespace vyx::framework::gtk {

// Call once on the main thread before posting (marks it as the main thread).
void init_main_thread();
bool on_main_thread();
void post_main(std::function<void()> fn);
// Runs fn now when on the main thread, else posts it.
void run_on_main(std::function<void()> fn);

}  // namespace vyx::framework::gtk
