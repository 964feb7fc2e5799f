/*
 * Finds the row of a path, holds its in-progress entry if there is one, and then branches on
 * whether the file is online-only and whether the row exists. The placeholder branch works from
 * file facts alone, while the local branches may read the content and finish with the XMP step. An
 * insert that adds no row starts over at `upsert_file_from_path`, which looks the row up afresh.
 * The returned record is either a reloaded row or a copy edited to match what was written, so a
 * new column write needs one or the other. The prompt hook, guarded by its mutex, is the only
 * state kept here between calls.
 */
#include "t_cmds/indexing/upsert.hpp"

#include <mutex>

#include "core/diag.hpp"
#include "platform/cloud.hpp"
#include "platform/file_info.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/scan_rows.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::indexing {

namespace {

using db::AFile;

std::mutex hook_mutex;
std::function<void()>& prompt_hook() {
  static std::function<void()> hook;
  return hook;
}

Result<AFile> reload(std::int64_t file_id) {
  VYX_TRY(std::optional<AFile> row, db::load_file(file_id));
  if (!row) return fail("File not found");
  return std::move(*row);
}

// Looks the row up by folder and path because `insert_file_row` is only checked for zero here and
// its result is not used as the id.
Result<AFile> reload_inserted(std::int64_t folder_id, const std::string& path) {
  VYX_TRY(std::optional<AFile> row, db::find_file_id_in_folder(folder_id, path));
  if (!row) return failf("Inserted file missing from DB: {}", path);
  return std::move(*row);
}

// The prompt of a generated image fills empty comments (the rows module says when).
Result<bool> import_prompt_comment(std::int64_t file_id, const std::string& prompt) {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and passed on after it is released, so a hook that itself
    // calls `set_prompt_transaction_hook` does not deadlock.
    std::lock_guard g(hook_mutex);
    hook = prompt_hook();
  }
  return db::store_prompt_comment(file_id, std::string(utils::trim(prompt)), hook);
}

// Two absent times count as equal, and an absent one differs from any present one. A file without
// a modification time is therefore not seen as changed on each scan.
bool same_time(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a == b; }

// Writes the row of an online-only file without opening its content. A known row is reported as
// Kept even when its facts changed, and only a new one as Inserted.
Result<UpsertResult> upsert_placeholder(const IndexingServices& services, std::int64_t folder_id, const std::string& path, std::int64_t kind,
                                        UnixMillis scan, const std::optional<AFile>& existing) {
  const std::int64_t scan_ms = scan.count();
  if (existing) {
    if (!existing->id) return fail("Existing DB record is missing file id");
    const std::int64_t id = *existing->id;
    VYX_TRY(db::FolderInfo facts, folder_info_from_path(path));
    AFile row = *existing;
    // With equal size and time only the scan is recorded. If the size went from 1000 to 1200, the
    // new facts are stored and the record is marked pending, which later sends the file through
    // the full read in `upsert_local_existing` once it is local.
    if (existing->size == facts.size && same_time(existing->modified_at, facts.modified_at)) {
      VYX_TRY_STATUS(db::mark_placeholder_seen(id, scan));
    } else {
      VYX_TRY_STATUS(db::store_placeholder_facts(id, facts.size, facts.created_at, facts.modified_at, scan));
      row.size = facts.size;
      row.created_at = facts.created_at;
      row.modified_at = facts.modified_at;
      row.metadata_pending = true;
    }
    row.last_scan_time = scan_ms;
    row.cloud_only = true;
    return UpsertResult{std::move(row), UpsertOutcome::Kept};
  }
  VYX_TRY(db::FolderInfo facts, folder_info_from_path(path));
  AFile minimal;
  minimal.folder_id = folder_id;
  minimal.name = facts.name;
  minimal.name_pinyin = utils::pinyin_sort_key(utils::unicode_lower(facts.name));
  minimal.size = facts.size;
  minimal.file_type = kind;
  minimal.created_at = facts.created_at;
  minimal.modified_at = facts.modified_at;
  minimal.inode = facts.identity;
  // The capture date inside the file is not read here, so the modification time stands in for it.
  minimal.taken_date = facts.modified_at;
  minimal.last_scan_time = scan_ms;
  minimal.rating = 0;
  minimal.cloud_only = true;
  minimal.metadata_pending = true;
  VYX_TRY(std::int64_t added, db::insert_file_row(minimal));
  // Zero means no row was added. The retry repeats the lookup, so a row that appeared in the
  // meantime is handled as an existing one.
  if (added == 0) return upsert_file_from_path(services, folder_id, path, kind, scan);
  VYX_TRY(AFile row, reload_inserted(folder_id, path));
  return UpsertResult{std::move(row), UpsertOutcome::Inserted};
}

