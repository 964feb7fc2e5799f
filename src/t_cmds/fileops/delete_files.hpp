// Deleting library files as units with what belongs to them: the paired file (a Live Photo's
// video always, a RAW file's JPEG or HEIF when RAW pairs are grouped), the Apple ".aae" sidecars
// and the XMP sidecars, except sidecars that a file which stays still uses; then the rows of
// what went. One file (`delete_file_with_companions`), a list (`delete_files_entry`, also the
// duplicate finder's), and a list checked against what the user selected
// (`batch_delete_files_blocking` with a `FileDeleteSelection`).
//
// Every check happens before the first file goes: a file that cannot be reached refuses the
// whole call ("original_unavailable: {}"), and so does a listed path that no longer is its row's.
// Per-file problems after that do not stop the call; they are counted in `failedCount` and
// written to standard error. Each call is one operation of kind "delete" whose record lists the
// files and sidecars it deletes; a killed or failed rows step is rolled forward at the next start
// (op_record.hpp).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/delete_steps.hpp"
#include "t_cmds/fileops/file_op_run.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// One file to delete: its row and its full path as the interface listed it.
struct BatchDeleteFile {
  std::int64_t file_id = 0;
  std::string file_path;
  bool operator==(const BatchDeleteFile&) const = default;
};

// Which members of the selected RAW+JPEG pairs go (a Live Photo always goes whole).
enum class RawPairDeleteScope { both, raw, companion };

// What the user selected: the library, the scope, and per listed file the partner shown with it.
struct FileDeleteSelection {
  std::string library_id;
  RawPairDeleteScope scope = RawPairDeleteScope::both;
  std::vector<std::optional<BatchDeleteFile>> companions;
};

// The answer of every deletion.
struct BatchDeleteResult {
  std::vector<std::int64_t> deleted_file_ids;  // in the order of deletion
  std::uint64_t failed_count = 0;
  std::vector<std::int64_t> trash_failed_file_ids;  // the trash refused them (trash mode only)
  bool operator==(const BatchDeleteResult&) const = default;
};

// What a deletion runs with: the file steps, trash or permanent, where its record goes, and
// the test points "record" and "db-begin" (a non-zero errno fails that step). An empty
// `app_data` writes no record.
struct DeleteRun : FileOpRun {
  bool permanently = false;

  DeletePrimitive primitive() const { return DeletePrimitive{steps, permanently}; }
};

// File id -> the paired files to delete with it; replaces the library's pair lookup entirely
// (a file missing from the map has none).
using CompanionMap = std::map<std::int64_t, std::vector<BatchDeleteFile>>;

// The record of one deletion, written before its first disk step and extended before each
// sidecar sweep; removed when the deletion ends, kept when its rows step failed. Inactive (no
// record) without an application-data folder.
class DeleteRecord;

// The IPC commands' one-file deletion. Refuses first when `file_id` has no row ("File is not
// in the library: {}") or its row's path is not `path` ("File moved or renamed since it was
// listed: {}"). A trash that refuses the file answers {[], 1, [file_id]} with nothing touched;
// in permanent mode its failure is the error. Paired files and sidecars that fail only count
// (failedCount 1). "Error while deleting removed files from DB: {}" after the files went.
Result<BatchDeleteResult> delete_file_with_companions(const DeleteRun& run, std::int64_t file_id, const fs::path& path,
                                                      bool group_raw_pairs);

// Deletes the XMP sidecars of the media files that are gone and that no remaining file of their
// folder uses (a file named by the sidecar's stem) nor a protected key claims (`path_key` of a
// folder joined with a name or stem). Each sidecar once; the error texts, empty when all went.
std::vector<std::string> delete_orphan_xmp_sidecars(const DeletePrimitive& d, const std::vector<fs::path>& media,
                                                    const std::set<std::string>& protected_keys,
                                                    DeleteRecord* record = nullptr);

// Whether a file other than a sidecar still uses the Apple sidecar: a file of its folder named
// its stem or "{stem}.{ext}" (ASCII case ignored), or a library row of that folder so named.
// A database error counts as in use.
bool sidecar_in_use(const fs::path& sidecar);

// Deletes the Apple sidecars of the media files that no file uses any more and that are not
// protected; each once (ASCII case ignored). Answers the number that failed, each written to
// standard error as "Failed to delete Apple sidecar: {}".
std::uint64_t sweep_apple_sidecars(const DeletePrimitive& d, const std::vector<fs::path>& media,
                                   const std::vector<fs::path>& protected_sidecars, DeleteRecord* record = nullptr);

// The engine: plans every file with its paired files (from `map` when given, else from the
// library), refusing an unreachable one before anything goes; deletes group by group; sweeps
// the sidecars when `sidecars`; removes the rows of what went ("Error while deleting files from
// DB: {}"). `failedCount` counts groups with a failure, one for an XMP sweep with errors and one
// per failed Apple sidecar.
Result<BatchDeleteResult> delete_files_with_companions(const DeleteRun& run, const std::vector<BatchDeleteFile>& files,
                                                       bool group_raw_pairs, const CompanionMap* map, bool sidecars);

// The engine with its sidecars: the batch delete without a selection and the duplicate finder.
Result<BatchDeleteResult> delete_files_entry(const DeleteRun& run, const std::vector<BatchDeleteFile>& files,
                                             bool group_raw_pairs, const CompanionMap* map = nullptr);

// What a selection deletes and keeps.
struct ExpandedSelection {
  std::vector<BatchDeleteFile> deletion;
  std::vector<BatchDeleteFile> expected;  // every selected file and companion
  std::vector<fs::path> kept;             // files that stay although their partner goes
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;  // (primary, partner)
};

// Checks the selection against the library: "RAW pair selection changed" (lengths, an id
// twice), "File deletion selection changed" (a row gone, a path or a pairing changed, a RAW
// pair while pairs are not grouped), then the partners left behind.
Result<ExpandedSelection> expand_delete_selection(const std::vector<BatchDeleteFile>& files,
                                                  const FileDeleteSelection& selection, bool group_raw_pairs);

// The batch delete command's work. The caller holds `library_lock` shared (the file-operation
// queue does). Without a selection, every listed file must still be its row's ("File is not in
// the library: {}", "File moved or renamed since it was listed: {}"; the batch is refused
// whole); with one, its library must be the current one ("Library changed") and it must still
// describe the library.
Result<BatchDeleteResult> batch_delete_files_blocking(const DeleteRun& run, const std::vector<BatchDeleteFile>& files,
                                                      bool group_raw_pairs,
                                                      const std::optional<FileDeleteSelection>& selection);

}  // namespace vyx::fileops
