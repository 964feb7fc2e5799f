#include "t_utils/copy.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_write.hpp"
#include "platform/file_info.hpp"
#include "platform/move.hpp"
#include "t_utils/io_faults.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::utils {
namespace fs = std::filesystem;

namespace {

Status fault_or_ok(std::string_view step) {
  if (int e = injected_io_fault(step)) return fail(platform::sys_error(e).message);
  return ok();
}

struct timespec copy_timespec(platform::FileTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec out {};
  out.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  out.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (out.tv_nsec < 0) {  // times before 1970
    out.tv_nsec += 1'000'000'000;
    out.tv_sec -= 1;
  }
  return out;
}

}  // namespace

Status copy_file_checked(const fs::path& source, const fs::path& destination) {
  VYX_TRY_STATUS(ensure_not_online_only(source));
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(platform::last_sys_error().message);
  auto st = platform::stat_fd(in.get());
  if (!st) return fail(st.error().message);
  if (st->kind != platform::EntryKind::regular) return fail(platform::sys_error(EISDIR).message);
  const platform::AtomicWriteOptions options{
      .mode = st->mode & 07777,
      .fault = io_fault_hook({{platform::WriteStep::write, "copy"}, {platform::WriteStep::rename, "rename"}}),
      .accessed = st->accessed,
      .modified = st->modified,
      .folder_sync_failure_fails = false,
      .temp_name = {},
      .before_rename = {},
  };
  return platform::atomic_write_with(
      destination,
      [&](int fd) -> Status {
        if (auto n = platform::copy_fd_contents(in.get(), fd); !n) return fail(n.error().message);
        return ok();
      },
      options);
}

Status copy_file_to_new(const fs::path& source, const fs::path& destination, CopyTimes times) {
  VYX_TRY(platform::UniqueFd in, open_local_file(source));
  auto st = platform::stat_fd(in.get());
  if (!st) return fail(st.error().message);
  auto out = platform::create_new_file(destination, st->mode & 07777);
  if (!out) return fail(out.error().message);
  // From here on the destination is ours: remove it on any failure.
  auto remove_new = [&](std::string message) -> Status {
    out->reset();
    ::unlink(destination.c_str());
    return fail(std::move(message));
  };
  if (auto n = platform::copy_fd_contents(in.get(), out->get()); !n) return remove_new(n.error().message);
  if (auto s = fault_or_ok("copy"); !s) return remove_new(s.error());
  if (::fchmod(out->get(), st->mode & 07777) != 0) return remove_new(platform::last_sys_error().message);
  if (times == CopyTimes::source) {
    const struct timespec stamps[2] = {copy_timespec(st->accessed), copy_timespec(st->modified)};
    if (::futimens(out->get(), stamps) != 0) return remove_new(platform::last_sys_error().message);
  }
  if (auto s = out->close(); !s) return remove_new(s.error().message);
  return ok();
}

}  // namespace vyx::utils
