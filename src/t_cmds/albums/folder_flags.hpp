// The two flags a folder of an album carries: favourite, and excluded from search (which
// reaches the folder's whole subtree in its album).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::albums {

// Favourite folders by name, each with its effective search exclusion and the number of files
// directly in it (Live Photo companion videos not counted).
Result<std::vector<db::AFolder>> favorite_folders();
// "Query returned no rows" for an unknown path.
Result<bool> folder_favorite(const std::string& path);
// The folder's own flag; false for an unknown path.
Result<bool> folder_search_excluded(const std::string& path);
// Registers the folder when it has no row yet, then sets its flag.
Result<std::int64_t> set_folder_search_excluded(std::int64_t album_id, const std::string& path, bool excluded);

}  // namespace vyx::albums
