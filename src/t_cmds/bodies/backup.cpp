// Backup and restore of library databases. The commands run on the main thread and hold the
// database storage migration while they read or write whole database files.
#include "t_cmds/backup/backup.hpp"
#include "t_cmds/bodies.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(backup) {
  bodies.on("backup_databases", [](Call&, std::vector<std::string> library_ids, std::string dest_path) {
    return backup::backup_databases(library_ids, dest_path);
  });
  bodies.on("parse_backup_file", [](Call&, std::string path) { return backup::parse_backup_file(path); });
  bodies.on("restore_databases",
            [](Call&, std::string backup_path, std::vector<RestoreSelection> selections) {
              return backup::restore_databases(backup_path, selections);
            });
}

}  // namespace vyx::cmds
