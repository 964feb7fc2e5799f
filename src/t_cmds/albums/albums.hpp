// Album and folder work, the library vyx_t_cmds_albums: what the commands call.
//   album_ops.hpp       adding, reordering, editing and removing albums; visible-file counts
//   folder_tree.hpp     the folder pane's tree
//   folder_flags.hpp    a folder's favourite and excluded flags
//   index_recovery.hpp  the record a scan leaves while it works on a file
//   select_folder.hpp   the folder chooser
#pragma once
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/albums/folder_flags.hpp"
#include "t_cmds/albums/folder_tree.hpp"
#include "t_cmds/albums/index_recovery.hpp"
#include "t_cmds/albums/select_folder.hpp"
