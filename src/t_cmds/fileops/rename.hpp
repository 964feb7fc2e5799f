// Renaming one library file in its folder together with everything that follows its name: its
// companion file (a Live Photo video, a RAW file's JPEG), its Apple ".aae" sidecars and its XMP
// sidecars, and the rows of the file and its companion. The order is fixed (checks, XMP
// sidecars staged, companions renamed, the file renamed, rows updated, XMP journal finished) and
// a failure undoes in reverse: the file, the companions newest first, the rows, the sidecars.
//
// Every rename is no-replace: a file that appears at a target after the checks is never
// overwritten, the step fails instead. A target "exists" only when it is another file than the
// one renamed, so a change of letter case alone works where the two spellings are one file (a
// case-folding file system): it goes through a ".vyx-rename-{uuid}.tmp" name.
//
// The operation is recorded (kind "rename", op_record.hpp) before its first step, so that a
// killed process leaves each file under its old or its new name after the next start.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/file_op_run.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// One planned rename of a companion file (with its row id) or of an Apple sidecar (none).
struct CompanionRename {
  std::optional<std::int64_t> file_id;
  fs::path old_path, new_path;
  std::string new_name;
  bool operator==(const CompanionRename&) const = default;
};

// The companions' names once the file at `main` is called `new_name`: a companion file takes
// the new stem with its own extension in its own folder; an Apple sidecar named after the stem
// ("IMG_1.aae") takes the new stem, one named after the whole name ("IMG_1.HEIC.aae") the new
// name, each keeping its extension as spelled. Entries whose target is their own path are left
// out; of two entries with one target (`ascii_path_key`, case-exact) the first wins. Companion
// files first, then sidecars. "Invalid new file name: {}" when the new name has no stem as text.
Result<std::vector<CompanionRename>> plan_companion_renames(const fs::path& main, const std::string& new_name,
                                                            const std::vector<db::AFile>& companions,
                                                            const std::vector<fs::path>& apple_sidecars);

// ".vyx-rename-{uuid}.tmp" in `folder`: the name a file is parked under while names are
// exchanged or only their letter case changes.
fs::path rename_temp_path(const fs::path& folder);

// An entry other than `self` is at `target` (links not followed; the same device and inode is
// `self` under another spelling).
bool rename_target_taken(const fs::path& target, const fs::path& self);

// A rename that was done: from, to, and the temporary name it went through (empty: direct).
struct RenameDone {
  fs::path from, to, temp;
};
using CompanionRenameJournal = std::vector<RenameDone>;

// `from` to `to` without replacing, through `temp` when it is not empty.
platform::FsStatus rename_through(const platform::FileSteps& steps, const fs::path& from, const fs::path& to,
                                  const fs::path& temp);

// Renames every pair of the journal back, newest first. A failure is written to standard error
// ("Failed to rollback sidecar rename '{}' to '{}': {}") and the walk goes on; false when any
// failed.
bool rollback_sidecar_rename(const platform::FileSteps& steps, CompanionRenameJournal& journal);

// Renames the library file `file_id`, stored at `file_path`, to `new_name` in its folder (the
// caller has checked the name). The new path as text on success; none when a precondition or a
// step failed (the reason is on standard error, everything is undone); an error message for a
// missing or moved row ("File is not in the library: {}", "File moved or renamed since it was
// listed: {}"), the companion lookup, the companion plan and the XMP sidecars.
Result<std::optional<std::string>> rename_file(std::int64_t file_id, const fs::path& file_path,
                                               const std::string& new_name, const FileOpRun& run);

}  // namespace vyx::fileops
