/*
 * Lets a test make a named write step fail on its own thread, through a scope that io_fault_hook
 * consults.
 */
#include "t_utils/io_faults.hpp"

#include <vector>

#include "platform/sys_error.hpp"

namespace vyx::utils {

namespace {
thread_local const std::function<int(std::string_view)>* current = nullptr;
}

ScopedIoFaults::ScopedIoFaults(std::function<int(std::string_view)> fault)
    : fault_(std::move(fault)), previous_(current) {
  current = &fault_;
}

// Scopes nest, so they must end in reverse order on the thread that opened them.
ScopedIoFaults::~ScopedIoFaults() { current = previous_; }

int injected_io_fault(std::string_view step) { return current && *current ? (*current)(step) : 0; }

std::function<Status(platform::WriteStep)> io_fault_hook(
    std::initializer_list<std::pair<platform::WriteStep, std::string_view>> names) {
  // Copied because the list's array ends with the call; the names stay views and must outlive the
  // hook.
  std::vector<std::pair<platform::WriteStep, std::string_view>> table(names);
  return [table = std::move(table)](platform::WriteStep step) -> Status {
    for (const auto& [s, name] : table)
      if (s == step)
        if (int e = injected_io_fault(name)) return fail(platform::sys_error(e));
    return ok();
  };
}

}  // namespace vyx::utils
