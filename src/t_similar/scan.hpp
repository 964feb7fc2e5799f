// The similar-image scan: for one scope it loads the stored embeddings, finds each image's
// alike neighbours (matching.hpp), joins them into groups (groups.hpp) and stores the groups as
// the one current scan, replacing every earlier one in a single transaction. It runs on the
// state's own thread and tells its whole status through "similar-scan-progress": once loaded
// (phase "preparing" with its total), every hundredth record matched ("finding_matches"), and
// at the end ("building_sets"; state "finished", "idle" when cancelled, "error").
//
// The scan is bound to the library current when it starts: the loading and the writing each
// check it is still current (holding the library lock meanwhile), never the index work between
// them; after a switch the scan ends in "error" and writes nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_dedup/keep_rules.hpp"
#include "t_dedup/scan_states.hpp"
#include "t_similar/matching.hpp"
#include "t_similar/scope.hpp"

namespace vyx::similar {

using dedup::ScanParts;
using dedup::SimilarScanStatus;
using dedup::SimilarState;

inline constexpr std::string_view kScanRunning = "A similar-photo analysis is already running.";
inline constexpr std::string_view kScanProgressEvent = "similar-scan-progress";
inline constexpr std::uint64_t kProgressEvery = 100;

struct SimilarScanRequest {
  std::string scope_key;
  std::int64_t source_version = 0;
  ScopeRequest scope;
  float threshold = 0.9f;
  std::optional<dedup::KeepRules> keep_rules;
};

// What a test changes or watches; the program uses the defaults.
struct SimilarScanHooks {
  IndexParams index;
  // On the scan thread after the matching, before the groups are written.
  std::function<void()> before_write;
};

using SimilarStatusSink = std::function<void(const SimilarScanStatus&)>;

// Takes the running flag (refused with kScanRunning while a scan runs), resets the status and
// starts the state's thread; no event is sent here. A thread that cannot be made leaves the
// state "error" and answers "A similar-photo analysis could not be started: {}".
Status start_similar_scan(SimilarState& state, SimilarScanRequest request, SimilarStatusSink emit,
                          SimilarScanHooks hooks = {});

// The thread's body for the library database `db_path` (or the error finding it gave).
void run_similarity_scan(SimilarScanRequest request, ScanParts<SimilarScanStatus> parts, Result<std::string> db_path,
                         const SimilarStatusSink& emit, const SimilarScanHooks& hooks = {});

}  // namespace vyx::similar
