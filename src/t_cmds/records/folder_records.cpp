/*
 * Instantiates the JSON codec of FolderTrashResult for the whole program.
 */
#include "t_cmds/records/folder_records.hpp"

template struct vyx::json::Codec<vyx::cmds::FolderTrashResult>;
