// Batch renaming: many selected library files get one base name with a sequence number
// (Trip_001.jpg, Trip_002.jpg, ...), each with its companion file, Apple sidecars and XMP
// sidecars. The interface asks for a preview, shows the planned names and what blocks them, and
// sends the previewed items back to confirm; the execution plans again from the disk and the
// library and refuses when the plan is not the one the user saw.
//
// Files are renamed in two phases through ".vyx-rename-{uuid}.tmp" names (every file to its
// temporary name, then every temporary to its target), so names can be exchanged within one
// batch; the rows go the same way inside one transaction, each only while it still has its old
// name. A failure puts every file, row and sidecar back. The execution is recorded (kind
// "batch_rename") before its first step, so that a killed process leaves the whole batch under
// its old or its new names after the next start.
//
// Callers run the plan and the execution one at a time (the file-operation queue does), so that
// no preview sees half a batch.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/fileops/companions.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/fileops/rename.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_cmds/records/rename_records.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::batch_rename {

namespace fs = std::filesystem;
using cmds::RenameItem;
using cmds::RenameOptions;
using cmds::RenamePreview;

// A name a file can have: not blank, no trailing space or dot, no control character and none of
// \ / : * ? " < > | ("Enter a valid file name without path separators or trailing
// spaces/dots."), not a reserved device name before its first dot (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9: "Reserved file name: {}"), at most 255 bytes and 255 UTF-16 units ("The generated file
// name is too long."). Also refused: NUL, "." and "..".
Status validate_file_name(std::string_view name);

// Parent folder -> its canonical form, so that each folder is resolved once per plan.
using CanonicalParentCache = std::map<fs::path, fs::path>;
// The canonical parent joined with the path's name ("File has no parent directory", "File has
// no name", or the system's text when the parent cannot be resolved).
Result<fs::path> canonical_file_path(const fs::path& path, CanonicalParentCache& cache);

// One file-system rename of a plan: a primary, its companion file (both with a row) or an
// Apple sidecar (no row).
struct RenameOp {
  std::optional<std::int64_t> file_id;
  std::int64_t folder_id = 0;  // of the row, when there is one
  fs::path old_path, new_path;
  std::string old_name, new_name;
};

struct RenamePlan {
  std::vector<RenameItem> items;
  std::vector<std::string> errors;  // what blocks the rename; empty when it can run
  std::vector<RenameOp> ops;        // each primary, then its companions
  std::vector<fileops::XmpSidecarMove> xmp;

  RenamePreview preview() const { return RenamePreview{items, errors}; }
};

// The listings one plan shares.
struct PlanCaches {
  CanonicalParentCache parents;
  fileops::AppleSidecarCache apple;
  fileops::DirIndexCache xmp;
};

// Plans the renames of `ids` (in order) over the loaded rows `files` (the selection and the
// pair partners it names). A file selected together with its pair partner is renamed as that
// partner's companion. Planning errors are the answer; what the batch checks find goes into
// `errors`.
Result<RenamePlan> plan_batch_rename(const std::vector<std::int64_t>& ids, const RenameOptions& options,
                                     const std::map<std::int64_t, db::AFile>& files, PlanCaches& caches);

// Loads the selection (and its pair partners) and plans it ("Select at least one file.",
// "Invalid file selection.", "Some selected files no longer exist in the library.").
Result<RenamePlan> check_rename_selection(const std::vector<std::int64_t>& ids, const RenameOptions& options);

// What a row stores after the rename: its id, the two paths as text, and the name sort key of
// the new file name (lower-cased first). Ops without a row are skipped.
struct RenameSortKey {
  std::int64_t id = 0;
  std::string old_path, new_path, name_pinyin;
};
std::vector<RenameSortKey> fill_rename_sort_keys(const std::vector<RenameOp>& ops);

// Plans again, compares with `expected` ("The file selection or names changed. Refresh the
// preview before renaming."), refuses a plan with errors (joined by line breaks), then renames.
// "A file changed during batch rename." when a row changed underneath; "{}; could not restore:
// {}" when the rollback could not put everything back.
Result<RenamePreview> batch_rename_files(const std::vector<std::int64_t>& ids, const RenameOptions& options,
                                         const std::vector<RenameItem>& expected, const fileops::FileOpRun& run);

}  // namespace vyx::batch_rename
