/*
 * Binds the paste's import record to the shared file-import routines. Each member becomes a lambda
 * that forwards to one routine, and those that read, record or pair files also pass on the
 * indexing services. The lambdas keep a shared pointer to these services, so the record can be
 * copied and outlive its creator. The names gathered by list_dir and collect_name are handed to
 * import_pair by the caller; nothing is remembered here between steps.
 */
#include "t_cmds/paste/import_steps.hpp"

#include "t_cmds/imports/import_path_set.hpp"

namespace vyx::paste {

ImportSteps program_import_steps(indexing::SharedIndexingServices indexing) {
  ImportSteps steps;
  // A paste trusts no name match for a Live Photo: the content identifiers decide.
  steps.pair_sources = [indexing](const std::vector<std::string>& paths, bool group_raw_pairs) {
    return fileops::pair_import_sources(indexing->readers, paths, group_raw_pairs, false);
  };
  steps.list_dir = [](const std::string& folder) { return fileops::list_import_dir(folder); };
  steps.import_pair = [indexing](const ImportUnit& unit, std::int64_t folder_id, const std::string& folder,
                         ReservedStems& reserved) -> Result<std::vector<db::AFile>> {
    // The companion is dereferenced unchecked, so a unit without one must go to import_lone
    // instead.
    VYX_TRY(fileops::ImportedPair pair, fileops::import_file_pair(*indexing, unit.primary, *unit.companion, folder_id, folder, reserved));
    return std::vector<db::AFile>{std::move(pair.primary_row), std::move(pair.companion_row)};
  };
  steps.import_lone = [indexing](const std::string& source, std::int64_t folder_id, const std::string& folder) {
    return fileops::import_file_with_sidecars(*indexing, source, folder_id, folder);
  };
  steps.collect_name = [](ReservedStems& reserved, const std::string& name) { fileops::collect_file_name(reserved, name); };
  steps.pair_rows = [indexing](std::int64_t folder_id, const std::vector<db::AFile>& rows, bool group_raw_pairs) {
    return imports::collect_import_path_set(indexing->readers, folder_id, rows, group_raw_pairs);
  };
  return steps;
}

}  // namespace vyx::paste
