#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fd.hpp"

namespace vyx::platform {
namespace fs = std::filesystem;

fs::path temp_sibling(const fs::path& target) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return target.parent_path() /
         fmt::format(".{}.tmp-{:016x}", target.filename().string(), rng());
}

namespace {

Status step(const AtomicWriteOptions& o, WriteStep s) {
  if (o.fault) return o.fault(s);
  return ok();
}

}  // namespace

Status atomic_write_with(const fs::path& target, const std::function<Status(int fd)>& fill,
                         const AtomicWriteOptions& options) {
  if (target.filename().empty()) return fail("Invalid file path: " + target.string());
  unsigned mode = 0644;
  if (options.mode) {
    mode = *options.mode;
  } else if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  }

  fs::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = temp_sibling(target);
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return fail(last_sys_error().message);
  }
  if (!fd) return fail(sys_error(EEXIST).message);
  if (options.mode) ::fchmod(fd.get(), mode);  // the umask must not narrow an explicit mode

  // From here on, every failure removes the temporary.
  auto abandon = [&](std::string message) -> Status {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (auto s = step(options, WriteStep::create); !s) return abandon(s.error());
  if (auto s = fill(fd.get()); !s) return abandon(s.error());
  if (options.durable)
    if (auto s = sync_fd(fd.get()); !s) return abandon(s.error().message);
  if (auto s = step(options, WriteStep::sync); !s) return abandon(s.error());
  if (auto s = fd.close(); !s) return abandon(s.error().message);
  if (auto s = step(options, WriteStep::rename); !s) return abandon(s.error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(last_sys_error().message);
  if (options.durable)
    if (auto s = sync_parent_dir(target); !s) return fail(s.error().message);
  return step(options, WriteStep::sync_dir);
}

Status atomic_write(const fs::path& target, std::string_view bytes,
                    const AtomicWriteOptions& options) {
  return atomic_write_with(
      target,
      [&](int fd) -> Status {
        std::string_view first = bytes.substr(0, bytes.size() / 2);
        if (auto s = write_all(fd, first); !s) return fail(s.error().message);
        VYX_TRY_STATUS(step(options, WriteStep::write));
        if (auto s = write_all(fd, bytes.substr(first.size())); !s) return fail(s.error().message);
        return ok();
      },
      options);
}

}  // namespace vyx::platform
