// The JSON codecs of the records of folder_sync_result_json.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/indexing/folder_sync_result_json.hpp"

template struct vyx::json::Codec<vyx::indexing::FolderPathMigration>;
