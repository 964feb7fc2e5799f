#include "t_utils/io_faults.hpp"

namespace vyx::utils {

namespace {
thread_local const std::function<int(std::string_view)>* current = nullptr;
}

ScopedIoFaults::ScopedIoFaults(std::function<int(std::string_view)> fault)
    : fault_(std::move(fault)), previous_(current) {
  current = &fault_;
}

ScopedIoFaults::~ScopedIoFaults() { current = previous_; }

int injected_io_fault(std::string_view step) { return current && *current ? (*current)(step) : 0; }

}  // namespace vyx::utils
