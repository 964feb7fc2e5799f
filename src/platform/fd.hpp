// An owned file descriptor (RAII) and the small I/O loops every file writer needs.
#pragma once
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/sys_error.hpp"

namespace vyx::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // close() with its error (a failed close can mean lost data on network file systems).
  SysStatus close();

 private:
  int fd_ = -1;
};

// Writes every byte (retrying short writes and EINTR).
SysStatus write_all(int fd, std::string_view bytes);
// Reads up to `size` bytes, retrying EINTR; 0 at end of file.
SysResult<std::size_t> read_some(int fd, char* buf, std::size_t size);
// fsync with EINTR retried.
SysStatus sync_fd(int fd);
// fsync of a folder, so that a rename or create in it survives a power cut.
SysStatus sync_dir(const char* dir);
// sync_dir of the folder that holds `path` ("." for a bare name).
SysStatus sync_parent_dir(const std::filesystem::path& path);

}  // namespace vyx::platform
