// The JSON codecs of the records of backup.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/backup/backup.hpp"

template struct vyx::json::Codec<vyx::backup::BackupResult>;
template struct vyx::json::Codec<vyx::backup::RestoreResult>;
