// Single-file transfers that never overwrite in one step and never leave half a group behind:
// a copy or a cross-device move is written to a hidden ".vyx-copy-"/".vyx-move-" sibling and
// put in place with a no-replace rename, an existing destination that is replaced is first
// kept aside as ".vyx-backup-{uuid}", and each transfer returns a `TransferRecord` that either
// commits (the backup goes) or is undone (file moved back, copy removed, backup put back). A
// record that is dropped without either undoes itself. Group moves take the companions first
// and roll back in the order they were moved.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// Names a transfer uses beside its destination, fixed before the first step so that a record
// of the operation can name them; empty ones are picked fresh.
struct TransferNames {
  fs::path staging;  // ".vyx-copy-{uuid}" or ".vyx-move-{uuid}"
  fs::path backup;   // ".vyx-backup-{uuid}"
};
TransferNames plan_transfer_names(const fs::path& destination, std::string_view tag);

class TransferRecord {
 public:
  enum class Kind { copy, move };

  TransferRecord() = default;
  TransferRecord(const platform::FileSteps& steps, Kind kind, fs::path source, fs::path destination,
                 std::optional<fs::path> backup, platform::FsUndo undo);
  ~TransferRecord();
  TransferRecord(TransferRecord&& other) noexcept;
  TransferRecord& operator=(TransferRecord&& other) noexcept;
  TransferRecord(const TransferRecord&) = delete;
  TransferRecord& operator=(const TransferRecord&) = delete;

  // The destination as text (invalid characters replaced), and as a path.
  const std::string& destination() const { return destination_text_; }
  const fs::path& destination_path() const { return destination_; }
  const std::optional<fs::path>& backup() const { return backup_; }
  const fs::path& source() const { return source_; }
  Kind kind() const { return kind_; }
  bool open() const { return open_; }

  // Used once: after commit or undo the record is inert.
  void close() { open_ = false; }
  const platform::FsUndo& undo_step() const { return undo_; }
  const platform::FileSteps& steps() const { return steps_; }

 private:
  platform::FileSteps steps_;
  Kind kind_ = Kind::copy;
  fs::path source_, destination_;
  std::string destination_text_;
  std::optional<fs::path> backup_;
  platform::FsUndo undo_;
  bool open_ = false;
};

// A companion moved with its group.
struct GroupMoveRecord {
  std::optional<std::int64_t> library_id;
  std::string source;
  TransferRecord record;
};

// A companion to move: its library id when it has one, its source and its target.
struct CompanionMove {
  std::optional<std::int64_t> library_id;
  fs::path source, target;
  TransferNames names;  // fixed in advance when the operation is recorded
};

struct GroupMoveResult {
  TransferRecord main;
  std::vector<GroupMoveRecord> companions;
};

// True only for exactly "replace".
bool is_replace_conflict_policy(std::string_view policy);

// Puts `staged` at `final_path`, with `replace` first renaming an existing `final_path` to
// `backup` (or a fresh ".vyx-backup-" name); the backup path when one was made. Both renames
// are no-replace, so without `replace` an existing `final_path` fails the step (EEXIST).
platform::FsResult<std::optional<fs::path>> stage_with_backup(const platform::FileSteps& steps, const fs::path& staged,
                                                              const fs::path& final_path, const fs::path& backup = {},
                                                              bool replace = true);

Result<TransferRecord> copy_file_staged(const platform::FileSteps& steps, const fs::path& source,
                                        const fs::path& destination, bool replace, const TransferNames& names = {});
Result<TransferRecord> move_file_staged(const platform::FileSteps& steps, const fs::path& source,
                                        const fs::path& destination, bool replace, const TransferNames& names = {});

// Commits: removes the backup (a failure is only reported) and answers the destination.
std::string cleanup_transfer_backup(TransferRecord& record);
Status restore_previous_destination(TransferRecord& record, const fs::path& final_path);
Status remove_copied_destination(TransferRecord& record);
Status restore_transfer_source(TransferRecord& record, const fs::path& source);

// Companions first, then the main file; a failure puts back everything moved so far.
Result<GroupMoveResult> move_file_group_files(const platform::FileSteps& steps, const fs::path& main_source,
                                              const fs::path& main_destination,
                                              const std::vector<CompanionMove>& companions, bool replace,
                                              const TransferNames& main_names = {});
void rollback_group_moves(std::vector<GroupMoveRecord>& records);
void rollback_sidecar_copy(std::vector<TransferRecord>& records);

// The copy of a folder tree into a staging folder (`destination`, hidden until the tree is whole):
// links copied as links, special files refused, nothing replaced.
Status copy_dir_recursive(const platform::FileSteps& steps, const fs::path& source, const fs::path& destination);

}  // namespace vyx::fileops
