/*
 * Reads, judges, deletes and moves stored thumbnails, which consist of a database row and a
 * picture held either in the row or in a cache file. Loading takes the row first and then attaches
 * bytes, looking for a cache file only when the row has none. Cache paths are derived from
 * library, album and key, so a file's move to another album must move its cache files too, and
 * deletion needs the key before the row goes. Checks for display, RAW key and freshness work on
 * the loaded row and the source file. Deleting, moving and the freshness probe take the cache
 * lock.
 */
#include "t_cache_storage/thumbnail_store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/file_info.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fs_steps.hpp"
#include "platform/move.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/image_sniff.hpp"
#include "t_cache_storage/media_formats.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {


// Step 1 of reading bytes: only a complete JPEG or a PNG stays attached.
void keep_only_attachable(AThumb& row) {
  // Other bytes are dropped while the row itself stays, so callers have to ask has_bytes and not
  // rely on the row being present.
  if (row.thumb_data && !is_attachable_thumbnail(*row.thumb_data)) row.thumb_data.reset();
}

// The probe order: the source's own kind first (png for png, gif and Affinity sources), then the
// rest of the list.
std::vector<std::string_view> probe_order(const std::optional<std::string>& source_path) {
  // For a gif source the order is png, jpg, gif, webp, bmp, avif. A source without a path starts
  // with jpg.
  std::string_view first = source_path && is_png_or_gif(*source_path) ? "png" : "jpg";
  std::vector<std::string_view> order{first};
  for (auto e : THUMBNAIL_CACHE_EXTENSIONS)
    if (e != first) order.push_back(e);
  return order;
}

