// The JSON codecs of the records of backup_records.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/backup_records.hpp"

template struct vyx::json::Codec<vyx::cmds::BackupMetaData>;
template struct vyx::json::Codec<vyx::cmds::RestoreSelection>;
