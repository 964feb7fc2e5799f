// The duplicate commands: start, watch and cancel the scan (t_dedup/scan.hpp), which tells every
// window its whole status through "dedup-scan-progress"; review its groups (t_dedup/review.hpp)
// and delete their surplus copies by a confirmed plan (t_dedup/delete_plan.hpp).
//
// Listing every group with its members reads each member's pairs and can take seconds on a
// large library, so it runs on the file-operation queue, as the deletion does; the other review
// commands answer at once, the overview from the blocking pool.
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/file_op_call.hpp"
#include "t_cmds/records/dedup_delete_request.hpp"
#include "t_cmds/records/keep_rules.hpp"
#include "t_cmds/states/scan_states.hpp"
#include "t_dedup/delete_plan.hpp"
#include "t_dedup/review.hpp"
#include "t_dedup/scan.hpp"
#include "t_sqlite/query/query_params.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(dedup) {
  bodies.on("dedup_start_scan",
            [](Call& call, std::optional<db::QueryParams> params, std::optional<std::int64_t> collection_id,
               std::optional<std::vector<std::int64_t>> file_ids, std::optional<KeepRules> keep_rules,
               std::optional<bool> group_raw_pairs, State<DedupState> state) -> Status {
              dedup::ScanRequest request{std::move(params), collection_id, std::move(file_ids), std::move(keep_rules),
                                         group_raw_pairs.value_or(false)};
              return dedup::start_dedup_scan(*state, std::move(request),
                                             [sink = call.event_text_sink()](const DedupScanStatus& status) {
                                               sink(dedup::kScanProgressEvent, json::dump(status), std::nullopt);
                                             });
            });

  bodies.on("dedup_get_scan_status", [](Call&, State<DedupState> state) {
    DedupScanStatus copy;
    {
      std::lock_guard lock(state->status->mutex);
      copy = state->status->value;
    }
    copy.isScanning = state->running->load();
    return copy;
  });

  bodies.on("dedup_cancel_scan", [](Call&, State<DedupState> state) { state->cancel->store(true); });

  bodies.on("dedup_list_groups", [](Call& call, std::uint32_t page, std::uint32_t page_size, std::string sort_by,
                                    std::string filter, bool group_raw_pairs) {
    return run_file_op(call, [listing = dedup::GroupListing{page, page_size, std::move(sort_by), std::move(filter),
                                                             group_raw_pairs}](const fileops::FileOpRun&) {
      return dedup::list_dedup_groups(listing);
    });
  });

  bodies.on("dedup_get_group_items", [](Call&, std::int64_t group_id, bool group_raw_pairs) {
    return dedup::dedup_group_items(group_id, group_raw_pairs);
  });

  bodies.on("dedup_set_keep", [](Call&, std::int64_t group_id, std::int64_t file_id, std::optional<bool> group_raw_pairs) {
    return dedup::set_dedup_keep(group_id, file_id, group_raw_pairs.value_or(false));
  });

  bodies.on("dedup_get_overview", [](Call& call, std::string library_id, bool group_raw_pairs) {
    return call.blocking(
        [library_id = std::move(library_id), group_raw_pairs] {
          return dedup::dedup_overview_blocking(library_id, group_raw_pairs);
        },
        std::string(dedup::kOverviewJoinFailed));
  });

  bodies.on("dedup_delete", [](Call& call, DedupDeleteRequest request) {
    return run_file_op(
        call,
        [request = std::move(request)](const fileops::FileOpRun& run) {
          return dedup::dedup_delete_blocking({run, request.permanently}, request);
        },
        std::string(dedup::kDeleteJoinFailed));
  });
}

}  // namespace vyx::cmds