// A stored RFC 3339 date of a video (written by older probes) is replaced by the probe's own
// creation time when that parses.
Status repair_video_date(const FileReaders& readers, const AFile& row, const std::string& path) {
  if (row.file_type != utils::kKindVideo || !row.id || !row.e_date_time) return ok();
  // Only a stored date this parser accepts goes on to the probe; one it rejects stays as it is. A
  // missing probe, a failed one or an unreadable creation time also leaves the row alone without
  // an error, and only a failed write stops the upsert.
  if (!utils::parse_exif_datetime(*row.e_date_time)) return ok();
  if (!readers.probe_media_blocking) return ok();
  auto probe = readers.probe_media_blocking(path);
  if (!probe || !probe->creation_time) return ok();
  auto taken = utils::parse_date_to_timestamp(*probe->creation_time);
  if (!taken) return ok();
  VYX_TRY_STATUS(db::store_video_date(*row.id, *probe->creation_time, *taken));
  return ok();
}

// Compares cheap facts first and opens the file only for a rotated TIFF.
bool file_changed(const FileReaders& readers, const AFile& row, const db::FolderInfo& facts, const std::string& path) {
  if (row.size != facts.size || !same_time(row.modified_at, facts.modified_at)) return true;
  const std::string ext = utils::lowercase_extension(path);
  // Orientations 5 to 8 swap width and height. A row storing 4000x3000 while the reader reports
  // 3000x4000 counts as changed although size and time match, and so gets its metadata read again.
  // A missing stored width or height counts as changed too.
  if (is_tiff_extension(ext) && row.e_orientation.value_or(0) >= 5) {
    if (readers.read_image_dimensions) {
      if (auto d = readers.read_image_dimensions(path)) {
        if (!row.width || !row.height || *row.width != d->width || *row.height != d->height) return true;
      }
    }
  }
  return false;
}

Result<UpsertResult> upsert_local_existing(const IndexingServices& services, const std::string& path, std::int64_t kind, UnixMillis scan, AFile row) {
  const std::int64_t scan_ms = scan.count();
  // A pending row is read in full before any comparison, because matching size and time say
  // nothing about metadata that was not yet taken in.
  if (row.metadata_pending) {
    if (!row.id) return fail("Existing DB record is missing file id");
    VYX_TRY(AFile fresh, update_file_info_from_disk(services, *row.id, path, scan));
    return UpsertResult{std::move(fresh), UpsertOutcome::Updated};
  }
  // This function is reached only after the online-only check said no, so a stored cloud flag is
  // out of date.
  if (row.cloud_only && row.id) VYX_TRY_STATUS(db::update_file_column(*row.id, "cloud_only", sqlite::Value{std::int64_t{0}}));
  VYX_TRY(db::FolderInfo facts, folder_info_from_path(path));
  const FileReaders& readers = services.readers;
  VYX_TRY_STATUS(repair_video_date(readers, row, path));
  const bool changed = file_changed(readers, row, facts, path);
  const std::string ext = utils::lowercase_extension(path);

  // Looks for an embedded motion photo once per unchanged JPEG whose offset is still unset. This
  // path returns early, so the prompt and XMP steps below wait for a later scan.
  if (!changed && kind == utils::kKindImage && is_jpeg_extension(ext) && !row.motion_photo_offset &&
      readers.detect_motion_photo) {
    if (!row.id) return fail("File is missing an id");
    const std::optional<std::uint64_t> offset = readers.detect_motion_photo(path);
    std::optional<std::string> subtype;
    if (offset)
      subtype = "motion_photo";
    else if (row.media_subtype == "live_photo" || row.media_subtype == "raw_jpeg_pair")
      subtype = row.media_subtype;
    // Zero records that the search found nothing. An optional holding 0 is still set, so a row
    // loaded with it skips the detection next time.
    const std::int64_t value = offset ? static_cast<std::int64_t>(*offset) : 0;
    VYX_TRY_STATUS(db::store_motion_photo_mark(*row.id, subtype, value, scan));
    row.media_subtype = subtype;
    row.motion_photo_offset = value;
    row.last_scan_time = scan_ms;
    return UpsertResult{std::move(row), UpsertOutcome::Updated};
  }
  if (changed) {
    if (!row.id) return failf("Existing DB record is missing file id, skipping '{}'", path);
    // `file_changed` can also be true for TIFF dimensions alone. Only a new size or time clears
    // the embedding flag on the returned record; a dimension repair leaves it as reloaded.
    const bool content_changed = row.size != facts.size || !same_time(row.modified_at, facts.modified_at);
    VYX_TRY(AFile fresh, update_file_info_from_disk(services, *row.id, path, scan));
    if (content_changed) fresh.has_embedding = false;
    return UpsertResult{std::move(fresh), UpsertOutcome::Updated};
  }
  if (!row.id) return fail("Existing DB record is missing file id");
  const std::int64_t id = *row.id;
  (void)db::update_file_column(id, "last_scan_time", sqlite::Value{scan_ms});
  // The copy is kept in step by hand because the unchanged path may return it without reading the
  // row again.
  row.last_scan_time = scan_ms;
  bool touched = false;
  // The prompt is read only when the row has no comment at all; a stored empty string is a value
  // and blocks it.
  if (!row.comments && readers.read_ai_prompt_metadata) {
    if (auto prompt = readers.read_ai_prompt_metadata(path)) {
      VYX_TRY(bool set, import_prompt_comment(id, *prompt));
      touched = set;
    }
  }
  // Passes no embedded texts, so without an XMP importer this call changes nothing and returns
  // false.
  VYX_TRY(bool imported, import_file_xmp(services, id, path, true, std::nullopt, std::nullopt));
  // Both steps write to the database and not to `row`, so the copy is out of date once either
  // reports a change.
  if (touched || imported) {
    VYX_TRY(AFile fresh, reload(id));
    return UpsertResult{std::move(fresh), UpsertOutcome::Kept};
  }
  return UpsertResult{std::move(row), UpsertOutcome::Kept};
}

