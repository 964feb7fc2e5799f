// The pairing step after an import: the Live Photos among exactly the rows the import wrote,
// then the RAW+JPEG pairs of the folder under the grouping setting (`group_raw_jpeg_pairs` is
// the default while the library has none stored).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::imports {

Status collect_import_path_set(const indexing::FileReaders& readers, std::int64_t folder_id,
                               const std::vector<db::AFile>& rows, bool group_raw_jpeg_pairs);
// The same for the rows of these names.
Status collect_import_path_set(const indexing::FileReaders& readers, std::int64_t folder_id,
                               const std::set<std::string>& names, bool group_raw_jpeg_pairs);

}  // namespace vyx::imports
