/*
 * Replaces a file in one step: the bytes go to a temporary in the same folder, which is then
 * renamed onto the target, so a reader of that name does not meet a half-written file. Each writer
 * creates a Staged, fills it and calls `finish`, which flushes, closes, renames and flushes the
 * folder, in that order. Leaving before the rename destroys the Staged, which removes the
 * temporary. Failures name the step they belong to, and an optional fault callback can make a step
 * fail.
 */
#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <random>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/move.hpp"

namespace vyx::platform {
namespace fs = std::filesystem;

fs::path temp_sibling(const fs::path& target) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // The same folder keeps both names on one file system, which rename needs. A target "a.xmp"
  // gives ".a.xmp.tmp-" and 16 hexadecimal digits.
  return target.parent_path() /
         fmt::format(".{}.tmp-{:016x}", target.filename().string(), rng());
}

namespace {

std::unexpected<WriteFailure> failure(WriteStep step, std::string message, int error_number = 0) {
  return std::unexpected(WriteFailure{step, std::move(message), error_number});
}
std::unexpected<WriteFailure> failure(WriteStep step, const SysError& e) { return failure(step, e.message, e.code); }

WriteOutcome injected(const AtomicWriteOptions& o, WriteStep s) {
  if (!o.fault) return {};
  if (auto st = o.fault(s); !st) return failure(s, st.error());
  return {};
}

// The temporary file beside the target, removed again unless it was put in place.
class Staged {
 public:
  Staged() = default;
  // The source's path must end up empty, or its destructor would unlink the file the new object
  // now owns.
  Staged(Staged&& o) noexcept : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, {})) {}
  Staged& operator=(Staged&&) = delete;
  ~Staged() {
    fd_.reset();
    // The path is empty when nothing was created or the rename has succeeded.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  static std::expected<Staged, WriteFailure> create(const fs::path& target, const AtomicWriteOptions& options) {
    // A path such as "dir/" has no file name, so no sibling could be named after it.
    if (target.filename().empty())
      return failure(WriteStep::create, "Invalid file path: " + target.string(), EINVAL);
    unsigned mode = 0644;
    if (options.mode) {
      mode = *options.mode;
    } else if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
      // With no explicit mode, the permission bits of an existing target are asked for; the mask
      // drops the file type bits.
      mode = st.st_mode & 07777;
    }
    Staged s;
    // A name chosen by the caller gets one try. Random names get up to 16, and only a name already
    // in use leads to another try.
    const int attempts = options.temp_name ? 1 : 16;
    for (int attempt = 0; attempt < attempts && !s.fd_; ++attempt) {
      fs::path temp = options.temp_name ? options.temp_name(target) : temp_sibling(target);
      // O_EXCL makes the open fail if the name exists, even as a symbolic link, so another file is
      // never written through.
      s.fd_ = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      // The path is stored only after a successful open, so the destructor cannot remove a file
      // that was not created here.
      if (s.fd_) s.path_ = std::move(temp);
      else if (errno != EEXIST) return failure(WriteStep::create, last_sys_error());
    }
    if (!s.fd_) return failure(WriteStep::create, sys_error(EEXIST));
    if (options.mode) ::fchmod(s.fd_.get(), mode);  // the umask must not narrow an explicit mode
    if (auto st = injected(options, WriteStep::create); !st) return std::unexpected(st.error());
    return s;
  }

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Opened again by path, since the callback may have put a new file under that name. Reading
  // access is enough, as nothing more is written.
  void reopen_for_sync() { fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)); }
  void close_early() { fd_.reset(); }

  // Flushes and closes the temporary, then renames it into place and flushes the folder.
  WriteOutcome finish(const fs::path& target, const AtomicWriteOptions& options) {
    // There is no descriptor here if the reopen failed, for example because the callback removed
    // the file.
    if (!fd_) return failure(WriteStep::sync, last_sys_error());
    if (options.accessed || options.modified) {
      // Set after the last write, which would move the modification time again.
      auto spec = [](const std::optional<std::chrono::system_clock::time_point>& t) {
        // If only one of the two times is given, the other is set to the current time.
        if (!t) return timespec{0, UTIME_NOW};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
        // 1.5 seconds after the epoch is 1,500,000,000 ns, which splits into 1 second and
        // 500,000,000 ns.
        return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      };
      const timespec times[2] = {spec(options.accessed), spec(options.modified)};
      if (::futimens(fd_.get(), times) != 0) return failure(WriteStep::sync, last_sys_error());
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on incomplete data.
    if (options.durable)
      if (auto s = sync_fd(fd_.get()); !s) return failure(WriteStep::sync, s.error());
    if (auto st = injected(options, WriteStep::sync); !st) return st;
    // Closing can report a delayed write error, so it happens while the target is still untouched.
    if (auto s = fd_.close(); !s) return failure(WriteStep::write, s.error());
    if (auto st = injected(options, WriteStep::rename); !st) return st;
    // The caller's last chance to stop: an error here leaves the target as it was and the
    // temporary is removed.
    if (options.before_rename)
      if (auto st = options.before_rename(); !st) return failure(WriteStep::rename, st.error());
    // A plain rename replaces an existing target without notice, so this mode goes through a
    // separate call.
    if (options.replace == Replace::never) {
      if (auto moved = rename_no_replace(path_, target); !moved) return failure(WriteStep::rename, moved.error());
    } else if (::rename(path_.c_str(), target.c_str()) != 0) {
      return failure(WriteStep::rename, last_sys_error());
    }
    path_.clear();  // in place: no longer ours to remove
    if (options.durable)
      if (auto synced = sync_parent_dir(target); !synced && options.folder_sync_failure_fails)
        return failure(WriteStep::sync_dir, synced.error());
    if (auto st = injected(options, WriteStep::sync_dir); !st && options.folder_sync_failure_fails) return st;
    return {};
  }

 private:
  UniqueFd fd_;
  fs::path path_;
};

