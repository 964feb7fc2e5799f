// How one file operation runs: the file steps it goes through, the test points of the steps
// that are not file steps ("record", "db-begin", "db-commit": a non-zero errno fails them, the
// crash harness counts them), where its record goes (none without an application-data folder)
// and the library it is bound to. Renames, moves, copies and deletions all take one.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::fileops {

struct FileOpRun {
  platform::FileSteps steps;
  std::function<int(std::string_view)> point;
  std::filesystem::path app_data;
  std::string library_id;

  int at(std::string_view name) const { return point ? point(name) : 0; }
  // The test point `name` as a status: its errno's message when it fails.
  Status check(std::string_view name) const;
  // The test points inside a rows transaction (none without test points).
  db::TxCheckpoint checkpoint() const;
  // The operation's record, written before its first step (none without an application-data
  // folder).
  Result<std::optional<OperationRecord>> begin_record(const OpRecord& record) const;
  // The XMP transfer on these steps, adding its sidecars to `record` before it moves any.
  XmpRunOptions recorded_xmp(std::optional<OperationRecord>& record) const;
};

}  // namespace vyx::fileops
