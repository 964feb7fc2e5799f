// The crash harness of the file operations. An operation is run once to count its steps (file
// steps, database begin and commit, record writes), then once per step with a fault injected
// there (EIO, ENOSPC, EXDEV, EACCES, EEXIST), and once per step in a forked child that SIGKILLs
// itself before and after that step, followed by the start-up recovery. After every run:
//   - each user file is whole (its content before, or after) under its old or its new name,
//     and each group is all old or all new;
//   - no ".vyx-" name is left in the watched folders;
//   - every file row names an existing file whose content is the one it had, ids kept; only a
//     deleted member loses its row, and only when its file is gone;
//   - PRAGMA quick_check answers ok;
//   - no operation record is left.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"

namespace vyx::testkit {

namespace fs = std::filesystem;

struct EntryState {
  std::string hash;  // BLAKE3 of the content; "<dir>" or "-> {target}" for folders and links
  unsigned mode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const EntryState&) const = default;
};
// Every entry below the roots, by absolute path.
using Snapshot = std::map<std::string, EntryState>;
Snapshot snapshot(const std::vector<fs::path>& roots);

// One file of a group: where it is before and after the operation, and whether the operation
// keeps the old one (a copy). A moved file's old name is empty afterwards unless another file
// of the operation takes it (names exchanged). An empty `after`: the operation deletes it (its
// row goes with it).
struct GroupMember {
  fs::path before, after;
  bool copy = false;
};
using FileGroup = std::vector<GroupMember>;

// What the operation sees of the harness: its file steps, and `point(name)` for the steps that
// are not file steps ("db-begin", "db-commit", "record"): a non-zero errno fails that step.
struct HarnessContext {
  const platform::FileSteps& steps;
  std::function<int(std::string_view)> point;
};

struct HarnessOp {
  std::string name;
  // Makes the files and rows afresh (called before every run, in an empty fixture folder).
  std::function<void()> setup;
  std::function<Status(const HarnessContext&)> run;
  std::vector<fs::path> roots;  // the folders checked for whole files and staging names
  std::vector<FileGroup> groups;
  // Rows the operation deletes (a move out of the library): such a row may be gone once its
  // file has left its place.
  std::vector<std::int64_t> removed_rows;
  // Path of the library database and of the application-data folder (records).
  std::function<std::string()> db_path;
  std::function<fs::path()> app_data;
  std::function<std::string()> library_id;
  // Removes everything setup made (before the next run).
  std::function<void()> reset;
};

struct HarnessCounts {
  int steps = 0;         // steps the operation took when nothing failed
  int fault_runs = 0;    // runs with one injected fault
  int kill_runs = 0;     // runs killed before or after one step
  int failures = 0;      // runs whose checks failed (each also reported to gtest)
};

HarnessCounts for_each_fault(const HarnessOp& op);
HarnessCounts for_each_kill(const HarnessOp& op);

// Both, with the counts printed; a failing run fails the test.
void run_harness(const HarnessOp& op);

// Whether /dev/shm is a writable file system other than the temporary folder's.
bool second_file_system();

// The default library created afresh in the current home (its creation's output swallowed):
// the database path, the library id and the application-data folder the records go to.
struct HarnessLibrary {
  std::string db_path, library_id;
  fs::path app_data;
};
HarnessLibrary create_harness_library();
// A file row in `folder_id`, with its pairing when `subtype` is given.
void add_file_row(const std::string& db_path, std::int64_t id, std::int64_t folder_id, const std::string& name,
                  const char* subtype = nullptr, std::optional<std::int64_t> partner = std::nullopt);

// The checks of one run; an empty list when they hold.
std::vector<std::string> check_run(const HarnessOp& op, const Snapshot& before, const Snapshot& after_clean);

}  // namespace vyx::testkit
