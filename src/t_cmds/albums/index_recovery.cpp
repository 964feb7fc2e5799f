// Where the recovery file is and how it is read (see index_recovery.hpp).
#include "t_cmds/albums/index_recovery.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"

namespace vyx::albums {

namespace {

// Id "abc" gives "index-recovery-abc.json"; an empty id gives "index-recovery-default.json".
std::string file_name_for(const std::string& library_id) {
  return fmt::format("index-recovery-{}.json", library_id.empty() ? "default" : library_id);
}

// A failed load and an empty id both fall back to "default", so the path functions get a name
// either way.
std::string current_library_or_default() {
  auto library = config::load_current_library_id();
  return library && !library->empty() ? *library : "default";
}

// A file that is absent, unreadable or not a valid record gives the same empty answer, so callers
// cannot tell these apart.
std::optional<IndexRecoveryInfo> read_record(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto info = json::read_text<IndexRecoveryInfo>(text.str());
  if (!info) return std::nullopt;
  return *info;
}

}  // namespace

Result<std::filesystem::path> index_recovery_file_path_for(const std::string& library_id) {
  auto dir = config::app_data_dir();
  if (!dir) return failf("Failed to create AppData directory for index recovery: {}", dir.error());
  std::error_code ec;
  // An existing directory is no error here. Reading and clearing also come through this function,
  // so they too can create the directory.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return failf("Failed to create AppData directory for index recovery: {}", ec.message());
  return *dir / file_name_for(library_id);
}

Result<std::filesystem::path> index_recovery_file_path() {
  return index_recovery_file_path_for(current_library_or_default());
}

// Same file name, but inside the libraries folder, which is not created here.
std::optional<std::filesystem::path> legacy_index_recovery_file_path() {
  auto dir = config::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / config::kLibrariesFolderName / file_name_for(current_library_or_default());
}

// The legacy file is also tried when the newer one exists but does not parse.
std::optional<IndexRecoveryInfo> read_index_recovery_info() {
  if (auto path = index_recovery_file_path())
    if (auto info = read_record(*path)) return info;
  if (auto legacy = legacy_index_recovery_file_path()) return read_record(*legacy);
  return std::nullopt;
}

// Both files go, otherwise the next read would fall back to a leftover legacy record. The library
// is looked up at call time, so after a switch this clears the new library's files.
void clear_index_recovery_files() {
  std::error_code ignored;
  if (auto path = index_recovery_file_path()) std::filesystem::remove(*path, ignored);
  if (auto legacy = legacy_index_recovery_file_path()) std::filesystem::remove(*legacy, ignored);
}

}  // namespace vyx::albums

// The JSON codecs of the records of index_recovery.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::albums::IndexRecoveryInfo>;
