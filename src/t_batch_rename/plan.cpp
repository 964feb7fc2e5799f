// The plan of a batch rename: which files are renamed under which names, and what blocks it.
// The same library state and arguments always give the same plan, so that the execution can
// compare its own plan with the preview the user confirmed.
#include <sys/stat.h>

#include <fmt/format.h>
#include <limits>
#include <set>

#include "metadata/files/sidecars.hpp"
#include "t_batch_rename/batch_rename.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/rename_rows.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::batch_rename {

namespace {

// The sequence number padded to at least `digits` digits, never cut.
std::string numbered(std::uint32_t n, std::uint64_t digits) {
  return fmt::format("{:0{}}", n, static_cast<int>(digits));
}

// The ops from `from` on that change their path; with `present`, only those whose old path
// was found (one flag an op).
std::vector<fileops::MediaTransfer> moving(const std::vector<RenameOp>& ops, std::size_t from,
                                           const std::vector<bool>* present = nullptr) {
  std::vector<fileops::MediaTransfer> out;
  for (std::size_t i = from; i < ops.size(); ++i) {
    const RenameOp& op = ops[i];
    if (op.old_path == op.new_path) continue;
    if (present && !(*present)[i]) continue;
    out.emplace_back(op.old_path, op.new_path);
  }
  return out;
}

// Whether a file of the group has an XMP sidecar candidate in its folder's listing. Most photos
// have none, and then their group's own XMP plan is empty without being made. Each folder is
// listed once a plan: nothing is written while planning.
Result<bool> has_xmp_candidates(const std::vector<fileops::MediaTransfer>& group, fileops::DirIndexCache& cache) {
  for (const auto& [from, to] : group) {
    const fs::path dir = sidecars::parent_or_dot(from);
    const fileops::DirIndex* index = nullptr;
    if (auto it = cache.find(dir); it != cache.end()) index = &it->second;
    else {
      VYX_TRY(index, fileops::ensure_dir_index(cache, dir));
    }
    if (!sidecars::sidecars_for_stem(*index, from).empty()) return true;
  }
  return false;
}

}  // namespace

