// The record of a file operation in flight. Before its first disk step an operation writes
// "file-operations/{library id}/{uuid}.json" in the application-data folder: its kind, its
// phase, every step with every name it will use fixed in advance (staging, backup, the XMP
// temporaries) and each source's identity, and the library rows it changes with their values
// before and after (or that it removes them). The record is written atomically but not
// flushed: it guards against a killed process, not a power cut. A finished operation removes
// its record.
//
// At start-up (and after each switch of library) `recover_file_operations` reads what is left
// and looks at the disk and the rows to see how far each operation got. The rows say whether
// its transaction committed (else the phase does): a committed operation is finished (backups
// and leftover staging removed), any other one is undone in the order the group rules give
// (main file, then its companions in the order they moved, then XMP sidecars), with no-replace
// renames only. A deletion cannot be undone and is rolled forward instead: the rows of the
// listed files that are gone from disk are removed, those of files still there stay. A record
// that fails a check (unknown kind, a name outside its folders, a
// hidden name not its own) is kept and reported, nothing touched; so is one whose undo fails.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// What a source was before the operation touched it: a renamed file keeps its (device, inode),
// a copy keeps its size and modification time.
struct SourceIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const SourceIdentity&) const = default;
};
std::optional<SourceIdentity> identity_of(const fs::path& path);
// The entry at `path` is the one `identity` describes (same inode, or same size and time).
bool is_same_entry(const fs::path& path, const SourceIdentity& identity);

struct RecordedStep {
  enum class Op { move, copy };
  Op op = Op::move;
  fs::path source, target, staging, backup;
  SourceIdentity identity;
};

// The step of a transfer with the names it will use: the backup name only when the target is
// there now (only then is it replaced, and only then may recovery take the target for a copy
// once the backup exists).
RecordedStep planned_step(RecordedStep::Op op, const fs::path& source, const fs::path& target,
                          const fs::path& staging, const fs::path& backup);

struct RecordedXmp {
  fs::path source, target, temp;
  bool copy = false;
  std::uint64_t size = 0;
};

struct RowPlace {
  std::int64_t folder_id = 0;
  std::string name;
  bool operator==(const RowPlace&) const = default;
};

struct RecordedRow {
  std::int64_t id = 0;
  RowPlace before, after;
  bool removed = false;  // the operation deletes the row: after it, the row is gone
};

// A file or sidecar a deletion will delete; `id` 0 for a sidecar (no row).
struct RecordedDelete {
  std::int64_t id = 0;
  fs::path path;
  bool operator==(const RecordedDelete&) const = default;
};

// The database step of a folder operation and what follows it, so that recovery can finish it:
// the folder before and after, the album it goes to, whether it replaced a folder there, the
// top folder's row before (0: none) and the thumbnail keys that move to the new album's cache.
struct RecordedFolder {
  fs::path source, target;   // a deletion: the folder in `source`
  std::string new_name;      // a rename: the folder's new name
  std::int64_t album_id = 0;      // a move or copy: the new album (below 1: none)
  std::int64_t old_album_id = 0;  // a move: the album the thumbnails leave
  std::int64_t folder_id = 0;     // the row at `source` (a copy: at `target`) before
  bool replace = false;
  bool removes_rows = false;  // a move out of the library
  std::string library_key;
  std::vector<std::string> thumb_keys;
};

struct OpRecord {
  std::string kind;            // one of kOpRecordKinds
  std::string phase = "started";
  std::string library_id;
  std::vector<RecordedStep> steps;  // in the order they are taken
  std::vector<RecordedXmp> xmp;
  std::vector<RecordedRow> rows;
  std::vector<RecordedDelete> deletes;  // kind "delete"
  std::optional<RecordedFolder> folder;  // the folder kinds
};

// The kinds of operation that write a record.
inline constexpr std::string_view kOpRecordKinds[] = {"move_files", "copy_files", "move_tree", "xmp_transfer",
                                                      "import_files", "rename", "batch_rename", "delete", "move", "move_out", "copy",
                                                      "folder_move", "folder_copy", "folder_rename", "folder_delete"};
// The kinds of the folder operations (their records carry a `RecordedFolder`). A folder move is
// undone until its phase says "removing" (the copy is synced, the source about to go), and
// finished from then on; a folder deletion is rolled forward.
bool is_folder_kind(std::string_view kind);
// The kinds whose steps are renames inside one folder, each through its ".vyx-rename-{uuid}.tmp"
// name (the staging of the step) or directly (no staging). They are undone by identity: the
// file found at a target with its source's device and inode goes to its temporary name (or
// straight back), then each temporary to its source, all no-replace, so that names exchanged
// within one operation come back without mixing two files; a committed one is rolled forward
// (a file still at its temporary name goes to its target). Nothing of theirs is ever removed.
bool is_rename_kind(std::string_view kind);

std::string op_record_text(const OpRecord& record);
Result<OpRecord> parse_op_record(std::string_view text);

// The folder of a library's records below the application-data folder.
fs::path op_record_folder(const fs::path& app_data, const std::string& library_id);

// The record of one running operation, written by `begin`; removed when the operation ends
// (its own undo done), kept by `keep` when that undo failed.
class OperationRecord {
 public:
  OperationRecord() = default;
  static Result<OperationRecord> begin(const fs::path& app_data, OpRecord record);
  // The record with its file name chosen but nothing written yet: the first `rewrite` writes it.
  // For an operation that learns the last of its names (the XMP temporaries) just before its
  // first disk step, so that the record is written once.
  static Result<OperationRecord> prepare(const fs::path& app_data, OpRecord record);
  ~OperationRecord();
  OperationRecord(OperationRecord&& other) noexcept;
  OperationRecord& operator=(OperationRecord&& other) noexcept;
  OperationRecord(const OperationRecord&) = delete;
  OperationRecord& operator=(const OperationRecord&) = delete;

  OpRecord& record() { return record_; }
  const fs::path& path() const { return path_; }
  // Rewrites the record (a new phase, names added before the steps that use them).
  Status rewrite();
  Status set_phase(std::string phase);
  // Leaves the record for the next start (an undo failed).
  void keep() { path_.clear(); }

 private:
  fs::path path_;
  OpRecord record_;
};

// Reads a row's place in the current library; none when the row is gone.
using RowLookup = std::function<Result<std::optional<RowPlace>>(std::int64_t id)>;

struct RecoveryReport {
  int finished = 0, undone = 0, kept = 0;
  std::vector<std::string> messages;  // one line each, also written to standard error
};

// Removes file rows (with their thumbnail rows) of files a deletion took.
using RowRemover = std::function<Status(const std::vector<std::int64_t>& ids)>;

// The pieces of recovery the operations that read their own rows (the folder operations) use:
// a committed operation's staging and backups removed; one step undone.
Status finish_recorded_steps(const platform::FileSteps& steps, const OpRecord& record);
Status undo_recorded_step(const platform::FileSteps& steps, const RecordedStep& step);

// A deletion's record is kept when no `remove_rows` is given.
RecoveryReport recover_file_operations(const platform::FileSteps& steps, const fs::path& app_data,
                                       const std::string& library_id, const RowLookup& rows,
                                       const RowRemover& remove_rows = {});

}  // namespace vyx::fileops
