// Importing files, the library vyx_t_cmds_imports: what the commands call.
//   import_files.hpp  chosen files (or one file) copied into one library folder, companions kept
//   organize_run.hpp  an outside folder tree imported into folders named by capture date
// Built on fileops/ (copies, names, sidecar plans) and indexing/ (the new files' rows).
#pragma once
#include "t_cmds/imports/import_files.hpp"
#include "t_cmds/imports/organize_run.hpp"