// Keeps only the message; callers that need the step or the error number use the `_steps`
// functions.
Status as_status(WriteOutcome outcome) {
  if (!outcome) return fail(std::move(outcome.error().message));
  return ok();
}

}  // namespace

WriteOutcome atomic_write_with_steps(const fs::path& target, const std::function<Status(int fd)>& fill,
                                     const AtomicWriteOptions& options) {
  auto staged = Staged::create(target, options);
  if (!staged) return std::unexpected(staged.error());
  // The descriptor still belongs to the Staged, so `fill` must not close it.
  if (auto s = fill(staged->fd()); !s) return failure(WriteStep::write, s.error());
  if (auto st = injected(options, WriteStep::write); !st) return st;
  return staged->finish(target, options);
}

WriteOutcome atomic_write_steps(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  auto staged = Staged::create(target, options);
  if (!staged) return std::unexpected(staged.error());
  // Written in two halves so that a fault at the write step strikes with the file really
  // incomplete: 7 bytes are split into 3 and 4. Empty input makes both halves empty and gives an
  // empty file.
  std::string_view first = bytes.substr(0, bytes.size() / 2);
  if (auto s = write_all(staged->fd(), first); !s) return failure(WriteStep::write, s.error());
  if (auto st = injected(options, WriteStep::write); !st) return st;
  if (auto s = write_all(staged->fd(), bytes.substr(first.size())); !s) return failure(WriteStep::write, s.error());
  return staged->finish(target, options);
}

WriteOutcome atomic_write_by_path(const fs::path& target, const std::function<Status(const fs::path& temp)>& fill,
                                  const AtomicWriteOptions& options) {
  auto staged = Staged::create(target, options);
  if (!staged) return std::unexpected(staged.error());
  // Closed so that the callback can open the path in its own way. The file itself stays and keeps
  // the name taken.
  staged->close_early();
  if (auto s = fill(staged->path()); !s) return failure(WriteStep::write, s.error());
  if (auto st = injected(options, WriteStep::write); !st) return st;
  // `finish` needs a descriptor again to set the times and flush what the callback wrote.
  staged->reopen_for_sync();
  return staged->finish(target, options);
}

Status atomic_write_with(const fs::path& target, const std::function<Status(int fd)>& fill,
                         const AtomicWriteOptions& options) {
  return as_status(atomic_write_with_steps(target, fill, options));
}

Status atomic_write(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  return as_status(atomic_write_steps(target, bytes, options));
}

}  // namespace vyx::platform