Result<RenamePlan> plan_batch_rename(const std::vector<std::int64_t>& ids, const RenameOptions& options,
                                     const std::map<std::int64_t, db::AFile>& files, PlanCaches& caches) {
  // 1. A file that is another's pair partner is renamed as its companion.
  std::set<std::int64_t> partners;
  for (const auto& [id, f] : files)
    if (f.live_photo_video_id) partners.insert(*f.live_photo_video_id);
  std::vector<const db::AFile*> primaries;
  for (auto id : ids)
    if (!partners.count(id))
      if (auto it = files.find(id); it != files.end()) primaries.push_back(&it->second);
  if (primaries.empty()) return fail("Invalid paired file selection.");

  RenamePlan plan;
  for (std::size_t i = 0; i < primaries.size(); ++i) {
    const db::AFile& file = *primaries[i];
    // 2.1-2.4
    if (!file.file_path) return fail("File path is unavailable");
    const fs::path stored = *file.file_path;
    VYX_TRY(fs::path canonical, canonical_file_path(stored, caches.parents));
    if (options.start == 0 || options.digits > 10) return fail("Use a positive start number and 0\u201310 numbering digits.");
    VYX_TRY_STATUS(validate_file_name(options.name));
    if (i > std::numeric_limits<std::uint32_t>::max()) return fail("Too many files");
    if (options.start > std::numeric_limits<std::uint32_t>::max() - i) return fail("Sequence number overflow");
    const auto sequence = static_cast<std::uint32_t>(options.start + i);
    // 2.5-2.7
    std::string new_name = options.name + "_" + numbered(sequence, options.digits);
    const auto ext = utils::split_name(fs::path(file.name)).extension;
    if (ext && !ext->empty() && utils::is_valid_utf8(*ext)) new_name += "." + *ext;
    VYX_TRY_STATUS(validate_file_name(new_name));
    // 2.8-2.9
    std::vector<db::AFile> companion;
    if (file.live_photo_video_id)
      if (auto it = files.find(*file.live_photo_video_id); it != files.end()) companion.push_back(it->second);
    const std::vector<fs::path> sidecars = fileops::apple_sidecar_paths(caches.apple, stored);
    VYX_TRY(std::vector<fileops::CompanionRename> renames,
            fileops::plan_companion_renames(stored, new_name, companion, sidecars));
    // 2.10
    const std::size_t first = plan.ops.size();
    plan.ops.push_back(RenameOp{file.id, file.folder_id, canonical, canonical.parent_path() / new_name, file.name, new_name});
    for (const auto& c : renames) {
      VYX_TRY_STATUS(validate_file_name(c.new_name));
      VYX_TRY(fs::path old_path, canonical_file_path(c.old_path, caches.parents));
      VYX_TRY(fs::path new_path, canonical_file_path(c.new_path, caches.parents));
      std::int64_t folder_id = 0;
      if (c.file_id) folder_id = companion.front().folder_id;
      plan.ops.push_back(RenameOp{c.file_id, folder_id, old_path, new_path, utils::path_text(old_path.filename()),
                                  c.new_name});
    }
    // 2.11-2.12
    const std::vector<fileops::MediaTransfer> group = moving(plan.ops, first);
    std::size_t xmp_moves = 0;
    VYX_TRY(bool candidates, has_xmp_candidates(group, caches.xmp));
    if (candidates) {
      VYX_TRY(fileops::XmpSidecarPlan xmp, fileops::find_xmp_sidecars(group, caches.xmp));
      xmp_moves = xmp.moves.size();
    }
    plan.items.push_back(RenameItem{*file.id, file.name, new_name, renames.size() + xmp_moves});
  }

  // 3. Batch checks.
  std::set<std::string> old_keys, new_keys;
  std::vector<bool> present;  // one flag an op: its old path is there
  present.reserve(plan.ops.size());
  for (const auto& op : plan.ops) {
    if (!old_keys.insert(fileops::ascii_path_key(op.old_path)).second)
      plan.errors.push_back(fmt::format("A file belongs to more than one rename group: {}", utils::path_text(op.old_path)));
    if (!new_keys.insert(fileops::ascii_path_key(op.new_path)).second)
      plan.errors.push_back(fmt::format("Duplicate target name: {}", utils::path_text(op.new_path)));
    struct stat st {};
    const bool found = ::lstat(op.old_path.c_str(), &st) == 0;
    present.push_back(found);
    if (!found || S_ISDIR(st.st_mode))
      plan.errors.push_back(fmt::format("Source file is unavailable: {}", utils::path_text(op.old_path)));
  }
  for (const auto& op : plan.ops) {
    struct stat st {};
    // A target that another file of the batch leaves is free: names can be exchanged.
    if (::lstat(op.new_path.c_str(), &st) == 0 && !old_keys.count(fileops::ascii_path_key(op.new_path)))
      plan.errors.push_back(fmt::format("A file already exists: {}", utils::path_text(op.new_path)));
  }

  // 4. The XMP sidecars of the whole batch.
  VYX_TRY(fileops::XmpSidecarPlan xmp, fileops::find_xmp_sidecars(moving(plan.ops, 0, &present), caches.xmp));
  for (const auto& c : xmp.conflicts)
    plan.errors.push_back(fmt::format("Destination XMP already exists: {}", utils::path_text(c)));
  plan.xmp = std::move(xmp.moves);
  return plan;
}

Result<RenamePlan> check_rename_selection(const std::vector<std::int64_t>& ids, const RenameOptions& options) {
  if (ids.empty()) return fail("Select at least one file.");
  std::set<std::int64_t> seen;
  for (auto id : ids)
    if (id < 1 || !seen.insert(id).second) return fail("Invalid file selection.");
  // The rows ask in chunks of 500 ids.
  VYX_TRY(std::vector<db::AFile> loaded, db::load_rename_rows(ids));
  std::map<std::int64_t, db::AFile> files;
  for (auto& f : loaded)
    if (f.id) files.emplace(*f.id, std::move(f));
  if (files.size() < ids.size()) return fail("Some selected files no longer exist in the library.");
  std::vector<std::int64_t> partner_ids;
  for (const auto& [id, f] : files)
    if (f.live_photo_video_id && *f.live_photo_video_id >= 1 && !files.count(*f.live_photo_video_id))
      partner_ids.push_back(*f.live_photo_video_id);
  if (!partner_ids.empty()) {
    VYX_TRY(std::vector<db::AFile> partners, db::load_rename_rows(partner_ids));
    for (auto& f : partners)
      if (f.id) files.emplace(*f.id, std::move(f));
  }
  PlanCaches caches;
  return plan_batch_rename(ids, options, files, caches);
}

std::vector<RenameSortKey> fill_rename_sort_keys(const std::vector<RenameOp>& ops) {
  std::vector<RenameSortKey> out;
  for (const auto& op : ops) {
    if (!op.file_id) continue;
    out.push_back(RenameSortKey{*op.file_id, utils::path_text(op.old_path), utils::path_text(op.new_path),
                                utils::pinyin_sort_key(utils::unicode_lower(utils::path_text(op.new_path.filename())))});
  }
  return out;
}

}  // namespace vyx::batch_rename