// Reads the record, inserts it and then runs the XMP step, which needs the id the insert returns.
Result<UpsertResult> insert_new(const IndexingServices& services, std::int64_t folder_id, const std::string& path, std::int64_t kind, UnixMillis scan,
                                std::optional<RawRecord> raw, const SourceRecord* read_ahead) {
  CopyRecord read;
  // A caller's RAW record takes precedence over the read-ahead source record. Only the
  // `copy_record` branch can bring an embedded view for the XMP step.
  if (read_ahead && !raw) {
    VYX_TRY(read, copy_record(services.readers, folder_id, path, kind, *read_ahead));
  } else {
    VYX_TRY(read.record, file_info_from_path(services.readers, folder_id, path, kind, std::move(raw)));
  }
  AFile& record = read.record;
  record.last_scan_time = scan.count();
  std::optional<EmbeddedTexts> embedded;
  // With XMP import on, the five texts are moved out of the record and the row is inserted without
  // them, leaving it to the XMP step to settle each field. With it off they stay in the record and
  // are inserted directly, and `embedded` stays empty so that step is skipped.
  if (utils::xmp_import_enabled()) {
    embedded = EmbeddedTexts{std::exchange(record.e_title, std::nullopt), std::exchange(record.e_headline, std::nullopt),
                             std::exchange(record.e_artist, std::nullopt),
                             std::exchange(record.e_copyright, std::nullopt),
                             std::exchange(record.comments, std::nullopt)};
  }
  VYX_TRY(std::optional<std::int64_t> id, db::insert_scanned_file_row(record));
  // No id means no row was inserted. The retry goes without the RAW record and the read-ahead
  // data, so the file is read again if it still proves new.
  if (!id) return upsert_file_from_path(services, folder_id, path, kind, scan);
  // The row is read once, after the XMP step: what that step leaves unchanged reads the same.
  if (embedded) VYX_TRY_STATUS(import_file_xmp(services, *id, path, false, record.e_software, embedded, std::move(read.view)));
  VYX_TRY(std::optional<AFile> row, db::load_file(*id));
  if (!row) return failf("Inserted file missing from DB: {}", path);
  return UpsertResult{std::move(*row), UpsertOutcome::Inserted};
}

