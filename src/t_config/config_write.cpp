#include "t_config/config_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/fd.hpp"

namespace vyx::config {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> injected(const WriteFault& fault, WriteStep step) {
  return fault ? fault(step) : std::nullopt;
}

// Writes, flushes and closes the temporary file.
Status fill_temp(platform::UniqueFd& file, std::string_view bytes, const WriteFault& fault) {
  if (auto err = injected(fault, WriteStep::WriteTemp)) {
    (void)platform::write_all(file.get(), bytes.substr(0, bytes.size() / 2));
    return failf("Failed to write temp file: {}", *err);
  }
  if (auto st = platform::write_all(file.get(), bytes); !st)
    return failf("Failed to write temp file: {}", st.error().message);
  if (auto err = injected(fault, WriteStep::SyncTemp)) return failf("Failed to sync temp config file: {}", *err);
  if (auto st = platform::sync_fd(file.get()); !st)
    return failf("Failed to sync temp config file: {}", st.error().message);
  if (auto st = file.close(); !st) return failf("Failed to write temp file: {}", st.error().message);
  return ok();
}

}  // namespace

Status write_config_file(const fs::path& path, std::string_view bytes, const WriteFault& fault) {
  fs::path folder = path.parent_path();
  if (folder.empty()) return fail("Config path has no parent directory");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failf("Failed to create parent directory: {}", platform::sys_error(ec.value()).message);

  // The real time, not the injectable clock: the count only has to make the name unique.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  fs::path temp = folder / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), nanos);

  if (auto err = injected(fault, WriteStep::CreateTemp)) return failf("Failed to create temp file: {}", *err);
  platform::UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return failf("Failed to create temp file: {}", platform::last_sys_error().message);

  auto remove_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  if (auto st = fill_temp(file, bytes, fault); !st) {
    remove_temp();
    return st;
  }

  // rename(2) replaces the file atomically: a reader sees the old or the new file, never none.
  std::optional<std::string> replace_error = injected(fault, WriteStep::Replace);
  if (!replace_error && ::rename(temp.c_str(), path.c_str()) != 0) replace_error = platform::last_sys_error().message;
  if (replace_error) {
    remove_temp();
    return failf("Failed to atomically replace config file: {}", *replace_error);
  }
  // Makes the rename itself durable; a failure here changes nothing a reader could see.
  (void)platform::sync_dir(folder.c_str());
  return ok();
}

}  // namespace vyx::config
