/*
 * Reduces the imported rows to their names and runs the two pairing steps on them, Live Photos
 * first.
 */
#include "t_cmds/imports/import_path_set.hpp"

#include <set>
#include <string>

#include "t_cmds/indexing/live_photo_pairing.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::imports {

Status collect_import_path_set(const indexing::FileReaders& readers, std::int64_t folder_id,
                               const std::vector<db::AFile>& rows, bool group_raw_jpeg_pairs) {
  // The set drops repeated names before the other overload does the work.
  std::set<std::string> names;
  for (const db::AFile& row : rows) names.insert(row.name);
  return collect_import_path_set(readers, folder_id, names, group_raw_jpeg_pairs);
}

Status collect_import_path_set(const indexing::FileReaders& readers, std::int64_t folder_id,
                               const std::set<std::string>& names, bool group_raw_jpeg_pairs) {
  // An error here returns at once, so the RAW+JPEG step does not run after a failed Live Photo
  // step.
  VYX_TRY_STATUS(indexing::pair_live_photos(readers, folder_id, {names.begin(), names.end()}, false));
  VYX_TRY_STATUS(utils::sync_raw_jpeg_pairing(folder_id, group_raw_jpeg_pairs));
  return ok();
}

}  // namespace vyx::imports
