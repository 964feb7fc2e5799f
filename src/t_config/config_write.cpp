#include "t_config/config_write.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_write.hpp"
#include "platform/sys_error.hpp"

namespace vyx::config {

namespace fs = std::filesystem;

namespace {

// The configuration's own test hook, fed into the one hook of file writes.
std::function<Status(platform::WriteStep)> as_write_fault(const WriteFault& fault) {
  if (!fault) return {};
  return [fault](platform::WriteStep step) -> Status {
    std::optional<WriteStep> ours;
    switch (step) {
      case platform::WriteStep::create: ours = WriteStep::CreateTemp; break;
      case platform::WriteStep::write: ours = WriteStep::WriteTemp; break;
      case platform::WriteStep::sync: ours = WriteStep::SyncTemp; break;
      case platform::WriteStep::rename: ours = WriteStep::Replace; break;
      case platform::WriteStep::sync_dir: break;
    }
    if (ours)
      if (auto err = fault(*ours)) return fail(*err);
    return ok();
  };
}

}  // namespace

Status write_config_file(const fs::path& path, std::string_view bytes, const WriteFault& fault) {
  fs::path folder = path.parent_path();
  if (folder.empty()) return fail("Config path has no parent directory");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failf("Failed to create parent directory: {}", platform::sys_error(ec.value()).message);

  // rename(2) replaces the file atomically: a reader sees the old or the new file, never none.
  // The folder's flush after it only makes the rename durable; its failure changes nothing a
  // reader could see.
  platform::AtomicWriteOptions options;
  options.fault = as_write_fault(fault);
  options.folder_sync_failure_fails = false;
  auto written = platform::atomic_write_steps(path, bytes, options);
  if (written) return ok();
  const std::string& cause = written.error().message;
  switch (written.error().step) {
    case platform::WriteStep::create: return failf("Failed to create temp file: {}", cause);
    case platform::WriteStep::sync: return failf("Failed to sync temp config file: {}", cause);
    case platform::WriteStep::rename: return failf("Failed to atomically replace config file: {}", cause);
    case platform::WriteStep::write:
    case platform::WriteStep::sync_dir: break;
  }
  return failf("Failed to write temp file: {}", cause);
}

}  // namespace vyx::config
