// The statements of the folder synchronisation: the folders whose Live Photo pairing is older
// than the current scanner, and the name-only update of a renamed file whose content is not
// read (a cloud placeholder or a file that is not regular), and the flag writes of a refresh.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vyx::db {

Result<std::set<std::int64_t>> load_stale_pairing_folder_ids();
Status rename_file_row_only(std::int64_t file_id, const std::string& name, const std::optional<std::string>& name_pinyin,
                            UnixMillis scan_time, bool cloud_only);

// One transaction: each folder's has_subfolders flag, by album and path.
Status store_subfolder_flags(std::int64_t album_id, const std::vector<std::pair<std::string, bool>>& flags);
// One transaction: each file's cloud_only state.
Status store_cloud_states(const std::vector<std::pair<std::int64_t, bool>>& states);

}  // namespace vyx::db
