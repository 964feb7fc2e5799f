/*
 * Copies media files with their XMP sidecars into a library folder and records them as rows. Both
 * importers try one candidate name after another: they plan the sidecars to see whether the name
 * is free, copy the media, copy the sidecars, write the rows and only then commit the sidecar
 * transfer. Until that commit the transfer undoes its own copies when it is dropped, while media
 * copies and rows have to be removed explicitly on each failing path. A folder index cache links
 * the steps and must be told of each new media file before the sidecars are planned again.
 */
#include "t_cmds/imports/import_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/clock.hpp"
#include "core/diag.hpp"
#include "platform/file_info.hpp"
#include "platform/sys_error.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/fileops/name_helpers.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/copy.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {
namespace {

// The name search tries n from 0 to 9999, then gives up with an error.
constexpr std::uint32_t kImportNameAttempts = 10000;

// The one copy failure that sends the search on to the next name; other copy errors end the
// import.
bool import_copy_target_exists(const Error& error) { return error.code == ErrorCode::exists; }

// Removes a copy this import made; the error text unless it was already gone.
std::optional<std::string> import_copy_remove(const fs::path& p) {
  // A file that is already gone counts as removed, so an undo may name paths that an earlier step
  // deleted.
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return platform::last_sys_error().message;
}

// Removes rows (ids given) and copies of a half-imported entry, reporting failures.
void import_copy_undo(const std::vector<std::int64_t>& ids, const std::vector<fs::path>& files) {
  // Rows go before files, and a failed row deletion is only reported: the files are still removed.
  if (!ids.empty())
    if (auto removed = db::delete_file_rows(ids); !removed)
      diag::err("Failed to roll back imported media records: {}", removed.error());
  for (const fs::path& f : files)
    if (auto e = import_copy_remove(f)) diag::err("Failed to roll back imported media {}: {}", utils::path_text(f), *e);
}

// The key of a reserved stem: IMG_1.JPG and img_1.mov both give "img_1", so they collide whatever
// their case or extension.
std::string import_copy_lower_stem(const fs::path& p) {
  return utils::ascii_lower(utils::path_text(fs::path(utils::split_name(p).stem)));
}

}  // namespace

// Takes over the copy at `path`: every failure here deletes it, so callers undo only their other
// files and rows.
Result<db::AFile> register_imported_file(const indexing::IndexingServices& indexing, const fs::path& path,
                                         std::int64_t folder_id) {
  const auto kind = utils::file_type_from_extension(path);
  // import_file_pair does not test the file types beforehand, so for a pair an unsupported
  // extension first shows up here, after the copy.
  if (!kind) {
    (void)import_copy_remove(path);
    return failf("Unsupported file type after copy: {}", utils::path_text(path));
  }
  const UnixMillis now = system_clock().now_unix();
  auto row = indexing::upsert_file_from_path(indexing, folder_id, path.string(), *kind, now);
  if (!row) {
    (void)import_copy_remove(path);
    return fail(row.error());
  }
  return std::move(row->file);
}

