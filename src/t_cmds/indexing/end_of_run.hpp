// What a complete indexing run stores once every file was handled: the visited folders' rows
// with their times and subfolder flags, removal of folders and files that are gone, media
// pairs, the album's skip, failure and merge counters, its totals and cover. Each step prints
// its own failure and the next step still runs. Rows are deleted only for files the run did not
// meet: a file that failed, was skipped or was passed over by a resumed run keeps its row.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_cmds/indexing/progress.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/scan_rows.hpp"

namespace vyx::indexing {

// A folder the run walked (times in Unix seconds), stored as it is.
using VisitedFolder = db::ScannedFolder;

// Files the run met: rows it read or wrote, and files it did not record (by folder and name).
struct MetFiles {
  std::set<std::int64_t> ids;
  std::vector<std::pair<std::string, std::string>> unrecorded;  // folder path, file name
};

struct EndOfRunInput {
  std::int64_t album_id = 0;
  std::string root;
  std::vector<VisitedFolder> folders;
  std::vector<std::string> excluded;
  UnixMillis scan_time{0};
  bool group_raw_jpeg_pairs = false;
  IndexCounters counters;
  MetFiles met;
};

struct EndOfRunOutcome {
  std::uint64_t merged_count = 0, merged_size = 0;
};

EndOfRunOutcome run_end_of_run_maintenance(const FileReaders& readers, const EndOfRunInput& in);

// "[scan] album={} folder='{}' files={} skipped={} merged={} failed={} time={:.1f}s".
void print_scan_summary(std::int64_t album_id, const std::string& root, const IndexCounters& c,
                        std::uint64_t merged, std::chrono::steady_clock::duration elapsed);

}  // namespace vyx::indexing
