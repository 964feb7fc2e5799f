/*
 * Builds the paths of the program's own folders from the per-user data home and one process-wide
 * identifier. The configuration path and the libraries folder both start from app_data_dir and
 * pass through one helper that creates folders.
 */
#include "t_config/app_folders.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/sys_error.hpp"

namespace vyx::config {

namespace fs = std::filesystem;

namespace {

std::mutex identifier_mutex;
std::optional<std::string> stored_identifier;

Status create_folder(const fs::path& folder, std::string_view failure_text) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists sets no error, so repeated calls succeed. The failure text is a
  // run-time format string with one placeholder for the system's message.
  if (ec) return fail(fmt::format(fmt::runtime(failure_text), platform::sys_error(ec.value()).message));
  return ok();
}

}  // namespace

std::string app_identifier() {
  std::lock_guard lock(identifier_mutex);
  // Answers a copy made under the lock, so callers never hold a reference into the guarded value.
  return stored_identifier ? *stored_identifier : std::string(kBuiltinAppIdentifier);
}

void store_app_identifier(std::string identifier) {
  std::lock_guard lock(identifier_mutex);
  if (!stored_identifier) stored_identifier = std::move(identifier);
}

Result<fs::path> app_data_dir() {
  // The identifier may differ from the built-in one (the manifest's), so it is joined here.
  auto home = platform::data_home();
  if (!home) return fail("Failed to get the local AppData directory");
  return *home / app_identifier();
}

Result<fs::path> app_config_path() {
  VYX_TRY(fs::path dir, app_data_dir());
  VYX_TRY_STATUS(create_folder(dir, "Failed to create AppData directory: {}"));
  return dir / kConfigFileName;
}

Result<fs::path> libraries_dir() {
  VYX_TRY(fs::path dir, app_data_dir());
  fs::path libraries = dir / kLibrariesFolderName;
  // Creates the application-data folder above it too when that is missing.
  VYX_TRY_STATUS(create_folder(libraries, "Failed to create libraries directory: {}"));
  return libraries;
}

}  // namespace vyx::config
