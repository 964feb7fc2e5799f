// Granting the webview the album folders, and the album check after a switch.
#include <mutex>
#include <set>
#include <utility>

#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_utils/album_access_refresh.hpp"

namespace vyx::lifecycle {

namespace {

// Folders already granted, per scope: a scope keeps every grant, so granting the same album
// again on every switch would only make each asset lookup longer.
std::mutex granted_mutex;
std::set<std::pair<const framework::AssetScope*, std::string>>& granted() {
  static auto* set = new std::set<std::pair<const framework::AssetScope*, std::string>>;
  return *set;
}

}  // namespace

Status authorize_album_directory(framework::AssetScope& scope, const std::string& path) {
  std::lock_guard lock(granted_mutex);
  if (granted().contains({&scope, path})) return ok();
  if (auto allowed = scope.allow_directory(path, true); !allowed)
    return failf("Failed to authorize directory '{}': {}", path, allowed.error());
  granted().insert({&scope, path});
  return ok();
}

Status restore_asset_scopes(framework::AssetScope* scope) {
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  if (!scope) return ok();
  for (const db::Album& album : albums) VYX_TRY_STATUS(authorize_album_directory(*scope, album.path));
  return ok();
}

Status check_albums_after_switch_blocking() {
  auto albums = db::load_all_albums();
  if (!albums) return failf("Error while checking albums after switching library: {}", albums.error());
  utils::refresh_album_accessibility(*albums);
  return ok();
}

}  // namespace vyx::lifecycle
