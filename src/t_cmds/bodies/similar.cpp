// The similar-image commands: start, watch and cancel the scan (t_similar/scan.hpp), which tells
// every window its whole status through "similar-scan-progress"; review the stored scan of a
// scope (t_similar/review.hpp). Deleting members goes through `dedup_delete` with the group.
//
// Counting a scope's images and opening a group read a whole scope or load every member, which
// takes seconds on a large library, so they run on the file-operation queue; the others answer
// at once.
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/file_op_call.hpp"
#include "t_cmds/records/keep_rules.hpp"
#include "t_cmds/states/scan_states.hpp"
#include "t_similar/review.hpp"
#include "t_similar/scan.hpp"
#include "t_sqlite/query/query_params.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(similar) {
  bodies.on("similar_start_scan",
            [](Call& call, std::string scope_key, std::int64_t source_version, float threshold,
               std::optional<db::QueryParams> params, std::optional<std::int64_t> collection_id,
               std::optional<std::vector<std::int64_t>> file_ids, bool group_raw_pairs,
               std::optional<KeepRules> keep_rules, State<SimilarState> state) -> Status {
              similar::SimilarScanRequest request{
                  std::move(scope_key), source_version,
                  similar::ScopeRequest{std::move(params), collection_id, std::move(file_ids), group_raw_pairs},
                  threshold, std::move(keep_rules)};
              return similar::start_similar_scan(*state, std::move(request),
                                                 [sink = call.event_text_sink()](const SimilarScanStatus& status) {
                                                   sink(similar::kScanProgressEvent, json::dump(status), std::nullopt);
                                                 });
            });

  bodies.on("similar_get_scan_status", [](Call&, State<SimilarState> state) {
    std::lock_guard lock(state->status->mutex);
    return state->status->value;
  });

  bodies.on("similar_cancel_scan", [](Call&, State<SimilarState> state) { state->cancel->store(true); });

  bodies.on("similar_get_eligible_count",
            [](Call& call, std::optional<db::QueryParams> params, std::optional<std::int64_t> collection_id,
               std::optional<std::vector<std::int64_t>> file_ids, bool group_raw_pairs) {
              return run_file_op(call, [scope = similar::ScopeRequest{std::move(params), collection_id,
                                                                      std::move(file_ids), group_raw_pairs}](
                                           const fileops::FileOpRun&) { return similar::similar_eligible_count(scope); });
            });

  bodies.on("similar_has_scan", [](Call&, std::string scope_key) { return similar::similar_has_scan(scope_key); });

  bodies.on("similar_list_groups", [](Call&, std::string scope_key, std::int64_t limit, std::int64_t offset) {
    return similar::list_similar_groups(scope_key, limit, offset);
  });

  bodies.on("similar_get_overview", [](Call&, std::string scope_key, bool group_raw_pairs) {
    return similar::similar_overview(scope_key, group_raw_pairs);
  });

  bodies.on("similar_get_group", [](Call& call, std::int64_t group_id, std::string scope_key, bool group_raw_pairs) {
    return run_file_op(call, [group_id, scope_key = std::move(scope_key), group_raw_pairs](const fileops::FileOpRun&) {
      return similar::similar_group(group_id, scope_key, group_raw_pairs);
    });
  });

  bodies.on("similar_set_keep", [](Call&, std::int64_t group_id, std::int64_t file_id, std::string scope_key) {
    return similar::set_similar_keep(group_id, file_id, scope_key);
  });
}

}  // namespace vyx::cmds
