// The record of a fresh copy made from one read of its source ahead of time, so that the read
// can run beside other work before the copy exists. What the file's bytes say comes from the
// source's read; what the file system says (name, creation time, identity) from the copy. The
// read is used only while the source is provably the file it was read from: same kind, size,
// modification time and identity after the copy as before the read, and a copy of the same size,
// whole-second modification time and extension; otherwise the copy is read itself, so the record
// is the one a read of the copy gives.
#pragma once
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "platform/file_info.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::indexing {

struct SourceRecord {
  std::string source;
  platform::FileStat before;  // the source's entry, taken before its bytes were read
  db::AFile record;           // the source's own record
  std::shared_ptr<const EmbeddedView> view;  // the source's embedded view, when the reader kept it
};

struct CopyRecord {
  db::AFile record;
  std::shared_ptr<const EmbeddedView> view;  // the copy's embedded view, when it came from the source
};

// Whether a source looked at `before` and again `now` is still the same file with the same
// content as far as the file system tells (kind, size, modification time, identity): what was read
// or copied from it in between still stands for it.
bool source_unchanged(const platform::FileStat& now, const platform::FileStat& before);

// Reads the source's record (blocking; safe on any thread: it touches no database).
Result<SourceRecord> read_source_record(const FileReaders& readers, const std::string& source, std::int64_t kind);

// The record of `copy`, a copy of `ahead.source` just made: from `ahead` when it still holds
// (see above), else read from the copy.
Result<CopyRecord> copy_record(const FileReaders& readers, std::int64_t folder_id, const std::string& copy,
                               std::int64_t kind, const SourceRecord& ahead);

}  // namespace vyx::indexing
