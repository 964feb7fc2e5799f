// Where the recovery file is and how it is read (see index_recovery.hpp).
#include "t_cmds/albums/index_recovery.hpp"

#include <fstream>
#include <sstream>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"

namespace vyx::albums {

Result<std::filesystem::path> index_recovery_file_path() {
  auto dir = config::libraries_dir();
  if (!dir) return failf("Failed to create AppData directory for index recovery: {}", dir.error());
  auto library = config::load_current_library_id();
  const std::string id = library && !library->empty() ? *library : "default";
  return *dir / fmt::format("index-recovery-{}.json", id);
}

std::optional<IndexRecoveryInfo> read_index_recovery_info() {
  auto path = index_recovery_file_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto info = json::read_text<IndexRecoveryInfo>(text.str());
  if (!info) return std::nullopt;
  return *info;
}

}  // namespace vyx::albums
