// Making another library current.
#include <mutex>
#include <shared_mutex>

#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::lifecycle {

Result<bool> switch_library_blocking(const std::string& id) {
  std::unique_lock lock(config::library_lock());
  VYX_TRY_STATUS(config::make_library_current(id));
  // From here the new library is current, whatever fails next.
  utils::album_access_cache().invalidate_for_library_switch();
  // Pooled connections are dropped before the open, so none made for the previous library is
  // reused. create_db takes no id, which is why the library has to be made current first.
  db::clear_pooled_connections();
  if (auto created = db::create_db(); !created) {
    if (created.error().code == ErrorCode::corrupted) return true;
    return fail(created.error());
  }
  return false;
}

// The steps run in this order and the first failure ends them, so the folder sync starts only
// after the scopes and the album check have succeeded.
Status finish_library_switch(framework::AssetScope* scope) {
  VYX_TRY_STATUS(restore_asset_scopes(scope));
  VYX_TRY_STATUS(check_albums_after_switch_blocking());
  utils::start_folder_mtime_sync();
  return ok();
}

}  // namespace vyx::lifecycle
