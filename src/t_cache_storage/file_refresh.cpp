/*
 * Brings one stored row and its thumbnail into line with the file on disk.
 * refresh_file_and_thumbnail takes the file's key, loads the row and lets refresh_record choose
 * between no work, a full metadata read and an XMP import; a thumbnail is then made only if the
 * stored one is stale. A metadata failure is an error result, while a thumbnail failure travels
 * inside the outcome, so the refreshed row still reaches the caller. thumbnail_worker_blocking
 * runs this under the shared library lock and reduces the outcome to a bool.
 */
#include "t_cache_storage/file_refresh.hpp"

#include <chrono>
#include <shared_mutex>

#include "core/blake3.hpp"
#include "core/clock.hpp"
#include "core/diag.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_cache_storage/thumbnail_in_progress.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/scan_rows.hpp"
#include "t_sqlite/xmp_rows.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::cache {

namespace {

constexpr std::string_view kFileDisappeared = "File disappeared during refresh";

std::int64_t seconds_of(platform::FileTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
std::int64_t millis_of(platform::FileTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t total_size(const db::AFile& f) { return f.size + f.companion_size; }

// The size delta is zero because nothing was written. A true `skipped` makes
// refresh_file_and_thumbnail return before it looks at the thumbnail.
RefreshOutcome unchanged(const db::AFile& f, bool skipped, std::optional<std::string> warning = {}) {
  return RefreshOutcome{f, 0, std::move(warning), skipped, std::nullopt};
}

Result<platform::FileStat> disk_state(const std::string& path) {
  auto st = platform::stat_path(path);
  if (!st) return fail(st.error());
  return *st;
}

// Whether the stored import fingerprint still covers the file as it is (embedded part of this
// reader's version, no sidecar part for a file that has no sidecar any more).
Result<bool> fingerprint_outdated(const MetadataSeams& metadata, std::int64_t file_id, bool has_sidecar) {
  VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
  VYX_TRY(auto fp, db::load_xmp_fingerprint(*c, file_id));
  if (!fp) return true;
  const std::string& f = *fp;
  static const std::string empty_digest = ":" + blake3_hex(std::string_view());
  if (!f.starts_with("embedded-v11:") || !f.ends_with(empty_digest)) return true;
  if (!has_sidecar && metadata.fingerprint_has_sidecar_parts(f)) return true;
  return false;
}

Result<RefreshOutcome> reload_outcome(std::int64_t file_id, const db::AFile& old, std::optional<std::string> warning,
                                      bool skipped) {
  // The row is read again because the writes went to the database and not to `old`. Sizes of 1000
  // + 200 before and 1500 + 0 after give a delta of +300. A row deleted in the meantime is an
  // error.
  VYX_TRY(auto now, db::load_file(file_id));
  if (!now) return fail(std::string(kFileDisappeared));
  return RefreshOutcome{*now, total_size(*now) - total_size(old), std::move(warning), skipped, std::nullopt};
}

Result<RefreshOutcome> refresh_record(const MetadataSeams& metadata, const db::AFile& file, bool force_metadata) {
  const std::int64_t id = *file.id;
  // The path must be set; refresh_file_and_thumbnail checks that before it calls.
  const std::string path = *file.file_path;
  // Tested before the stat, so that an album that is away gives a skipped outcome instead of a
  // stat error.
  if ((file.album_id && !utils::is_album_accessible_cached(*file.album_id)) || !file.album_accessible)
    return unchanged(file, true);

  VYX_TRY(platform::FileStat disk, disk_state(path));
  // Unix milliseconds, like every other writer of last_scan_time: an indexing run deletes rows
  // whose scan time lies below its own, so a seconds value here would lose the file.
  const std::int64_t scan_ms = system_clock().now_unix().count();
  // Taken once, before any metadata is read, and used for both lookup and recording, so a failure
  // is filed under the state the file had when the work began.
  const std::string stamps = source_change_stamps(path, metadata);
  const std::string job = build_job_key("metadata", id);
  const bool online_only = utils::is_cloud_only_path(path);

  bool full = false;
  // Forcing bypasses the remembered failure but not the online-only test: such a file never gets
  // the full read.
  if (force_metadata) {
    full = !online_only;
  } else {
    std::optional<std::pair<std::string, std::uint8_t>> cached;
    // Only a pending row asks for a remembered result. Code 1 is a warning and gives an unchanged
    // outcome that carries it; code 0 is an error and is returned again without another read of
    // the file.
    if (file.metadata_pending) cached = lookup_thumbnail_failure(job, stamps);
    if (cached) {
      if (cached->second == 1) return unchanged(file, online_only, cached->first);
      return fail(cached->first);
    }
    // A pending row never matches the disk state, so without a remembered result it gets a full
    // read unless it is online-only.
    full = !online_only && !afile_matches_disk_state(file, disk);
  }

  if (full) {
    auto refreshed = metadata.refresh_file_metadata(id, path, UnixMillis{scan_ms});
    // The pending flag makes the next unforced call look up the failure recorded here before it
    // tries again. A failure to set the flag is dropped, so the caller sees the refresh error
    // itself.
    if (!refreshed) {
      (void)db::update_file_column(id, "metadata_pending", sqlite::Value{std::int64_t{1}});
      record_thumbnail_failure(job, stamps, refreshed.error(), 0);
      return fail(refreshed.error());
    }
    if (refreshed->warning)
      record_thumbnail_failure(job, stamps, *refreshed->warning, 1);
    else
      clear_thumbnail_failure(job);
    return reload_outcome(id, file, refreshed->warning, false);
  }

  // Reached by files that match their row and by online-only files. With XMP import switched off
  // `changed` stays false, and only an online-only file whose size or time differs is still
  // written.
  bool changed = false;
  std::optional<std::string> sidecar;
  if (utils::xmp_import_enabled()) {
    VYX_TRY(platform::FileStat again, disk_state(path));
    if (!online_only) {
      changed = !afile_matches_disk_state(file, again);
    } else {
      // afile_matches_disk_state rejects every cloud_only row, so using it here would report a
      // change on each call. Only scan time, size and modification time are compared.
      changed = !(file.last_scan_time.value_or(0) > 0 && std::uint64_t(file.size) == again.size &&
                  file.modified_at == seconds_of(again.modified));
    }
    sidecar = metadata.resolve_xmp_sidecar(path);
    if (!changed && sidecar) {
      VYX_TRY(platform::FileStat side, disk_state(*sidecar));
      // Both sides are milliseconds. A scan at 1700000000500 and a sidecar saved at 1700000000900
      // differ here, but would look equal in whole seconds.
      changed = millis_of(side.modified) > file.last_scan_time.value_or(0);
    }
    // Left until last because it needs a database connection, which the earlier tests can make
    // unnecessary.
    if (!changed && !online_only) {
      VYX_TRY(bool outdated, fingerprint_outdated(metadata, id, sidecar.has_value()));
      changed = outdated;
    }
  }
  const bool disk_differs = std::uint64_t(file.size) != disk.size || file.modified_at != seconds_of(disk.modified);
  if (!changed && !(online_only && disk_differs)) return unchanged(file, online_only);

  std::optional<std::string> warning;
  if (changed) {
    // A failed import becomes a warning instead of ending the refresh, so the new size and time
    // are still stored below.
    if (auto imported = metadata.refresh_xmp_import(id, path); !imported)
      warning = fmt::format("XMP import failed: {}", imported.error());
  }
  VYX_TRY_STATUS(db::store_file_refresh(
      id, {online_only, disk_differs, static_cast<std::int64_t>(disk.size), seconds_of(disk.modified), warning.has_value()},
      scan_ms));
  if (warning) record_thumbnail_failure(job, stamps, *warning, 1);
  return reload_outcome(id, file, warning, online_only);
}

}  // namespace

// Pending metadata, a missing or zero scan time and a cloud_only row count as a mismatch whatever
// the disk says. Times are compared in whole seconds, so a disk time of 1700000000.9 matches a
// stored 1700000000.
bool afile_matches_disk_state(const db::AFile& f, const platform::FileStat& disk) {
  return !f.metadata_pending && f.last_scan_time.value_or(0) > 0 && !f.cloud_only &&
         std::uint64_t(f.size) == disk.size && f.modified_at == seconds_of(disk.modified);
}

Result<RefreshOutcome> refresh_file_and_thumbnail(const ThumbnailEnv& env, std::int64_t file_id, std::uint32_t size,
                                                  const std::optional<RawDisplayOptions>& raw, bool force_metadata) {
  // Taken before the row is loaded, so that the row read here already includes what an earlier
  // holder of the key wrote.
  InProgressKey key = acquire_in_progress_key(file_id);
  VYX_TRY(auto file, db::load_file(file_id));
  if (!file) return fail("File not found");
  if (!file->file_path) return fail("File path missing");
  VYX_TRY(RefreshOutcome outcome, refresh_record(*env.metadata, *file, force_metadata));
  if (outcome.skipped) return outcome;

  auto current = is_thumbnail_up_to_date(outcome.file, size, raw);
  if (!current) {
    outcome.thumbnail_error = current.error();
    return outcome;
  }
  if (*current) return outcome;
  ThumbnailRequest r;
  r.file_id = file_id;
  r.path = outcome.file.file_path.value_or("");
  r.file_type = outcome.file.file_type.value_or(0);
  r.orientation = outcome.file.e_orientation.value_or(1);
  r.duration = outcome.file.duration;
  r.size = size;
  r.raw = raw;
  r.regenerate = true;
  auto made = generate_thumbnail(env, r, &outcome.file);
  // An error keeps its own text, an absent row or one with a non-zero error_code gets the fixed
  // text, and only a good row sets has_thumbnail.
  if (!made)
    outcome.thumbnail_error = made.error();
  else if (!*made || (*made)->error_code != 0)
    outcome.thumbnail_error = std::string(kGenerationFailed);
  else
    outcome.file.has_thumbnail = true;
  return outcome;
}

bool thumbnail_worker_blocking(const ThumbnailEnv& env, const std::string& library_id, std::int64_t file_id, std::uint32_t size,
                               const std::optional<RawDisplayOptions>& raw) {
  std::shared_lock lock(config::library_lock());
  // Compared after the lock is taken and with the lock held to the end. A job queued for another
  // library, or a failed load of the current id, ends as library_changed before any row is
  // touched.
  auto current = config::load_current_library_id();
  Result<RefreshOutcome> outcome = current && *current == library_id
                                       ? refresh_file_and_thumbnail(env, file_id, size, raw, false)
                                       : Result<RefreshOutcome>(fail(ErrorCode::library_changed, std::string(config::kLibraryChanged)));
  if (!outcome) {
    diag::err("Failed to generate thumb for {}: {}", file_id, outcome.error());
    return false;
  }
  if (outcome->thumbnail_error) {
    diag::err("Failed to generate thumb for {}: {}", file_id, *outcome->thumbnail_error);
    return false;
  }
  // A thumbnail that was already current counts as success too.
  return !outcome->skipped;
}

}  // namespace vyx::cache
