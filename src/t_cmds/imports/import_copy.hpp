// The copying half every import shares: one import entry copied into a library folder under a
// name that is free for the file and all its sidecars, its sidecars copied along, and its row
// written. Imports copy, never move, and never replace anything: a name that is taken (by a
// file or by a sidecar the copy would claim) moves the search to the next "{stem}({n}).{ext}".
// A failed entry leaves nothing behind: copies removed, sidecar copies undone, rows deleted.
#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// The ASCII-lower-cased stems a pair must not take in the destination folder of one batch.
using ReservedStems = std::set<std::string>;

// A primary and its companion copied in together.
struct ImportedPair {
  fs::path primary_target, companion_target;
  db::AFile primary_row, companion_row;
  std::vector<fs::path> sidecars;  // the sidecar copies made for the two files
};

// A lone file under the first free name with its XMP sidecars; its new row.
Result<db::AFile> import_file_with_sidecars(const indexing::IndexingServices& indexing, const fs::path& source,
                                            std::int64_t folder_id, const fs::path& folder_path);

// A primary and its companion under one shared stem that is free for both and not reserved;
// the stem joins `reserved`. A run that imports many pairs passes its folder index cache, so
// that each folder is listed once for the whole run.
Result<ImportedPair> import_file_pair(const indexing::IndexingServices& indexing, const fs::path& primary,
                                      const fs::path& companion, std::int64_t folder_id, const fs::path& folder_path, ReservedStems& reserved,
                                      DirIndexCache* shared_cache = nullptr);

// The row of a file just copied into the folder; the copy is removed when it cannot be recorded.
Result<db::AFile> register_imported_file(const indexing::IndexingServices& indexing, const fs::path& path,
                                         std::int64_t folder_id);

// The stems of the folder's entries, ASCII-lower-cased; the system's text when it cannot be listed.
Result<ReservedStems> list_import_dir(const fs::path& folder);
// Adds the path's stem, ASCII-lower-cased.
void collect_file_name(ReservedStems& reserved, const fs::path& path);

// Removes the pair's rows, its two copies and its sidecar copies; failures go to standard error.
void rollback_imported_media(const ImportedPair& pair);

// Copies the given sidecars of `source_media` beside its imported copy `dest_media`, each under
// the name that follows the copy's name; a sidecar that follows neither the source's stem nor
// its name is left out. The created paths; a failure removes the ones created before it.
Result<std::vector<fs::path>> import_organize_sidecars(const fs::path& source_media, const fs::path& dest_media,
                                                       const std::vector<fs::path>& sidecars);

}  // namespace vyx::fileops
