// Album scans, the library vyx_t_cmds_indexing: what the commands call.
//   index_job.hpp          one album brought up to date with its folder tree, with progress
//   single_folder_sync.hpp one folder brought up to date on demand (mtime or refresh mode)
//   folder_files.hpp       the files of one folder as the grid lists them
//   upsert.hpp             one file's row written from a fresh record
//   raw_jpeg_pairing.hpp   RAW+JPEG pairs of a folder or album
//   thumbnail_services.hpp thumbnails made for the files a scan found
//   install.hpp            the area wired into the layers below it at start-up
// It depends on albums/ (the index-recovery record) and the database, cache and metadata layers.
#pragma once
#include "t_cmds/indexing/folder_files.hpp"
#include "t_cmds/indexing/index_job.hpp"
#include "t_cmds/indexing/install.hpp"
#include "t_cmds/indexing/raw_jpeg_pairing.hpp"
#include "t_cmds/indexing/single_folder_sync.hpp"
#include "t_cmds/indexing/thumbnail_services.hpp"
#include "t_cmds/indexing/upsert.hpp"
