// Creating, renaming, moving and copying library folders: the disk first, then the folder and
// album rows (and, for a move into another album, the thumbnail cache), with every disk step
// undone when the database cannot follow. Nothing is overwritten in one step: a move that cannot
// be one no-replace rename copies the tree to a ".vyx-move-{uuid}" sibling of its destination,
// puts it in place (a replaced folder kept aside as ".vyx-backup-{uuid}" until the rows are
// written) and only then removes the source.
//
// Each operation writes its record (kinds "folder_move", "folder_copy", "folder_rename") before
// its first disk step, with its database step, so that a killed process is finished or undone
// at the next start (`recover_folder_operation`). A move is undone until the copy is synced and
// the source is about to go; from then on recovery completes it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/fileops/rename.hpp"
#include "t_cmds/fileops/transfer.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// `folder_name` inside `parent` (one plain name). The new path, or none with the reason on
// standard error ("Folder already exists: {}", "Failed to create folder '{}': {}"). No row is
// made: the folder enters the library through a scan or its selection.
std::optional<std::string> create_folder(const std::string& parent, const std::string& folder_name,
                                         const FileOpRun& run);

// Renames the folder (an album root too) without replacing anything, then its rows and the
// album path in one transaction. When that fails the folder is renamed back ("Error while
// renaming root folder in DB: {}", "; rollback also failed: {}" with the record kept). The new
// path, or none with the reason on standard error.
std::optional<std::string> rename_folder(const std::string& folder_path, const std::string& new_name,
                                         const FileOpRun& run);

// The disk move of a folder into `destination_parent` under its own name (a free variant of it
// without `replace`), recorded as `base` (its step and target filled in) before the first step.
// "Folder does not exist: {}", "Invalid folder move destination: {}", "Source and destination are
// the same folder", "Failed to stage folder move: {}", "Failed to finalize folder move: {}",
// "Folder source cleanup failed; move was rolled back: {}" (or "...: {}; rollback also failed:
// {}"). Replacing a folder that holds the source is refused as an invalid destination.
Result<TransferRecord> move_folder_staged(const FileOpRun& run, const fs::path& source,
                                          const fs::path& destination_parent, bool replace, OpRecord base,
                                          std::optional<OperationRecord>& record);

// Moves the folder into `destination_parent`, its subtree's rows to the new path and album
// (with `replace` the replaced folder's rows go), and the thumbnails to the new album's cache.
// The final path, or the error ("Error while moving folder in DB: {}"). Both moves refuse an
// album root and a folder holding an album's root before anything moves ("Cannot move an album
// root", "Cannot move a directory containing an album root"): the album would point at nothing.
Result<std::string> move_folder(const std::string& folder_path, std::int64_t new_album_id,
                                const std::string& destination_parent, const std::string& conflict_policy,
                                const FileOpRun& run);
// Moves the folder out of the library: its subtree's rows go ("Error while removing folder from
// DB: {}").
Result<std::string> move_folder_outside_library(const std::string& folder_path, const std::string& destination_parent,
                                                const std::string& conflict_policy, const FileOpRun& run);
// Copies the folder into `destination_parent`; with `new_album_id` of 1 or more the copy's top
// folder gets a row of that album (with `replace` the replaced folder's rows go first). The
// final path, or the error ("Source folder does not exist or is not a directory: {}", "Invalid
// folder copy destination: {}", "Cannot replace a folder with itself", "Failed to copy folder:
// {}", "Failed to finalize folder copy: {}", "Error while adding copied folder to DB: {}",
// "Copied folder missing from DB: {}").
Result<std::string> copy_folder(const std::string& folder_path, const std::string& destination_parent,
                                std::int64_t new_album_id, const std::string& conflict_policy, const FileOpRun& run);

// `inner` lies at or below `outer`, component by component (case-exact, as Linux paths are).
bool path_within(const fs::path& outer, const fs::path& inner);

// The start-up recovery of a folder operation's record (op_record.cpp hands it every record of
// a folder kind): finishes or undoes a move, copy or rename after reading its rows, rolls a
// deletion forward.
struct FolderRecovery {
  bool undone = false;
};
Result<FolderRecovery> recover_folder_operation(const platform::FileSteps& steps, const OpRecord& record);

// A deletion's rows rolled forward: the rows of the subtree's files that are gone from disk,
// and all the subtree's rows once the folder itself is gone; the folder rows removed.
Result<std::int64_t> roll_forward_folder_delete(const fs::path& folder);

}  // namespace vyx::fileops
