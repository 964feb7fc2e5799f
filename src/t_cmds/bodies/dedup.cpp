// The duplicate scan's commands: start, watch and cancel the scan (t_dedup/scan.hpp). The scan
// tells every window its whole status through "dedup-scan-progress".
#include "t_cmds/bodies.hpp"
#include "t_cmds/records/keep_rules.hpp"
#include "t_cmds/states/scan_states.hpp"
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
}

}  // namespace vyx::cmds
