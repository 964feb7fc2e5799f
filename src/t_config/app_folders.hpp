// Where the program keeps its own files: the application-data folder
// ($XDG_DATA_HOME/<app identifier>, by default ~/.local/share/com.vorenta.vyx), the configuration
// file in it and the default folder of the library databases. The application-data folder is
// also the default thumbnail root. Paths are resolved on every call, so a changed environment
// (a test's private home) takes effect at once.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx::config {

inline constexpr std::string_view kBuiltinAppIdentifier = "com.vorenta.vyx";
inline constexpr std::string_view kConfigFileName = "app-config.json";
inline constexpr std::string_view kLibrariesFolderName = "libraries";

// The identifier stored at start-up from the application manifest, else the built-in one.
std::string app_identifier();
// Stores the manifest's identifier; the first value stored is kept for the whole process.
void store_app_identifier(std::string identifier);

// The application-data folder, not created here; "Failed to get the local AppData directory"
// when the system names no per-user data folder.
Result<std::filesystem::path> app_data_dir();
// "app-config.json" in the application-data folder, which is created first.
Result<std::filesystem::path> app_config_path();
// The "libraries" folder of the application-data folder, created when missing.
Result<std::filesystem::path> libraries_dir();

}  // namespace vyx::config
