/*
 * Supplies the parts that file operations share: named test points turned into statuses, and the
 * record begun before the first step. The XMP transfer gets a hook that extends this record before
 * it moves a sidecar.
 */
#include "t_cmds/fileops/file_op_run.hpp"

#include "platform/sys_error.hpp"

namespace vyx::fileops {

Status FileOpRun::check(std::string_view name) const {
  if (int e = at(name)) return fail(platform::sys_error(e).message);
  return ok();
}

db::TxCheckpoint FileOpRun::checkpoint() const {
  if (!point) return {};
  // The callback holds a pointer to this run, so the run must outlive it.
  return [this](std::string_view name) { return check(name); };
}

Result<std::optional<OperationRecord>> FileOpRun::begin_record(const OpRecord& record) const {
  if (app_data.empty()) return std::optional<OperationRecord>();
  VYX_TRY_STATUS(check("record"));
  VYX_TRY(OperationRecord begun, OperationRecord::begin(app_data, record));
  return std::optional<OperationRecord>(std::move(begun));
}

XmpRunOptions FileOpRun::recorded_xmp(std::optional<OperationRecord>& record) const {
  XmpRunOptions options;
  options.steps = steps;
  // The record is captured by reference and must stay in place until the transfer ends. A failed
  // rewrite is returned to the transfer as the hook's status.
  options.before_first_step = [this, &record](const sidecars::XmpMoveJournal& journal) -> Status {
    if (!record) return ok();
    for (const auto& e : journal.entries)
      record->record().xmp.push_back({e.source, e.destination, e.temporary, e.copied, e.size});
    VYX_TRY_STATUS(check("record"));
    return record->rewrite();
  };
  return options;
}

}  // namespace vyx::fileops