Result<db::AFile> import_file_with_sidecars(const indexing::IndexingServices& indexing, const fs::path& source,
                                            std::int64_t folder_id, const fs::path& folder_path) {
  VYX_TRY_STATUS(utils::ensure_not_online_only(source));
  if (!utils::file_type_from_extension(source)) return failf("Unsupported file type: {}", utils::path_text(source));
  const fs::path name = source.filename();
  if (name.empty()) return fail("Missing import file name");
  DirIndexCache cache;
  for (std::uint32_t n = 0; n < kImportNameAttempts; ++n) {
    const fs::path target = unique_name_variant(folder_path / name, n);
    if (!utils::is_valid_utf8(target.native())) return fail("Invalid import destination path");
    // This plan only tests the name and is made before anything is written. An a.xmp already in
    // the folder rules out a.jpg even when no a.jpg exists there, since the copy would claim it.
    VYX_TRY(XmpSidecarPlan plan, find_xmp_sidecars({{source, target}}, cache));
    if (!plan.conflicts.empty()) continue;
    // The plan looks at sidecars, not at the media target, so a taken media name is found by the
    // copy itself refusing it.
    if (auto copied = utils::copy_file_to_new(source, target, utils::CopyTimes::source); !copied) {
      if (import_copy_target_exists(copied.error())) continue;
      return failf("Failed to copy file: {}", copied.error());
    }
    // The cached index may predate the copy; copy_xmp_sidecars plans again from this same cache.
    note_new_files_in_dir_index(cache, target, {});
    auto sidecars = copy_xmp_sidecars({source, target}, cache);
    if (!sidecars) {
      (void)import_copy_remove(target);
      return fail(sidecars.error());
    }
    auto row = register_imported_file(indexing, target, folder_id);
    if (!row) return fail(row.error());  // the copy is gone; dropping the transfer undoes the sidecars
    sidecars->commit(cache);
    return row;
  }
  return failf("No available destination for {}", utils::path_text(source));
}

Result<ImportedPair> import_file_pair(const indexing::IndexingServices& indexing, const fs::path& primary,
                                      const fs::path& companion, std::int64_t folder_id,
                                      const fs::path& folder_path, ReservedStems& reserved,
                                      DirIndexCache* shared_cache) {
  const fs::path name = primary.filename();
  if (name.empty()) return fail("Invalid clipboard file name");
  const auto companion_ext = utils::split_name(companion).extension;
  if (!companion_ext || companion_ext->empty()) return fail("Invalid clipboard companion extension");
  DirIndexCache own_cache;
  DirIndexCache& cache = shared_cache ? *shared_cache : own_cache;
  for (std::uint32_t n = 0; n < kImportNameAttempts; ++n) {
    const fs::path p = unique_name_variant(folder_path / name, n);
    const std::string stem = utils::split_name(p).stem;
    if (stem.empty()) return fail("Invalid clipboard target name");
    if (reserved.count(import_copy_lower_stem(p))) continue;
    // The companion keeps only its extension: with p as IMG_1(2).JPG, a companion clip.MOV becomes
    // IMG_1(2).MOV.
    const fs::path q = p.parent_path() / (stem + "." + *companion_ext);
    // Both files must be in one plan. If IMG.JPG and IMG.MOV share IMG.xmp, planning them together
    // sees that all its users follow and keeps the stem-only name; planned alone, IMG.JPG would
    // get its copy as IMG.JPG.xmp.
    VYX_TRY(XmpSidecarPlan plan, find_xmp_sidecars({{primary, p}, {companion, q}}, cache));
    if (!plan.conflicts.empty()) continue;

    if (auto copied = utils::copy_file_to_new(primary, p, utils::CopyTimes::source); !copied) {
      if (import_copy_target_exists(copied.error())) continue;
      return fail(copied.error());
    }
    if (auto copied = utils::copy_file_to_new(companion, q, utils::CopyTimes::source); !copied) {
      // The primary's copy has to go before another name is tried. If it cannot be removed, the
      // search stops and the error carries both texts.
      if (auto e = import_copy_remove(p)) return failf("{}. Cleanup failed ({})", copied.error(), *e);
      if (import_copy_target_exists(copied.error())) continue;
      return fail(copied.error());
    }
    note_new_files_in_dir_index(cache, p, {});
    note_new_files_in_dir_index(cache, q, {});
    // Later pairs of the batch skip this stem without planning; it stays reserved even if a step
    // below fails.
    reserved.insert(import_copy_lower_stem(p));

    auto sidecars = copy_xmp_sidecars({{primary, p}, {companion, q}}, cache);
    if (!sidecars) {
      import_copy_undo({}, {p, q});
      return fail(sidecars.error());
    }
    ImportedPair out{p, q, {}, {}, {}};
    auto first = register_imported_file(indexing, p, folder_id);
    if (!first) {
      import_copy_undo({}, {q});  // register removed p; dropping the transfer undoes the sidecars
      return fail(first.error());
    }
    out.primary_row = std::move(*first);
    auto second = register_imported_file(indexing, q, folder_id);
    if (!second) {
      // The companion's copy was already removed by register_imported_file, which leaves the
      // primary's row and copy to undo here.
      std::vector<std::int64_t> ids;
      if (out.primary_row.id) ids.push_back(*out.primary_row.id);
      import_copy_undo(ids, {p});
      return fail(second.error());
    }
    out.companion_row = std::move(*second);
    // Kept for rollback_imported_media: after the commit the transfer no longer undoes these
    // copies.
    out.sidecars = sidecars->targets();
    sidecars->commit(cache);
    return out;
  }
  return fail("Failed to reserve a shared filename for the clipboard pair");
}

