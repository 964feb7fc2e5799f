// Small reads of one file's or one folder's rows that the file panel and the folder view ask
// for: the thumbnail count of a folder and the tag flag of a file.
#pragma once
#include <cstdint>

#include "core/error.hpp"

namespace vyx::db {

// Files of the folder with a stored thumbnail row, narrowed by the interface's file-kind
// selector (only 2, 4 and 5 narrow); no visibility rule applies.
Result<std::int64_t> count_folder_thumbnails(std::int64_t file_type, std::int64_t folder_id);
// The file's has_tags flag; "Query returned no rows" when the file has no row.
Result<bool> load_file_has_tags(std::int64_t file_id);

}  // namespace vyx::db
