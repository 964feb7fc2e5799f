/*
 * Wraps raw descriptor calls so that failures come back as a SysError and interrupted reads,
 * writes and syncs are retried. sync_parent_dir picks the folder and passes it to sync_dir, which
 * opens it and runs sync_fd on it.
 */
#include "platform/fd.hpp"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vyx::platform {

SysError sys_error(int code) {
  char buf[256];
  // GNU strerror_r returns the text (maybe not in buf).
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return SysError{code, fmt::format("{} (os error {})", text, code)};
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SysStatus UniqueFd::close() {
  if (fd_ < 0) return {};
  // The number is given up before close() runs, because Linux frees it even when close() reports
  // an error. Closing again could hit a descriptor another thread has just opened, so EINTR also
  // counts as closed.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_sys_error());
  return {};
}

SysStatus write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    // No progress on a non-empty request would loop for ever, so it becomes an I/O error.
    if (n == 0) return sys_fail(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_sys_error());
  }
}

SysStatus sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems (pipes, a few FUSE mounts) cannot sync; nothing more can be done there.
    if (errno == EINVAL || errno == EROFS) return {};
    return std::unexpected(last_sys_error());
  }
  return {};
}

SysStatus sync_dir(const char* dir) {
  UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_sys_error());
  return sync_fd(fd.get());
}

SysStatus sync_parent_dir(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  // For "a.txt" the parent is empty, and open("") would fail with ENOENT.
  return sync_dir(dir.empty() ? "." : dir.c_str());
}

}  // namespace vyx::platform