Result<UpsertResult> upsert_scanned_file(const IndexingServices& services, std::int64_t folder_id, const std::string& path, std::int64_t kind,
                                         UnixMillis scan, std::optional<RawRecord> raw,
                                         const std::optional<AFile>& existing, const SourceRecord* read_ahead) {
  // Asked before anything reads the content, since the placeholder branch must work from file
  // facts alone. A failed check fails the upsert instead of assuming the file is local.
  auto online = platform::cloud_placeholders()->is_online_only(path);
  if (!online) return fail(online.error());
  if (*online) return upsert_placeholder(services, folder_id, path, kind, scan, existing);
  if (existing) return upsert_local_existing(services, path, kind, scan, *existing);
  return insert_new(services, folder_id, path, kind, scan, std::move(raw), read_ahead);
}

}  // namespace

// An empty function removes the hook. An import that has already copied the old one still runs
// with that.
void set_prompt_transaction_hook(std::function<void()> hook) {
  std::lock_guard g(hook_mutex);
  prompt_hook() = std::move(hook);
}

Result<UpsertResult> upsert_file_guarded(const IndexingServices& services, std::int64_t folder_id, const std::string& path, std::int64_t kind,
                                         UnixMillis scan, std::optional<RawRecord> raw,
                                         const SourceRecord* read_ahead) {
  VYX_TRY(std::optional<AFile> existing, db::find_file_id_in_folder(folder_id, path));
  std::shared_ptr<void> entry;
  // The entry is keyed by file id, so a path without a row has nothing to hold. Once acquired, it
  // lives until this function returns and so covers the writes below.
  if (existing && existing->id) {
    entry = services.thumbnails.acquire_in_progress_key(*existing->id);
    // Another holder may have rewritten the row while this one waited.
    VYX_TRY(std::optional<AFile> again, db::find_file_id_in_folder(folder_id, path));
    existing = std::move(again);
  }
  // `existing` may be empty again if the row went away during the wait; the file is then inserted
  // as new.
  return upsert_scanned_file(services, folder_id, path, kind, scan, std::move(raw), existing, read_ahead);
}

Result<UpsertResult> upsert_file_from_path(const IndexingServices& services, std::int64_t folder_id,
                                           const std::string& path, std::int64_t kind, UnixMillis scan) {
  return upsert_file_guarded(services, folder_id, path, kind, scan);
}

Result<bool> import_file_xmp(const IndexingServices& services, std::int64_t file_id, const std::string& path, bool refresh, const OptText& software,
                             const std::optional<EmbeddedTexts>& embedded, std::shared_ptr<const EmbeddedView> view) {
  // The switch is tested first, so with import off neither the file nor the row is touched, even
  // when embedded texts were passed.
  if (!utils::xmp_import_enabled()) return false;
  const FileReaders& readers = services.readers;
  if (!readers.import_xmp) {
    // Without the XMP importer the file's own texts fill only what is empty.
    if (!embedded) return false;
    VYX_TRY(std::int64_t n, db::fill_empty_embedded_texts(file_id, embedded->title, embedded->headline,
                                                          embedded->artist, embedded->copyright, embedded->comments));
    return n > 0;
  }
  auto imported = readers.import_xmp(XmpImportRequest{file_id, path, refresh, software, embedded, std::move(view)});
  if (imported) return *imported;
  // On a refresh there are no embedded texts, and five empty values go to the pending mark. For a
  // new file this hands over the texts that `insert_new` took out of the record.
  const EmbeddedTexts texts = embedded.value_or(EmbeddedTexts{});
  VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
  VYX_TRY_STATUS(db::mark_metadata_pending(*c, file_id, texts.title, texts.headline, texts.artist, texts.copyright,
                                           texts.comments));
  services.thumbnails.record_metadata_failure(file_id, path, fmt::format("XMP import failed: {}", imported.error()));
  diag::err("XMP import failed for {}: {}", path, imported.error());
  // An importer failure is logged and remembered but not returned as an error, so one bad XMP does
  // not fail the upsert. True makes `upsert_local_existing` reload the row that was just marked.
  return true;
}

// Judges by the album record passed in, so changed exclusions count only once the caller has
// loaded the album again.
bool is_excluded_folder(const db::Album& album, const std::string& path) {
  return db::is_under_excluded_folder(album.path, album.excluded_folders, path);
}

}  // namespace vyx::indexing
