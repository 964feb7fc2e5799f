/*
 * Writes sidecars for the chosen files after checking that the caller's library is still the
 * current one.
 */
#include "metadata/xmp/save_xmp.hpp"

#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::xmp {

Result<SaveBatchResult> save_xmp_blocking(const std::string& library_id, const std::vector<std::int64_t>& file_ids,
                                          const SidecarWriterHooks& hooks) {
  // Taken before the id is read; otherwise the library could change between the check and the
  // write.
  std::shared_lock hold(config::library_lock());
  VYX_TRY(std::string current, config::load_current_library_id());
  if (current != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
  return write_xmp_sidecar(c.connection_mut(), file_ids, hooks);
}

}  // namespace vyx::xmp
