/*
 * Imports the chosen files unit by unit, collecting one failure per source instead of stopping at
 * the first. Once the library check passes, the sources are split into lone files and pairs, each
 * unit is copied, and the rows written go through one pairing step at the end. The names in
 * `reserved` are carried from unit to unit, so the order of the copies matters.
 */
#include "t_cmds/imports/import_files.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "t_cmds/imports/import_copy.hpp"
#include "t_cmds/imports/import_pairing.hpp"
#include "t_cmds/imports/import_path_set.hpp"
#include "t_cmds/imports/sidecar_lookups.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::imports {
namespace {

// Fails unless `library_id` is still the current library (the caller holds the lock).
Status import_library_check(const std::string& library_id) {
  VYX_TRY(std::string current, config::load_current_library_id());
  if (current != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  return ok();
}

}  // namespace

Result<ImportFailures> import_files_blocking(const ImportFilesRequest& request) {
  const ImportSidecarLookups sidecar_lookups;
  std::shared_lock hold(config::library_lock());
  VYX_TRY_STATUS(import_library_check(request.library_id));

  // Exactly 32 paths still get the full pairing; the 33rd switches to the quick one.
  const bool quick = request.paths.size() > kQuickPairingAbove;
  const std::vector<fileops::ImportEntry> units =
      fileops::pair_import_sources(request.indexing->readers, request.paths, request.group_raw_jpeg_pairs, quick);
  fileops::ReservedStems reserved;
  const bool any_pair = std::any_of(units.begin(), units.end(), [](const auto& u) { return u.companion.has_value(); });
  // Listed before the first copy, so a failed listing ends the import with nothing written. An
  // import of lone files alone skips the listing.
  if (any_pair) {
    VYX_TRY(reserved, fileops::list_import_dir(request.folder_path));
  }

  ImportFailures failures;
  std::vector<std::pair<fileops::ImportEntry, fileops::ImportedPair>> pairs;
  std::vector<db::AFile> rows;
  std::uint64_t handled = 0;
  for (const fileops::ImportEntry& unit : units) {
    if (unit.companion) {
      auto pair = fileops::import_file_pair(*request.indexing, unit.primary, *unit.companion, request.folder_id, request.folder_path, reserved);
      if (pair) {
        // The rows are copied out before the pair is moved into `pairs`, which keeps it for a
        // rollback.
        rows.push_back(pair->primary_row);
        rows.push_back(pair->companion_row);
        pairs.emplace_back(unit, std::move(*pair));
      } else {
        failures.push_back({unit.primary, pair.error()});
        failures.push_back({*unit.companion, pair.error()});
      }
      handled += 2;
    } else {
      auto row = fileops::import_file_with_sidecars(*request.indexing, unit.primary, request.folder_id, request.folder_path);
      if (row) {
        // The listing was made before the copies, so a lone file's new name is added for the pairs
        // that follow. This must come before the row is moved.
        fileops::collect_file_name(reserved, row->name);
        rows.push_back(std::move(*row));
      } else {
        failures.push_back({unit.primary, row.error()});
      }
      handled += 1;
    }
    // Failed inputs count too: a pair followed by a lone file reports 2, then 3.
    if (request.progress) request.progress(handled);
  }

  // Pairing over exactly what was written; when it fails, the pairs go again (the lone files
  // stay imported) and their sources are reported with the pairing's message.
  if (!rows.empty()) {
    if (auto paired = collect_import_path_set(request.indexing->readers, request.folder_id, rows, request.group_raw_jpeg_pairs); !paired) {
      // Only units that were imported are in `pairs`, so the companion is set and a unit that
      // failed to copy is not reported again.
      for (const auto& [unit, pair] : pairs) {
        fileops::rollback_imported_media(pair);
        failures.push_back({unit.primary, paired.error()});
        failures.push_back({*unit.companion, paired.error()});
      }
    }
  }
  return failures;
}

// With one file there is no failure list: its error is the result itself.
Result<db::AFile> import_file_blocking(const indexing::IndexingServices& indexing, const std::string& path,
                                       std::int64_t folder_id, const std::string& folder_path,
                                       const std::string& library_id) {
  std::shared_lock hold(config::library_lock());
  VYX_TRY_STATUS(import_library_check(library_id));
  return fileops::import_file_with_sidecars(indexing, path, folder_id, folder_path);
}

}  // namespace vyx::imports
