// Import and organize: the media files of an outside folder tree copied into an album, into
// folders named after each file's capture date or in the source's own structure, and recorded
// in the library. The source is never changed; files already present with the same bytes and
// sidecars are skipped; a run can be resumed with the paths an earlier one finished, and
// stopped at any time. Progress goes out as "import-organize-progress", the end as
// "import-organize-finished".
//
// The run is bound to the library it started in: before each unit, and around each database
// step, it checks that this library is still current, and ends with "Library changed" when it
// is not, so that no row is ever written into another library.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/imports/organize_records.hpp"
#include "t_cmds/states/import_cancellation.hpp"

namespace vyx::imports {

struct ImportOrganizeRequest {
  std::int64_t album_id = 0;
  std::string source_path, destination_path, layout;
  std::vector<std::string> completed_paths;
  bool group_raw_jpeg_pairs = false;
};

struct ImportOrganizeEnv {
  std::function<void(const ImportOrganizeProgress&)> emit_progress;
  std::shared_ptr<cmds::ImportCancellation> cancellation;
  const Clock* clock = &system_clock();  // paces the preparing events
  // What reads, records and pairs the imported files.
  indexing::SharedIndexingServices indexing = std::make_shared<const indexing::IndexingServices>();
};

// Preparing events during the walk come at most this often.
inline constexpr std::chrono::milliseconds kPreparingEventInterval{100};

bool is_import_cancelled(cmds::ImportCancellation& state);
bool filter_import_path(const std::set<std::string>& completed, const std::string& path);

Result<ImportOrganizeResult> run_import_organize(const ImportOrganizeRequest& request, std::set<std::string> completed,
                                                 const ImportOrganizeEnv& env);

// The job: the run, then the running flag cleared, then the finishing event.
void import_organize_blocking(const ImportOrganizeRequest& request, const ImportOrganizeEnv& env,
                              const std::function<void(const ImportOrganizeFinished&)>& emit_finished);

}  // namespace vyx::imports
