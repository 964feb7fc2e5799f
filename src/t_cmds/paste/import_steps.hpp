// The shared routines of every import that the clipboard paste uses: splitting source paths into
// units (a file, or a file with its Live Photo or RAW+JPEG companion), the names a destination
// folder already uses, copying a unit with its XMP sidecars and rows, and pairing the new rows.
// The paste receives them as one record so that its tests can watch and fail each step.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/imports/import_copy.hpp"
#include "t_cmds/imports/import_pairing.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::paste {

using ImportUnit = fileops::ImportEntry;
using ReservedStems = fileops::ReservedStems;

struct ImportSteps {
  // Units in source order; Live Photos by content identifier (no name-only matches).
  std::function<std::vector<ImportUnit>(const std::vector<std::string>& paths, bool group_raw_pairs)> pair_sources;
  std::function<Result<ReservedStems>(const std::string& folder_path)> list_dir;
  // A unit with a companion, copied under one free stem; both rows, primary first.
  std::function<Result<std::vector<db::AFile>>(const ImportUnit& unit, std::int64_t folder_id,
                                               const std::string& folder_path, ReservedStems& reserved)>
      import_pair;
  std::function<Result<db::AFile>(const std::string& source, std::int64_t folder_id, const std::string& folder_path)>
      import_lone;
  std::function<void(ReservedStems& reserved, const std::string& path)> collect_name;
  // Live Photo pairing over exactly these rows, then the folder's RAW+JPEG pairing.
  std::function<Status(std::int64_t folder_id, const std::vector<db::AFile>& rows, bool group_raw_pairs)> pair_rows;
};

// The program's routines (the shared file-import module), recording and pairing with `indexing`.
ImportSteps program_import_steps(indexing::SharedIndexingServices indexing = std::make_shared<const indexing::IndexingServices>());

}  // namespace vyx::paste
