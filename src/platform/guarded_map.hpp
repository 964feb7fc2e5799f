// A read-only mapping of a file that survives the file being cut short under it. Another
// program may truncate a mapped file on Linux, and touching a page past the new end raises
// SIGBUS, which would kill the whole program. A process-wide SIGBUS handler answers a fault
// inside a registered mapping by mapping zero pages over the rest of it and marking it
// truncated; the reader then finds the mark (or a changed size or time) and refuses what it
// read. Faults anywhere else go to the handler that was there before.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/file_info.hpp"
#include "platform/sys_error.hpp"

namespace vyx::platform {

class GuardedMapping {
 public:
  GuardedMapping() = default;
  ~GuardedMapping();
  GuardedMapping(GuardedMapping&& o) noexcept;
  GuardedMapping& operator=(GuardedMapping&& o) noexcept;
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;

  // Maps `size` bytes of the open file `fd` read-only (size 0 maps nothing).
  static SysResult<GuardedMapping> map(int fd, std::size_t size);

  std::string_view bytes() const { return {static_cast<const char*>(addr_), size_}; }
  // Whether a read touched a page the file no longer has (the bytes there read as zeros).
  bool truncated() const;

 private:
  void release();
  void* addr_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;
};

// The file's size and modification time now, against what a reader saw when it began.
bool file_changed_since(int fd, const FileStat& before);

}  // namespace vyx::platform
