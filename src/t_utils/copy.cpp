/*
 * Copies files in two ways. copy_file_checked streams an open source through atomic_write_with and
 * may replace the destination; copy_file_to_new goes through the copy_new step and undoes the copy
 * when resetting its times fails. Both check the source for online-only content first, and both
 * consult this thread's injected faults, the second only when no steps are passed in.
 */
#include "t_utils/copy.hpp"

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

Status copy_file_checked(const fs::path& source, const fs::path& destination) {
  VYX_TRY_STATUS(ensure_not_online_only(source));
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(platform::last_sys_error());
  // Read from the open descriptor, so mode and times belong to the file whose bytes are copied
  // even if the path is replaced meanwhile.
  auto st = platform::stat_fd(in.get());
  if (!st) return fail(st.error());
  if (st->kind != platform::EntryKind::regular) return fail(platform::sys_error(EISDIR));
  // The mask drops the file type and keeps the permission and special bits: 0100644 becomes 0644.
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
        if (auto n = platform::copy_fd_contents(in.get(), fd); !n) return fail(n.error());
        return ok();
      },
      options);
}

platform::FileSteps io_fault_steps() {
  // This thread's injected faults, by the names the copy helpers have always used.
  return platform::FileSteps(platform::FaultPlan{
      .before = [](platform::FsStep step, const fs::path&) {
        switch (step) {
          case platform::FsStep::write: return injected_io_fault("copy");
          case platform::FsStep::rename: return injected_io_fault("rename");
          case platform::FsStep::remove: return injected_io_fault("remove");
          default: return 0;
        }
      },
      .after = {},
      .before_publish = {}});
}

Status copy_file_to_new(const fs::path& source, const fs::path& destination, CopyTimes times) {
  return copy_file_to_new(io_fault_steps(), source, destination, times);
}

Status copy_file_to_new(const platform::FileSteps& steps, const fs::path& source, const fs::path& destination,
                        CopyTimes times) {
  {
    // Opened only for the check: the descriptor closes with this block, and copy_new below is
    // given the path.
    VYX_TRY(platform::UniqueFd in, open_local_file(source));  // refuses online-only placeholders
  }
  // Through a staging sibling: a copy cut short never carries the destination's name, which a
  // scan would otherwise record as a photo.
  auto copied = steps.copy_new(source, destination);
  if (!copied) return fail(copied.error());
  // A null times argument sets both access and modification time to now.
  if (times == CopyTimes::own && ::utimensat(AT_FDCWD, destination.c_str(), nullptr, 0) != 0) {
    // The message is taken before undo, whose own system calls could overwrite errno.
    std::string cause = platform::last_sys_error().message;
    (void)steps.undo(*copied);
    return fail(std::move(cause));
  }
  return ok();
}

}  // namespace vyx::utils
