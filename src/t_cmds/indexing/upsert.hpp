// The one way a file on disk gets its library row: indexing, folder sync, every import and the
// single-file commands call `upsert_file_from_path`. It decides between five cases (a new or a
// known cloud placeholder, a row whose metadata is still pending, a changed and an unchanged
// local file) and reads the file in full only when it is new or changed. What the user typed
// (rating, flags, comments, tags, pairing) is never overwritten. Blocking.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_cmds/indexing/copy_record.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::indexing {

enum class UpsertOutcome { Kept = 0, Inserted = 1, Updated = 2 };

struct UpsertResult {
  db::AFile file;
  UpsertOutcome outcome = UpsertOutcome::Kept;
};

// `scan_time` is stored as the row's last_scan_time.
Result<UpsertResult> upsert_file_from_path(const IndexingServices& services, std::int64_t folder_id,
                                           const std::string& path, std::int64_t kind, UnixMillis scan_time);
// The same, with a RAW camera record the caller already read; an existing row's file id is held
// "in progress" while it is written. A new file that is a fresh copy may bring the record read
// from its source ahead of time (copy_record.hpp).
Result<UpsertResult> upsert_file_guarded(const IndexingServices& services, std::int64_t folder_id,
                                         const std::string& path, std::int64_t kind, UnixMillis scan_time, std::optional<RawRecord> raw = std::nullopt,
                                         const SourceRecord* read_ahead = nullptr);

// The XMP step of a new file (with its embedded texts) or a refresh (without): whether the row
// changed. A failed import marks the row's metadata pending and counts as a change.
// `view` is the file's embedded view when read already from the same bytes.
Result<bool> import_file_xmp(const IndexingServices& services, std::int64_t file_id, const std::string& path,
                             bool refresh, const OptText& software,
                             const std::optional<EmbeddedTexts>& embedded,
                             std::shared_ptr<const EmbeddedView> view = nullptr);

// Whether the path lies in one of the album's excluded first-level folders.
bool is_excluded_folder(const db::Album& album, const std::string& path);

// Runs between the read and the write of the prompt-comment transaction (tests).
void set_prompt_transaction_hook(std::function<void()> hook);

}  // namespace vyx::indexing
