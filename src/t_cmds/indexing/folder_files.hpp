// The files of one album folder as the folder view shows them: listed from the disk with every
// new or changed file recorded on the way (or, when asked, read from the library only), filtered
// by the album's rules and the view's kind mask, Live Photo videos and the RAW halves of pairs
// kept behind their partners, and sorted. Never fails: a folder or album that cannot be found,
// a busy album or a library switch in progress give the empty answer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "t_cmds/indexing/indexing_services.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::indexing {

struct FolderFilesRequest {
  std::int64_t file_type = 0;  // 0 or below: every kind; else a mask (1 images, 2 videos, 4 RAW)
  std::int64_t sort_type = 0;  // 1 created, 2 modified, 3 name, 4 size, 5 dimensions, 6 duration, 9 id, else taken
  std::int64_t sort_order = 0; // 1 descending
  std::int64_t folder_id = 0;
  std::string folder_path;
  bool from_db_only = false;
};

struct FolderFiles {
  std::vector<db::AFile> files;
  std::uint32_t added = 0, updated = 0;
};

FolderFiles get_folder_files(const IndexingServices& services, const FolderFilesRequest& request);

// Sorts stably by the view's sort type; a missing value sorts before any value.
void sort_folder_files(std::vector<db::AFile>& files, std::int64_t sort_type, std::int64_t sort_order);

}  // namespace vyx::indexing