Result<ReservedStems> list_import_dir(const fs::path& folder) {
  ReservedStems out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(platform::sys_error(ec.value()).message);
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(platform::sys_error(ec.value()).message);
    // Subfolders count as well as files, so a folder named IMG_1 also reserves "img_1".
    collect_file_name(out, it->path());
  }
  return out;
}

void collect_file_name(ReservedStems& reserved, const fs::path& path) {
  std::string stem = import_copy_lower_stem(path);
  if (!stem.empty()) reserved.insert(std::move(stem));
}

// For a pair that was imported in full and whose sidecars are committed, when a later step of the
// caller fails.
void rollback_imported_media(const ImportedPair& pair) {
  std::vector<std::int64_t> ids;
  for (const db::AFile* row : {&pair.primary_row, &pair.companion_row})
    if (row->id) ids.push_back(*row->id);
  std::vector<fs::path> files{pair.primary_target, pair.companion_target};
  files.insert(files.end(), pair.sidecars.begin(), pair.sidecars.end());
  import_copy_undo(ids, files);
  sidecars::invalidate_sidecar_dir_cache(files);
}

// Works without a transfer: `created` is the only record of what to undo, so each error return
// calls `undo` first. For IMG_1.JPG imported as IMG_1(2).JPG, IMG_1.xmp becomes IMG_1(2).xmp and
// IMG_1.JPG.xmp becomes IMG_1(2).JPG.xmp.
Result<std::vector<fs::path>> import_organize_sidecars(const fs::path& source_media, const fs::path& dest_media,
                                                       const std::vector<fs::path>& sidecar_paths) {
  std::vector<fs::path> created;
  auto undo = [&] {
    for (const fs::path& c : created) (void)import_copy_remove(c);
  };
  for (const fs::path& s : sidecar_paths) {
    const std::string dest_name = dest_media.filename().native();
    const std::string dest_stem = utils::split_name(dest_media).stem;
    if (dest_name.empty() || !utils::is_valid_utf8(dest_name) || !utils::is_valid_utf8(dest_stem)) {
      undo();
      return failf("Invalid import destination: {}", utils::path_text(dest_media));
    }
    auto new_name = sidecar_target_name(source_media, s, dest_name, dest_stem);
    if (!new_name) continue;
    if (!dest_media.has_parent_path()) {
      undo();
      return failf("Invalid import destination: {}", utils::path_text(dest_media));
    }
    const fs::path target = dest_media.parent_path() / *new_name;
    // Links are not followed, so even a dangling symlink counts as a taken name.
    if (platform::stat_path(target, platform::Follow::no_links)) {
      undo();
      return failf("Destination sidecar already exists: {}", utils::path_text(target));
    }
    if (auto copied = utils::copy_file_to_new(s, target, utils::CopyTimes::source); !copied) {
      undo();
      return failf("Failed to copy sidecar '{}': {}", utils::path_text(s), copied.error());
    }
    // Recorded only once the copy succeeded, so `undo` does not delete a file that someone else
    // put at a refused target.
    created.push_back(target);
  }
  return created;
}

}  // namespace vyx::fileops
