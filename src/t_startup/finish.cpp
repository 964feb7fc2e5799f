#include "t_startup/finish.hpp"

#include <mutex>


namespace vyx::startup {

namespace {
std::mutex g_mutex;
DeferredStartup g_work;
}  // namespace

void set_deferred_startup(DeferredStartup work) {
  std::lock_guard lock(g_mutex);
  g_work = std::move(work);
}

bool finish_startup(StartupState& state, std::int64_t model) {
  log_startup_stage(state, "first-content-ready");
  if (state.startup_finished.exchange(true)) return false;
  DeferredStartup work;
  {
    std::lock_guard lock(g_mutex);
    work = g_work;
  }
  if (work) work(model);
  return true;
}

}  // namespace vyx::startup
