#include "t_utils/copy.hpp"

#include <cstdio>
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

}  // namespace

Status copy_file_checked(const fs::path& source, const fs::path& destination) {
  VYX_TRY_STATUS(ensure_not_online_only(source));
  fs::path temp = platform::temp_sibling(destination);
  if (auto s = platform::copy_to_new(source, temp); !s) return fail(s.error().message);
  auto drop_temp = [&](std::string message) -> Status {
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (auto s = fault_or_ok("copy"); !s) return drop_temp(s.error());
  if (auto s = fault_or_ok("rename"); !s) return drop_temp(s.error());
  if (::rename(temp.c_str(), destination.c_str()) != 0)
    return drop_temp(platform::last_sys_error().message);
  (void)platform::sync_parent_dir(destination);
  return ok();
}

Status copy_file_to_new(const fs::path& source, const fs::path& destination) {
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
  if (auto s = out->close(); !s) return remove_new(s.error().message);
  return ok();
}

}  // namespace vyx::utils
