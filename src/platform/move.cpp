#include "platform/move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_write.hpp"

namespace vyx::platform {
namespace fs = std::filesystem;

namespace {

// Where renameat2 cannot refuse by itself (EINVAL: the file system lacks RENAME_NOREPLACE),
// link() gives the same guarantee for files; folders get a check-then-rename.
int no_replace_fallback(const fs::path& from, const fs::path& to) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
      int e = errno;
      ::unlink(to.c_str());
      return e;
    }
    return 0;
  }
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int plain_rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) return no_replace_fallback(from, to);
  return e;
}

}  // namespace

SysStatus rename_no_replace_no_copy(const fs::path& from, const fs::path& to) {
  if (int e = plain_rename_no_replace(from, to)) return sys_fail(e);
  return {};
}

namespace {

SysStatus move_by_copy(const fs::path& from, const fs::path& to, const MoveOptions& o) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(last_sys_error());
  if (!S_ISREG(st.st_mode)) return sys_fail(EXDEV);
  // Refuse early when the target exists; the no-replace rename below still guards the race.
  if (::lstat(to.c_str(), &st) == 0) return sys_fail(EEXIST);

  fs::path temp = temp_sibling(to);
  if (auto s = copy_to_new(from, temp); !s) return s;
  auto undo = [&](int e) -> SysStatus {
    ::unlink(temp.c_str());
    return sys_fail(e);
  };
  if (o.fault)
    if (int e = o.fault(MoveStep::copied)) return undo(e);
  if (int e = plain_rename_no_replace(temp, to)) return undo(e);
  if (o.fault)
    if (int e = o.fault(MoveStep::renamed)) {
      ::unlink(to.c_str());
      return sys_fail(e);
    }
  (void)sync_parent_dir(to);
  if (::unlink(from.c_str()) != 0) {
    // The source cannot go: take the copy back so the move did not happen at all.
    int e = errno;
    ::unlink(to.c_str());
    return sys_fail(e);
  }
  (void)sync_parent_dir(from);
  return {};
}

}  // namespace

SysStatus rename_no_replace(const fs::path& from, const fs::path& to, const MoveOptions& options) {
  if (!options.force_copy) {
    int e = plain_rename_no_replace(from, to);
    if (e == 0) return {};
    if (e != EXDEV) return sys_fail(e);
  }
  return move_by_copy(from, to, options);
}

SysResult<UniqueFd> create_new_file(const fs::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_sys_error());
  return fd;
}

SysResult<std::uint64_t> copy_fd_contents(int in, int out) {
  std::uint64_t total = 0;
  bool fast = true;
  for (;;) {
    if (fast) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return total;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EPERM) {
        fast = false;  // fall back to plain reads and writes from the current offsets
        continue;
      }
      return std::unexpected(last_sys_error());
    }
    char buf[1 << 16];
    auto n = read_some(in, buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    if (auto w = write_all(out, std::string_view(buf, *n)); !w) return std::unexpected(w.error());
    total += *n;
  }
}

SysStatus copy_to_new(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(last_sys_error());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_sys_error());
  if (!S_ISREG(st.st_mode)) return sys_fail(EISDIR);
  auto out = create_new_file(to, st.st_mode & 07777);
  if (!out) return std::unexpected(out.error());
  auto fail_removing = [&](SysError e) -> SysStatus {
    out->reset();
    ::unlink(to.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto n = copy_fd_contents(in.get(), out->get()); !n) return fail_removing(n.error());
  ::fchmod(out->get(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out->get(), times);
  if (auto s = sync_fd(out->get()); !s) return fail_removing(s.error());
  if (auto s = out->close(); !s) return fail_removing(s.error());
  return {};
}

}  // namespace vyx::platform
