/*
 * Receives a file's bytes under a temporary name and gives it its final name only once it is
 * complete. The order is create, any number of appends, then place, which finishes the file itself
 * if that has not been done. Until place succeeds the object owns the temporary file and its
 * destructor deletes it.
 */
#include "t_cmds/paste/incoming_file.hpp"

#include <system_error>

#include "platform/move.hpp"
#include "t_utils/paths.hpp"

namespace vyx::paste {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kHeadBytes = 16;

}  // namespace

Result<IncomingFile> IncomingFile::create(const fs::path& folder) {
  // A relative (or empty) folder would mean the program's working folder.
  if (!folder.is_absolute()) return failf("Not an absolute folder path: '{}'", folder.string());
  // Only a name that is already taken is worth another try; any other error is returned at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path temp = utils::staging_path_for(folder / "incoming", "incoming");
    auto fd = platform::create_new_file(temp);
    if (fd) return IncomingFile(std::move(temp), std::move(*fd));
    if (!fd.error().exists()) return fail(fd.error());
  }
  return fail(platform::sys_error(EEXIST));
}

IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      head_(std::move(other.head_)),
      size_(other.size_),
      placed_(std::exchange(other.placed_, true)) {}

IncomingFile::~IncomingFile() {
  if (placed_) return;
  fd_.reset();
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

Status IncomingFile::append(std::string_view bytes) {
  if (!fd_) return fail("the file is already closed");
  // Collects the first 16 bytes across calls: after a chunk of 10, the next one adds at most 6.
  if (head_.size() < kHeadBytes) head_.append(bytes.substr(0, kHeadBytes - head_.size()));
  if (auto written = platform::write_all(fd_.get(), bytes); !written) return fail(written.error());
  size_ += bytes.size();
  return ok();
}

Status IncomingFile::finish() {
  // A second call does nothing, which lets place call this whether or not the caller already has.
  if (!fd_) return ok();
  if (auto synced = platform::sync_fd(fd_.get()); !synced) return fail(synced.error());
  if (auto closed = fd_.close(); !closed) return fail(closed.error());
  return ok();
}

Result<fs::path> IncomingFile::place(const fs::path& wanted) {
  if (auto done = finish(); !done) return fail(done.error());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // Another program may take the free name before the rename. The rename refuses to replace a
    // file, so the loop then picks a new name.
    fs::path target = utils::unique_destination_path(wanted);
    auto moved = platform::rename_no_replace_no_copy(temp_, target);
    if (moved) {
      placed_ = true;
      (void)platform::sync_parent_dir(target);
      return target;
    }
    if (!moved.error().exists()) return fail(moved.error());
  }
  return fail(platform::sys_error(EEXIST));
}

}  // namespace vyx::paste
