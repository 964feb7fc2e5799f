// Recovering the library registry when `app-config.json` is beyond repair: one library per
// "{id}.db" file of the default libraries folder, oldest first. The files are only listed,
// never opened.
#pragma once
#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_config/app_config.hpp"

namespace vyx::config {

// The rebuilt configuration ("default" current when present, else the oldest library), or
// "No library database files found" and the folder's own failure texts.
Result<AppConfig> rebuild_app_config_from_databases(const Clock& clock);

}  // namespace vyx::config
