// The user's folders, after the XDG base-directory rules. Tests point HOME and XDG_* at a
// temporary folder (testkit::TempHome); nothing here creates a folder.
#pragma once
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace vyx::platform {

// The application identifier joined to the data folder.
inline constexpr std::string_view kAppIdentifier = "com.vorenta.vyx";

// $HOME when it is an absolute path, else the password database's home of the user.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when set to an absolute path (relative values are ignored, as the XDG rules
// say), else ~/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CACHE_HOME, else ~/.cache.
Result<std::filesystem::path> cache_home();
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> config_home();
// The application's data folder: data_home()/"com.vorenta.vyx". It is also the local cache
// folder and the default thumbnail root.
Result<std::filesystem::path> app_data_dir();

}  // namespace vyx::platform
