// The duplicate scan: for a scope of the library (everything, a query's files, a collection's
// files or listed files) it takes the files whose size another candidate shares, hashes those
// without a valid cached hash, and rebuilds the duplicate groups with the keep rules given.
// It runs on the state's own thread and reports its whole status after every tenth candidate and
// at its end ("finished", "idle" when cancelled, "error").
//
// The scan is bound to the library current when it starts: each of its database steps checks
// that library is still current (and holds the library lock meanwhile), and after a switch the
// scan ends in "error" and writes nothing more. Hashes are computed outside any transaction and
// stored in short batches, so other writers wait at most one batch.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_dedup/keep_rules.hpp"
#include "t_dedup/scan_states.hpp"
#include "t_sqlite/query/query_params.hpp"

namespace vyx::dedup {

inline constexpr std::string_view kScopeConflict = "File ID scope cannot be combined with query or collection scope.";
inline constexpr std::string_view kScanRunning = "A deduplication scan is already running.";
inline constexpr std::string_view kScanProgressEvent = "dedup-scan-progress";

struct ScanRequest {
  std::optional<db::QueryParams> params;
  std::optional<std::int64_t> collection_id;
  std::optional<std::vector<std::int64_t>> file_ids;
  std::optional<KeepRules> keep_rules;
  bool group_raw_pairs = false;
};

// How the scan stores and what it tells; tests shorten the batches and watch the files.
struct ScanOptions {
  std::size_t batch_rows = 256;
  std::chrono::milliseconds batch_age{1000};
  // Called before each file is opened for hashing, on the scan thread.
  std::function<void(const std::string& path)> before_open;
  // Called after the hashing, before the groups are rebuilt.
  std::function<void()> before_rebuild;
};

// Where the status goes after each change worth telling (the event to every window).
using StatusSink = std::function<void(const DedupScanStatus&)>;

// Checks the scope, takes the running flag, resets the status and starts the thread. Refused with
// kScopeConflict before the flag is looked at, and with kScanRunning while a scan runs; a thread
// that cannot be made leaves the state "error" and answers "A deduplication scan could not be
// started: {}".
Status start_dedup_scan(DedupState& state, ScanRequest request, StatusSink emit, ScanOptions options = {});

// The thread's body, for the given library database (`db_path`, or the error that finding the
// current one gave).
void run_dedup_scan(ScanRequest request, ScanParts<DedupScanStatus> parts, Result<std::string> db_path,
                    const StatusSink& emit, const ScanOptions& options);

}  // namespace vyx::dedup
