// The execution of a confirmed batch rename: planned again, compared with what the user saw,
// then the XMP sidecars, the two rename phases, the two-pass row update, and on any failure the
// way back in reverse.
#include <fmt/format.h>

#include "core/diag.hpp"
#include "platform/sys_error.hpp"
#include "t_batch_rename/batch_rename.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/text.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::batch_rename {

namespace {

bool same_items(const std::vector<RenameItem>& a, const std::vector<RenameItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].old_name != b[i].old_name || a[i].new_name != b[i].new_name ||
        a[i].companions != b[i].companions)
      return false;
  return true;
}

// One op that changes its path, with its temporary name and how far it got.
struct Staged {
  const RenameOp* op = nullptr;
  fs::path temp;
  enum class At { old, temp, placed } at = At::old;
};

}  // namespace

Result<RenamePreview> batch_rename_files(const std::vector<std::int64_t>& ids, const RenameOptions& options,
                                         const std::vector<RenameItem>& expected, const fileops::FileOpRun& run) {
  const platform::FileSteps& steps = run.steps;
  // 1-3.
  VYX_TRY(RenamePlan plan, check_rename_selection(ids, options));
  if (!same_items(plan.items, expected))
    return fail("The file selection or names changed. Refresh the preview before renaming.");
  if (!plan.errors.empty()) return fail(fmt::format("{}", fmt::join(plan.errors, "\n")));

  // 5. Every name fixed before the first step, and recorded.
  std::vector<Staged> staged;
  for (const auto& op : plan.ops)
    if (op.old_path != op.new_path) staged.push_back(Staged{&op, fileops::rename_temp_path(op.old_path.parent_path())});
  std::vector<db::GuardedRename> rows;
  const std::vector<RenameSortKey> keys = fill_rename_sort_keys(plan.ops);  // the ops with a row, in order
  std::size_t next_key = 0;
  for (const auto& op : plan.ops)
    if (op.file_id)
      rows.push_back(db::GuardedRename{*op.file_id, op.old_name, fmt::format(".vyx-rename-{}.tmp", utils::new_uuid_v4()),
                                       op.new_name, keys[next_key++].name_pinyin});
  fileops::OpRecord rec;
  rec.kind = "batch_rename";
  rec.library_id = run.library_id;
  for (const auto& s : staged)
    rec.steps.push_back(fileops::planned_step(fileops::RecordedStep::Op::move, s.op->old_path, s.op->new_path, s.temp, {}));
  for (const auto& op : plan.ops)
    if (op.file_id && op.old_name != op.new_name)
      rec.rows.push_back({*op.file_id, {op.folder_id, op.old_name}, {op.folder_id, op.new_name}});
  VYX_TRY(std::optional<fileops::OperationRecord> record, run.begin_record(rec));

  // 4. XMP sidecars first; the journal undoes itself on failure.
  std::vector<fileops::MediaTransfer> transfers;
  for (const auto& op : plan.ops) transfers.emplace_back(op.old_path, op.new_path);
  fileops::DirIndexCache cache;
  VYX_TRY(fileops::XmpTransfer xmp, fileops::transfer_xmp_sidecars(transfers, cache, false, true, run.recorded_xmp(record)));

  // 6. Phase 1: every file to its temporary name; phase 2: every temporary to its target.
  std::optional<std::string> failure;
  for (auto& s : staged) {
    if (auto r = steps.rename(s.op->old_path, s.temp); !r) {
      failure = r.error().text;
      break;
    }
    s.at = Staged::At::temp;
  }
  if (!failure)
    for (auto& s : staged) {
      if (auto r = steps.rename(s.temp, s.op->new_path); !r) {
        failure = r.error().text;
        break;
      }
      s.at = Staged::At::placed;
    }

  // 7. The rows, each only while it still has its old name.
  if (!failure) {
    Result<bool> updated = true;
    if (int e = run.at("db-commit")) updated = fail(platform::sys_error(e).message);
    else updated = db::rename_file_rows_guarded(rows);
    if (!updated) failure = updated.error();
    else if (!*updated) failure = "A file changed during batch rename.";
  }

  // 8. The way back: placed files to their temporary names, then every temporary home.
  if (failure) {
    std::vector<std::string> lost;
    for (auto& s : staged)
      if (s.at == Staged::At::placed) {
        if (auto r = steps.rename(s.op->new_path, s.temp); r) s.at = Staged::At::temp;
        else lost.push_back(fmt::format("{}: {}", utils::path_text(s.op->new_path), r.error().text));
      }
    for (auto& s : staged)
      if (s.at == Staged::At::temp) {
        if (auto r = steps.rename(s.temp, s.op->old_path); r) s.at = Staged::At::old;
        else lost.push_back(fmt::format("{}: {}", utils::path_text(s.temp), r.error().text));
      }
    xmp.rollback();
    if (lost.empty()) return fail(*failure);
    if (record) record->keep();  // the next start tries again
    return failf("{}; could not restore: {}", *failure, fmt::join(lost, "; "));
  }

  // 9.
  if (record && (run.at("record") || !record->set_phase("committed"))) record->keep();
  xmp.commit(cache);
  return plan.preview();
}

}  // namespace vyx::batch_rename
