// Loading `app-config.json`. A file that another write is replacing at this very moment, or that
// a crash left short, must not cost the user the registry: the file is read three times 30 ms
// apart, a valid record with a stale tail is kept and rewritten, and only a file that never
// parses is moved aside and replaced by a registry rebuilt from the database files on disk.
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/diag.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_rebuild.hpp"
#include "t_config/config_store.hpp"

namespace vyx::config {

namespace fs = std::filesystem;

namespace {

constexpr int kReadAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{30};

Result<std::string> read_whole_file(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failf("Failed to read config file: {}", platform::last_sys_error().message);
  // Read straight into the string, sized from the file; it may still grow or shrink meanwhile.
  auto info = platform::stat_fd(fd.get());
  std::string text(info ? info->size + 1 : 16384, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    auto n = platform::read_some(fd.get(), text.data() + used, text.size() - used);
    if (!n) return failf("Failed to read config file: {}", n.error().message);
    if (*n == 0) break;
    used += *n;
  }
  text.resize(used);
  return text;
}

Result<AppConfig> checked(Result<AppConfig> config) {
  if (config) VYX_TRY_STATUS(check_library_ids(*config));
  return config;
}

// The whole text as one record (white space may follow it).
Result<AppConfig> parse_whole(std::string_view text) { return checked(json::read_text<AppConfig>(text)); }

// Only the first value of the text, whatever follows it.
Result<AppConfig> parse_first_value(std::string_view text) {
  std::size_t consumed = 0;
  VYX_TRY(json::Node node, json::parse_prefix(text, consumed));
  return checked(json::read_node<AppConfig>(node));
}

// Moves (or else copies) the unreadable file aside; answers the note for the diagnostic line.
std::string back_up_corrupt_file(const fs::path& path, const Clock& clock) {
  auto backup = [&]() -> Result<fs::path> {
    fs::path folder = path.parent_path();
    if (folder.empty()) return fail("Config path has no parent directory");
    std::int64_t secs = clock.now_unix_seconds().count();
    if (secs < 0) return failf("Failed to get timestamp: {}", "time lies before the Unix epoch");
    fs::path target = folder / fmt::format("{}-corrupt-{}.json", path.stem().string(), secs);
    std::error_code ec;
    fs::rename(path, target, ec);
    if (!ec) return target;
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return failf("Failed to backup corrupted config file: {}", platform::sys_error(ec.value()).message);
    return target;
  }();
  if (!backup) return fmt::format(" Backup failed: {}.", backup.error());
  return fmt::format(" Backed up to '{}'.", backup->string());
}

}  // namespace

Result<AppConfig> ConfigStore::load(const ConfigLock& held) {
  VYX_TRY(fs::path path, app_config_path());

  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) {
    AppConfig config = default_app_config(clock_);
    VYX_TRY_STATUS(save(held, config));
    return config;
  }

  std::string parse_message = "Failed to parse config file";
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // Taken before the read: a file replaced meanwhile shows a newer version next time, so a
    // stale record is never kept under the new file's version.
    std::optional<FileVersion> version = version_on_disk(path);
    if (version && parsed_ && parsed_->version == *version) return parsed_->config;
    parsed_.reset();
    VYX_TRY(std::string text, read_whole_file(path));
    auto whole = parse_whole(text);
    if (whole) {
      if (version && version_is_settled(*version)) parsed_ = ParsedFile{std::move(*version), *whole, ++next_serial_};
      return whole;
    }
    if (auto first = parse_first_value(text)) {
      (void)save(held, *first);  // drops the tail; the record is good either way
      return first;
    }
    parse_message = fmt::format("Failed to parse config file: {}", whole.error());
    clock_.sleep_for(kRetryWait);
  }

  std::string backup_note = back_up_corrupt_file(path, clock_);
  auto rebuilt = rebuild_app_config_from_databases(clock_);
  if (rebuilt) {
    diag::err("{}{} Recovered app config from existing library database files.", parse_message, backup_note);
    VYX_TRY_STATUS(save(held, *rebuilt));
    return rebuilt;
  }
  diag::err("{}{} Failed to recover from library DB files: {}. Falling back to default config.", parse_message,
            backup_note, rebuilt.error());
  AppConfig config = default_app_config(clock_);
  VYX_TRY_STATUS(save(held, config));
  return config;
}

}  // namespace vyx::config