// Removes the key's cache file under every extension; errors are ignored.
void remove_cache_files(std::string_view library_key, std::int64_t album_id, std::string_view key) {
  for (auto ext : THUMBNAIL_CACHE_EXTENSIONS) {
    auto path = build_thumbnail_cache_path(library_key, album_id, key, ext);
    // Building the path fails for a short key or an unresolved root, neither of which depends on
    // the extension, so the remaining ones would fail as well.
    if (!path) return;
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

}  // namespace


Result<std::optional<std::pair<AThumb, bool>>> get_thumbnail_record(std::int64_t file_id) {
  return db::load_thumbnail_record(file_id);
}

Result<std::optional<std::string>> get_thumb_key(std::int64_t file_id) { return db::load_thumb_key(file_id); }

Result<std::optional<AThumb>> load_thumbnail_with_data(std::int64_t file_id, std::string_view library_key) {
  // The connection goes back before the cache files are read.
  VYX_TRY(std::optional<AThumb> row, db::load_thumbnail_row(file_id));
  if (!row) return std::optional<AThumb>{};
  VYX_TRY(AThumb full, read_thumbnail_file(std::move(*row), library_key));
  return std::optional<AThumb>{std::move(full)};
}

// Takes album and path from the given record, which spares the second file query that the overload
// by id makes for a row without bytes.
Result<std::optional<AThumb>> load_thumbnail_with_data(const db::AFile& file, std::string_view library_key) {
  if (!file.id) return fail(std::string(kFileIdMissing));
  VYX_TRY(std::optional<AThumb> row, db::load_thumbnail_row(*file.id));
  if (!row) return std::optional<AThumb>{};
  VYX_TRY(AThumb full, read_thumbnail_file(std::move(*row), library_key, file));
  return std::optional<AThumb>{std::move(full)};
}

Result<std::optional<AThumb>> get_thumbnail_row(std::int64_t file_id) {
  return load_thumbnail_with_data(file_id, get_current_library_key());
}

Result<std::vector<AThumb>> load_thumbnails_with_data(const std::vector<std::int64_t>& file_ids,
                                                      std::string_view library_key) {
  VYX_TRY(std::vector<AThumb> rows, db::load_thumbnail_rows(file_ids));
  for (auto& row : rows) {
    // One read error fails the whole batch, while a thumbnail that is merely missing leaves its
    // row without bytes.
    VYX_TRY(AThumb full, read_thumbnail_file(std::move(row), library_key));
    row = std::move(full);
  }
  return rows;
}

Result<AThumb> read_thumbnail_file(AThumb row, std::string_view library_key) {
  // Bytes in the row win over any cache file, and no file is read even when they turn out not to
  // be attachable.
  if (row.thumb_data) {
    keep_only_attachable(row);
    return row;
  }
  if (!row.thumb_key) return row;
  VYX_TRY(auto file, db::load_file(row.file_id));
  if (!file) return row;
  return read_thumbnail_file(std::move(row), library_key, *file);
}

Result<AThumb> read_thumbnail_file(AThumb row, std::string_view library_key, const db::AFile& file) {
  if (row.thumb_data) {
    keep_only_attachable(row);
    return row;
  }
  // Without a key or an album no cache path can be built; the row comes back without bytes and
  // this counts as success.
  if (!row.thumb_key || !file.album_id) return row;
  for (auto ext : probe_order(file.file_path)) {
    VYX_TRY(fs::path path, build_thumbnail_cache_path(library_key, *file.album_id, *row.thumb_key, ext));
    auto bytes = read_file_bytes(path);
    if (!bytes) {
      // Only a missing file moves on to the next extension. Any other read error ends the search,
      // so a cache that cannot be read is not mistaken for an empty one.
      if (bytes.error().not_found()) continue;
      return fail(bytes.error());
    }
    // A file whose content is not what its name says is skipped.
    auto sniffed = extension_for_mime(*bytes);
    // PNG content under a .jpg name, for example, is passed over and the search goes on with the
    // next extension.
    if (!sniffed || *sniffed != ext) continue;
    row.thumb_data = std::move(*bytes);
    keep_only_attachable(row);
    return row;
  }
  return row;
}

// Returns the row when it may be shown and nothing when a new thumbnail is wanted. The order
// matters: error code 2 is refused even for a source that is away, and an unreachable or
// cloud-only source keeps its row before a remake request is considered.
std::optional<AThumb> check_thumbnail_source(AThumb row, const fs::path& path, bool regenerate,
                                             bool source_reachable) {
  if (row.error_code == 2) return std::nullopt;
  if (!source_reachable) return row;
  if (utils::is_cloud_only_path(path)) return row;
  if (!regenerate) {
    // Rows with the remaining error codes are returned even without bytes, so the caller sees the
    // recorded failure instead of a request to make the thumbnail.
    if (row.error_code != 0) return row;
    if (!row.has_bytes()) return std::nullopt;
    return row;
  }
  // A file that is not on local disk cannot be made again: show what there is.
  if (!utils::is_local_regular_file(path)) return row;
  return std::nullopt;
}

Result<std::optional<AThumb>> get_displayable_thumbnail(std::int64_t file_id, const fs::path& path, bool regenerate,
                                                        bool source_reachable) {
  VYX_TRY(auto row, get_thumbnail_row(file_id));
  if (!row) return std::optional<AThumb>{};
  return check_thumbnail_source(std::move(*row), path, regenerate, source_reachable);
}

// True means that the key gives no reason for a remake, which includes files that are not RAW and
// sources that do not exist.
bool raw_thumbnail_key_matches(const AThumb& row, const fs::path& path, std::int32_t orientation,
                               const std::optional<RawDisplayOptions>& raw) {
  if (utils::file_type_from_extension(path) != utils::kKindRaw) return true;
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  if (!row.thumb_key) return false;
  // The key is rebuilt at the size stored in the row, not the size wanted now;
  // is_thumbnail_up_to_date compares sizes separately. A missing size counts as 512, and 0 or less
  // as 1.
  std::int64_t size = row.thumb_size ? std::max<std::int64_t>(*row.thumb_size, 1) : 512;
  std::string key = build_thumbnail_key(get_current_library_key(), row.file_id, static_cast<std::uint32_t>(size),
                                        read_file_mtime_secs(path), orientation, raw);
  return key == *row.thumb_key;
}

// True means there is nothing to do, which covers files that cannot be reached as well as current
// thumbnails. The checks on the row come first, so the cache lock is taken only when the answer
// hangs on a cache file.
Result<bool> is_thumbnail_up_to_date(const db::AFile& file, std::uint32_t size,
                                     const std::optional<RawDisplayOptions>& raw) {
  // 1. Nothing can be done for a file that is not here.
  if (!file.file_path) return true;
  if (file.album_id && !utils::is_album_accessible_cached(*file.album_id)) return true;
  if (!file.album_accessible) return true;
  fs::path path = *file.file_path;
  if (!utils::is_local_regular_file(path)) return true;
  if (!file.id) return fail(std::string(kFileIdMissing));

  VYX_TRY(auto record, get_thumbnail_record(*file.id));
  if (!record) return false;
  const auto& [row, has_data] = *record;
  if (row.error_code != 0) return false;
  // A time that cannot be read now is not taken as a change, but a row without a stored time is
  // outdated as soon as the source's time is known.
  if (auto now = read_file_mtime_secs(path); now && row.thumb_mtime != now) return false;
  if (!row.thumb_size || *row.thumb_size != static_cast<std::int64_t>(size)) return false;
  if (file.file_type == utils::kKindRaw) {
    std::int32_t orientation = file.e_orientation ? static_cast<std::int32_t>(*file.e_orientation) : 1;
    if (!raw_thumbnail_key_matches(row, path, orientation, raw)) return false;
  }
  // Bytes in the row settle it; otherwise a cache file has to be found, which needs both key and
  // album.
  if (has_data) return true;
  if (!row.thumb_key || !file.album_id) return false;

  // Held while all extensions are probed, so a move or deletion under the same lock cannot happen
  // between two probes.
  VYX_TRY(ThumbnailCacheGuard guard, lock_thumbnail_cache());
  std::string library_key = get_current_library_key();
  for (auto ext : THUMBNAIL_CACHE_EXTENSIONS) {
    VYX_TRY(fs::path cache, build_thumbnail_cache_path(library_key, *file.album_id, *row.thumb_key, ext));
    auto st = platform::stat_path(cache, platform::Follow::no_links);
    if (!st) {
      if (st.error().not_found()) continue;
      return fail(st.error());
    }
    // A link is never taken for a cache file: only a real, non-empty file counts.
    if (st->kind == platform::EntryKind::regular && st->size > 0) return true;
  }
  return false;
}

Result<std::int64_t> delete_thumbnail(std::int64_t file_id) {
  // Key and album are read before the row is deleted because the cache path is built from them. If
  // either lookup or the lock fails, the files are left alone and the row is still deleted.
  if (auto key = get_thumb_key(file_id); key && *key) {
    if (auto file = db::load_file(file_id); file && *file && (*file)->album_id) {
      if (auto guard = lock_thumbnail_cache()) remove_cache_files(get_current_library_key(), *(*file)->album_id, **key);
    }
  }
  return db::delete_thumbnail_row(file_id);
}

Status move_thumbnail_to_album(std::int64_t file_id, std::int64_t old_album_id, std::int64_t new_album_id,
                               const platform::FileSteps& steps) {
  if (old_album_id == new_album_id) return ok();
  VYX_TRY(auto key, get_thumb_key(file_id));
  // A file without a thumbnail key has no cache files to move.
  if (!key) return ok();
  return relocate_thumbnail_files(get_current_library_key(), *key, old_album_id, new_album_id, steps);
}

Status relocate_thumbnail_files(std::string_view library_key, std::string_view thumb_key, std::int64_t old_album_id,
                                std::int64_t new_album_id, const platform::FileSteps& steps) {
  VYX_TRY(ThumbnailCacheGuard guard, lock_thumbnail_cache());
  // Tries every extension instead of stopping at the first hit, so leftovers under other
  // extensions move along.
  for (auto ext : THUMBNAIL_CACHE_EXTENSIONS) {
    VYX_TRY(fs::path from, build_thumbnail_cache_path(library_key, old_album_id, thumb_key, ext));
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    VYX_TRY(fs::path to, build_thumbnail_cache_path(library_key, new_album_id, thumb_key, ext));
    // The key's two-character folder may not exist yet under the new album; an existing one is not
    // an error.
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fail(ec.message());
    // Another device goes through a staged copy, so no half-copied file ever carries the key's
    // name. A thumbnail of the key already there is an older one of the same file: it gives way.
    auto moved = steps.move(from, to);
    // One retry after clearing the target. If that fails too, the function stops, and files
    // already moved under earlier extensions stay in the new album.
    if (!moved && moved.error().kind == platform::FsErrorKind::exists) {
      fs::remove(to, ec);
      moved = steps.move(from, to);
    }
    if (!moved) return fail(moved.error());
  }
  return ok();
}

}  // namespace vyx::cache
