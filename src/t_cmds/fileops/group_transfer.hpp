// Moving and copying a file group: a media file with its companion file (Live Photo video, or
// a RAW file's JPEG when pairs are grouped), its Apple sidecars and its XMP sidecars. One plan
// names every target (a free numbered name for the whole group, or the plain name with
// replace); the sidecars go first through the XMP journal, the companions before the main file,
// then the rows change in one transaction, which is the operation's commit point. Until it
// commits, every failure puts each file back, in the order main file, companions, sidecars;
// after it, later trouble is only reported. Each operation writes its record (op_record.hpp)
// before its first disk step, so that a process killed at any step is finished or undone at
// the next start.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/fileops/file_op_run.hpp"
#include "t_cmds/fileops/transfer.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"

namespace vyx::fileops {

struct GroupTransferPlan {
  fs::path destination;                 // the main file's new path
  std::vector<CompanionMove> companions;  // companion file first, then Apple sidecars
  XmpSidecarPlan xmp;                   // the sidecars' plan the name was chosen by
};

// Where a plan finds the companion files: by the row of the file id, or by the row at the
// source path (a file outside the library has none).
enum class CompanionLookup { by_id, by_path };

// Without replace the group takes the first candidate n = 0 … 9,999 (the free destination,
// then its "(n)" variants) whose main target, companion targets and XMP sidecar targets are all
// free; "Failed to resolve unique target path for {}" after that. With replace the plain name
// is taken and an XMP conflict refuses with "Destination XMP already exists: {}".
Result<GroupTransferPlan> plan_group_transfer(CompanionLookup lookup, std::int64_t file_id, const fs::path& source,
                                              const fs::path& folder, bool replace, bool group_raw_pairs,
                                              DirIndexCache& cache);

// True when `id` belongs to the group or is in `list` already; otherwise appends it.
bool mark_file_id_seen(std::int64_t id, const std::set<std::int64_t>& group, std::vector<std::int64_t>& list);

struct GroupTransferArgs {
  std::int64_t file_id = 0;
  fs::path file_path;
  std::int64_t new_folder_id = 0;  // move_file only
  fs::path new_folder_path;
  std::string conflict_policy;
  bool group_raw_pairs = false;
};

// Into another library folder; the new path of the file. Refuses, before anything moves, a
// file whose row is gone ("File is not in the library: {}") or names another path ("File moved
// or renamed since it was listed: {}"), and a destination folder whose row is gone or names
// another path ("Destination folder changed since it was listed: {}").
Result<std::string> move_file_group(const GroupTransferArgs& args, DirIndexCache& cache, const FileOpRun& env);
// Out of the library (the rows go); the new path. The same checks of the file's row.
Result<std::string> transfer_file_outside_library(const GroupTransferArgs& args, DirIndexCache& cache,
                                                  const FileOpRun& env);
// A copy of any file's group; the copy's path. No row changes.
Result<std::string> copy_file_group(const GroupTransferArgs& args, DirIndexCache& cache, const FileOpRun& env);

// Time spent in the parts of the group operations of this thread, for the benchmark.
struct GroupOpTimes {
  double planning = 0, sidecars = 0, files = 0, database = 0, record = 0, finish = 0;
  int operations = 0;
};
GroupOpTimes& group_op_times();

}  // namespace vyx::fileops
