// A test seam for the file helpers that must clean up after a failed write or copy: a test
// installs a function that names an errno for a step ("copy", "write", "sync", "rename"), and
// the helper fails there as if the system had said so. Without a scope nothing is injected.
// The scope is per thread, so parallel work elsewhere is not affected.
#pragma once
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "platform/atomic_write.hpp"

namespace vyx::utils {

class ScopedIoFaults {
 public:
  explicit ScopedIoFaults(std::function<int(std::string_view step)> fault);
  ~ScopedIoFaults();
  ScopedIoFaults(const ScopedIoFaults&) = delete;
  ScopedIoFaults& operator=(const ScopedIoFaults&) = delete;

 private:
  std::function<int(std::string_view)> fault_;
  const std::function<int(std::string_view)>* previous_;
};

// The errno injected for `step` on this thread, or 0.
int injected_io_fault(std::string_view step);

// The hook of an atomic write that asks this thread's scope at the given steps under the given
// names (e.g. {WriteStep::write, "copy"}); an injected errno fails the step with its OS text.
std::function<Status(platform::WriteStep)> io_fault_hook(
    std::initializer_list<std::pair<platform::WriteStep, std::string_view>> names);

}  // namespace vyx::utils
