// The library record of an album folder the user opens in the folder pane. A reachable folder
// gets its row (made on first use). A folder that is gone is looked for under a new name beside
// it, by the file identity stored with its row, and its rows (its subfolders' too) follow it;
// failing that, its stored row is still shown. The folder is granted to the webview's asset
// access before its row is answered, so its thumbnails and previews can load.
#pragma once
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "framework/asset_scope.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::albums {

// `scope` null: nothing to grant (no webview).
Result<db::AFolder> select_folder(std::int64_t album_id, const std::string& folder_path,
                                  framework::AssetScope* scope);

}  // namespace vyx::albums
