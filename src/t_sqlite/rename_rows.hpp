// The rows a rename plans over, without the rest of the file record: a batch rename reads
// thousands of them, and the full record is some sixty columns over four joins.
#pragma once
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

// The files of `ids` (those found, ids below 1 skipped) with id, folder_id, name, name_pinyin,
// file_path, media_subtype and live_photo_video_id filled; every other field left empty.
Result<std::vector<AFile>> load_rename_rows(const std::vector<std::int64_t>& ids);

}  // namespace vyx::db
