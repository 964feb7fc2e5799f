// A test seam for the file helpers that must clean up after a failed write or copy: a test
// installs a function that names an errno for a step ("copy", "write", "sync", "rename"), and
// the helper fails there as if the system had said so. Without a scope nothing is injected.
// The scope is per thread, so parallel work elsewhere is not affected.
#pragma once
#include <functional>
#include <string_view>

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

}  // namespace vyx::utils
