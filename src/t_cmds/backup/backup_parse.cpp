// Reading an archive's description, for the interface to offer its libraries.
#include "t_cmds/backup/backup.hpp"
#include "t_cmds/backup/backup_info.hpp"
#include "t_cmds/backup/zip_archive.hpp"
#include "t_utils/text.hpp"

namespace vyx::backup {

// Opens the archive, finds the description by its entry name and converts it; each stage fails
// with its own message.
Result<cmds::BackupMetaData> parse_backup_file(const std::string& path) {
  VYX_TRY(ZipReader zip, ZipReader::open(path));
  const auto index = zip.find(std::string(kInfoEntry));
  if (!index) return fail("Invalid backup file: missing backup-info.json");
  auto text = zip.read_all(*index);
  if (!text) return failf("Failed to read backup-info.json: {}", text.error());
  // Checked before parsing, so bad bytes are reported as a read failure and not as a JSON error.
  if (!utils::is_valid_utf8(*text)) return fail("Failed to read backup-info.json: stream did not contain valid UTF-8");
  return wrap_error(json::read_text<cmds::BackupMetaData>(*text), "Failed to parse backup-info.json: {}");
}

}  // namespace vyx::backup
