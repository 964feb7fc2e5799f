/*
 * Plans and carries out the deletion of duplicate or similar files. `plan_dedup_delete` selects
 * items, filters them, drops those whose stored facts no longer match the disk, then adds
 * companions, totals and a token summarizing the result. `dedup_delete_blocking` runs this plan
 * both for a preview and for the real deletion, which goes on only if the caller returns the same
 * token. Before files go, the contents behind a duplicate plan are hashed again; the outcome then
 * reports what was really deleted.
 */
#include "t_dedup/delete_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "core/blake3.hpp"
#include "t_dedup/file_hash.hpp"
#include "t_dedup/hash_rows.hpp"
#include "t_sqlite/pool.hpp"

template struct vyx::json::Codec<vyx::dedup::DedupDeleteRequest>;
template struct vyx::json::Codec<vyx::dedup::DedupDeletePreview>;
template struct vyx::json::Codec<vyx::dedup::DedupDeleteResult>;

namespace vyx::dedup {

namespace {

// Limits only the ids listed in the preview; its counts and byte total cover the whole plan.
constexpr std::size_t kPreviewIds = 5;

// A selected item with the group it was selected from.
struct RawItem {
  PlanEntry entry;
  // A similarity group id when the request names a similar group, otherwise a duplicate group id;
  // `keep_current_content` must be told which.
  std::int64_t group = 0;
};

// A file as its row and its current hash describe it.
struct FileState {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> hash;  // current only
};

// The column order is what `read_raw_items` expects: id, path, group. The inner joins leave out
// items whose file or folder row is gone, and callers append their WHERE clause.
constexpr std::string_view kItemColumns =
    "SELECT i.file_id, f.path || '/' || a.name, i.group_id FROM duplicate_group_items i "
    "JOIN afiles a ON a.id = i.file_id JOIN afolders f ON f.id = a.folder_id ";
// Refers to the alias `i` of `kItemColumns`, so it works only in a query built on it.
constexpr std::string_view kHasKeep =
    "EXISTS (SELECT 1 FROM duplicate_group_items k WHERE k.group_id = i.group_id AND k.is_keep = 1)";

// Appends to `out`, which lets one list gather the rows of several runs; nothing is appended if
// reading any row of this run fails.
Status read_raw_items(sqlite::Statement& st, std::vector<RawItem>& out) {
  VYX_TRY(auto rows, sqlite::collect<RawItem>(st, [](const sqlite::Row& r) -> Result<RawItem> {
    RawItem it;
    VYX_TRY(it.entry.file_id, r.get<std::int64_t>(0));
    VYX_TRY(it.entry.path, r.get<std::string>(1));
    VYX_TRY(it.group, r.get<std::int64_t>(2));
    return it;
  }));
  for (auto& r : rows) out.push_back(std::move(r));
  return ok();
}

// Runs `sql` once for each id (bound as ?1), collecting in that order.
Status read_raw_items_each(const sqlite::Connection& c, const std::string& sql, const std::vector<std::int64_t>& ids,
                           std::vector<RawItem>& out) {
  VYX_TRY(auto st, c.prepare_cached(sql));
  for (std::int64_t id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come first in each round.
    st->reset();
    VYX_TRY_STATUS(st->bind(1, id));
    VYX_TRY_STATUS(read_raw_items(*st, out));
  }
  return ok();
}

// Step 2: the items the request names, by the selectors' precedence.
Result<std::vector<RawItem>> select_raw_items(const sqlite::Connection& c, const DedupDeleteRequest& request) {
  std::vector<RawItem> out;
  // Dereferencing `file_ids` below relies on `check_dedup_delete_request` having passed, which
  // guarantees the list for a similar group.
  if (request.similar_group_id) {
    VYX_TRY(auto entries, similar_delete_candidate(c, *request.similar_group_id, *request.file_ids,
                                                   request.group_raw_pairs));
    for (auto& e : entries) out.push_back({std::move(e), *request.similar_group_id});
    return out;
  }
  // The first selector present wins: everything, then file ids, then group ids, then the stored
  // selection. The last two do not ask for a kept file in SQL; groups without one are dropped
  // later by `keep_current_content`.
  if (request.delete_all) {
    VYX_TRY(auto st, c.prepare(fmt::format("{} WHERE i.is_keep = 0 AND {} ORDER BY i.file_id", kItemColumns, kHasKeep)));
    VYX_TRY_STATUS(read_raw_items(st, out));
  } else if (request.file_ids) {
    VYX_TRY_STATUS(read_raw_items_each(
        c, fmt::format("{} WHERE i.file_id = ?1 AND i.is_keep = 0 AND {}", kItemColumns, kHasKeep), *request.file_ids, out));
  } else if (request.group_ids) {
    VYX_TRY_STATUS(read_raw_items_each(
        c, fmt::format("{} WHERE i.group_id = ?1 AND i.is_keep = 0 AND i.is_selected = 1", kItemColumns),
        *request.group_ids, out));
  } else {
    VYX_TRY(auto st, c.prepare(fmt::format("{} WHERE i.is_keep = 0 AND i.is_selected = 1", kItemColumns)));
    VYX_TRY_STATUS(read_raw_items(st, out));
  }
  // Paths that are not text cannot be named to the deletion.
  std::vector<PlanEntry> entries;
  // `entries` is a copy that runs parallel to `out`. After each accepted entry `pos` stands one
  // past it, so `out[pos - 1]` is the matching item with its group.
  for (const auto& r : out) entries.push_back(r.entry);
  std::vector<RawItem> text;
  std::size_t pos = 0;
  while (next_dedup_plan_entry(entries, pos)) text.push_back(std::move(out[pos - 1]));
  return text;
}

// The hash joins only if its recorded size and modification time equal those of the file row, so
// an outdated hash reads as absent while the file is still returned. A missing modification time
// counts as 0. The result is empty if the file or its folder has no row.
Result<std::optional<FileState>> file_state(const sqlite::Connection& c, std::int64_t id) {
  VYX_TRY(auto st, c.prepare_cached(
                       "SELECT a.id, f.path || '/' || a.name, a.size, COALESCE(a.modified_at, 0), h.hash "
                       "FROM afiles a JOIN afolders f ON f.id = a.folder_id LEFT JOIN file_hashes h "
                       "ON h.file_id = a.id AND h.file_size = a.size AND h.mtime = COALESCE(a.modified_at, 0) "
                       "WHERE a.id = ?1"));
  VYX_TRY_STATUS(st->bind(1, id));
  return sqlite::first_row<FileState>(*st, [](const sqlite::Row& r) -> Result<FileState> {
    FileState s;
    VYX_TRY(s.id, r.get<std::int64_t>(0));
    VYX_TRY(s.path, r.get<std::string>(1));
    VYX_TRY(auto size, r.get<std::optional<std::int64_t>>(2));
    s.size = size.value_or(0);
    VYX_TRY(s.mtime, r.get<std::int64_t>(3));
    VYX_TRY(s.hash, r.get<std::optional<std::string>>(4));
    return s;
  });
}

// The entry itself (no link followed) is a regular file of the row's size and modification time.
bool on_disk_as_row(const FileState& s) {
  struct stat st {};
  if (::lstat(s.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Only whole seconds are compared: a file modified at 100.9 s matches a row holding 100.
  return st.st_size == s.size && static_cast<std::int64_t>(st.st_mtim.tv_sec) == s.mtime;
}

// What a group's planned copies must match: its kept file, when that is still what the scan saw.
struct KeptContent {
  bool usable = false;
  FileState kept;
};

// Returns an unusable result, not an error, when the group has no kept file or that file has
// changed, so the caller can skip the group and go on. Of several kept files, the one with the
// lowest id is used.
Result<KeptContent> duplicate_kept_content(const sqlite::Connection& c, std::int64_t group) {
  VYX_TRY(auto st, c.prepare_cached(
                       "SELECT g.hash, g.file_size, i.file_id FROM duplicate_groups g JOIN duplicate_group_items i "
                       "ON i.group_id = g.id AND i.is_keep = 1 WHERE g.id = ?1 ORDER BY i.file_id LIMIT 1"));
  VYX_TRY_STATUS(st->bind(1, group));
  VYX_TRY(bool has, st->step());
  KeptContent out;
  if (!has) return out;
  VYX_TRY(auto hash, st->row().get<std::string>(0));
  VYX_TRY(auto size, st->row().get<std::int64_t>(1));
  VYX_TRY(auto kept_id, st->row().get<std::int64_t>(2));
  // The values are already copied out, so the cached statement can be reset and does not linger as
  // an open read.
  st->reset();
  // A split group's hash is "{hash}:{first id}".
  if (auto colon = hash.find(':'); colon != std::string::npos) hash.resize(colon);
  VYX_TRY(auto kept, file_state(c, kept_id));
  // The kept file must have a current hash equal to the group's, the group's size, and an
  // unchanged entry on disk. The tests for presence come first because the later ones dereference.
  if (!kept || !kept->hash || *kept->hash != hash || kept->size != size || !on_disk_as_row(*kept)) return out;
  out.usable = true;
  out.kept = std::move(*kept);
  return out;
}

// Similar files differ in content, so there is no common hash to compare; it is enough that the
// kept file is still on disk as its row describes. A group without a kept file gives false.
Result<bool> similar_kept_on_disk(const sqlite::Connection& c, std::int64_t group) {
  VYX_TRY(auto kept_id, sqlite::query_optional<std::int64_t>(
                            c, "SELECT file_id FROM similarity_group_items WHERE group_id = ?1 AND is_keep = 1 "
                               "ORDER BY file_id LIMIT 1", group));
  if (!kept_id) return false;
  VYX_TRY(auto kept, file_state(c, *kept_id));
  return kept && on_disk_as_row(*kept);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Signed addition can overflow only when both operands have the same sign, so the sign of `b`
  // tells which limit to return. The largest value plus 1 stays the largest value.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Drops the items whose content is not the group's any more (see the header); notes what the
// confirmation reads again.
Result<std::vector<PlanEntry>> keep_current_content(const sqlite::Connection& c, std::vector<PlanEntry> items,
                                                    const std::map<std::int64_t, std::int64_t>& group_of, bool similar,
                                                    std::vector<ContentCheck>& checks) {
  // Both maps remember the verdict for each group, so ten copies from one group cause a single
  // look at its kept file.
  std::map<std::int64_t, KeptContent> kept_of;
  std::map<std::int64_t, bool> similar_ok;
  std::set<std::int64_t> checked;
  auto note = [&](const FileState& s) {
    // Each file is noted once. Three copies of one kept file give four checks, not six, and the
    // kept file is hashed again only once.
    if (checked.insert(s.id).second) checks.push_back({s.id, s.path, s.size, s.mtime, s.hash.value_or("")});
  };
  std::vector<PlanEntry> out;
  for (auto& it : items) {
    // `at` throws for an unknown id, so the items must come from the same selection that filled
    // `group_of`.
    const std::int64_t group = group_of.at(it.file_id);
    if (similar) {
      // The `false` is a placeholder that is replaced at once for a new group; a group seen before
      // keeps its stored answer.
      auto [pos, fresh] = similar_ok.try_emplace(group, false);
      if (fresh) {
        VYX_TRY(pos->second, similar_kept_on_disk(c, group));
      }
      if (!pos->second) continue;
      VYX_TRY(auto state, file_state(c, it.file_id));
      // Nothing is noted for similar items, so the later content check has no work for them; they
      // rest on size and modification time alone.
      if (state && on_disk_as_row(*state)) out.push_back(std::move(it));
      continue;
    }
    auto pos = kept_of.find(group);
    if (pos == kept_of.end()) {
      VYX_TRY(auto kept, duplicate_kept_content(c, group));
      pos = kept_of.emplace(group, std::move(kept)).first;
    }
    const KeptContent& kept = pos->second;
    if (!kept.usable) continue;
    VYX_TRY(auto state, file_state(c, it.file_id));
    // `kept.kept.hash` is set whenever `usable` is true. The copy must match the kept file in hash
    // and size, and its own disk entry must still agree with its row.
    if (!state || !state->hash || *state->hash != *kept.kept.hash || state->size != kept.kept.size ||
        !on_disk_as_row(*state))
      continue;
    // Both sides are noted, since a changed kept file makes the deletion as wrong as a changed
    // copy.
    note(kept.kept);
    note(*state);
    out.push_back(std::move(it));
  }
  return out;
}

// Step 5: companions, sizes and the token.
Status describe_plan(const sqlite::Connection& c, bool group_raw_pairs, DeletePlan& plan) {
  // The left joins keep the row of a file without a partner. A partner whose folder row is missing
  // gets a null path and is not taken as a companion.
  VYX_TRY(auto st, c.prepare_cached(
                       "SELECT a.size, a.media_subtype, p.id, pf.path || '/' || p.name, p.size FROM afiles a "
                       "LEFT JOIN afiles p ON p.id = a.live_photo_video_id LEFT JOIN afolders pf ON pf.id = p.folder_id "
                       "WHERE a.id = ?1"));
  // Collected before the main loop, so that a partner appearing later in the plan is recognized as
  // an item and not counted a second time.
  std::unordered_set<std::int64_t> planned;
  for (const auto& it : plan.items) planned.insert(it.file_id);
  std::unordered_set<std::int64_t> added;
  Blake3 token;
  // The explicit length is needed because a view made from "\x00" alone would be empty. Hashing
  // the flag first gives the two pairing modes different tokens even for the same items.
  token.update(std::string_view(group_raw_pairs ? "\x01" : "\x00", 1));
  // Each record has a fixed length: one tag byte, eight bytes of id, eight of size, and the digest
  // of the path. Hashing the path separately keeps neighbouring records from running together, and
  // the tag separates items from companions.
  auto hash_part = [&token](char tag, std::int64_t id, std::int64_t size, const std::string& path) {
    token.update(std::string_view(&tag, 1));
    token.update_le(static_cast<std::uint64_t>(id), 8);
    token.update_le(static_cast<std::uint64_t>(size), 8);
    Blake3 path_hash;
    path_hash.update(path);
    const Blake3Digest d = path_hash.digest();
    token.update(std::span<const std::uint8_t>(d.data(), d.size()));
  };
  auto& p = plan.preview;
  for (const auto& it : plan.items) {
    st->reset();
    VYX_TRY_STATUS(st->bind(1, it.file_id));
    VYX_TRY(bool has, st->step());
    std::int64_t size = 0;
    std::optional<std::string> subtype;
    std::optional<std::int64_t> partner;
    std::optional<std::string> partner_path;
    std::optional<std::int64_t> partner_size;
    if (has) {
      const auto r = st->row();
      VYX_TRY(auto s, r.get<std::optional<std::int64_t>>(0));
      size = s.value_or(0);
      VYX_TRY(subtype, r.get<std::optional<std::string>>(1));
      VYX_TRY(partner, r.get<std::optional<std::int64_t>>(2));
      VYX_TRY(partner_path, r.get<std::optional<std::string>>(3));
      VYX_TRY(partner_size, r.get<std::optional<std::int64_t>>(4));
    }
    p.bytes = saturating_add(p.bytes, size);
    hash_part('\x00', it.file_id, size, it.path);
    const bool raw_owner = subtype == "raw_jpeg_pair";
    // `insert` stands last because it has a side effect: a partner is recorded only after every
    // other condition holds. If items 3 and 4 share partner 9, it is attached to 3 and counted
    // once. A raw pair's partner joins only when pairs are grouped.
    if (partner && partner_path && (group_raw_pairs || !raw_owner) && !planned.contains(*partner) &&
        added.insert(*partner).second) {
      const std::int64_t companion_size = partner_size.value_or(0);
      p.bytes = saturating_add(p.bytes, companion_size);
      hash_part('\x01', *partner, companion_size, *partner_path);
      plan.companions[it.file_id] = {fileops::BatchDeleteFile{*partner, *partner_path}};
      if (raw_owner) ++p.rawCompanionCount;
    }
  }
  // The token depends on the order of the items as well as on their ids, sizes and paths, so
  // preview and deletion must produce the plan in the same order.
  p.token = token.hex();
  p.itemCount = plan.items.size();
  // Three items with two companions give an item count of 3 and a file count of 5.
  p.fileCount = plan.items.size() + added.size();
  for (std::size_t i = 0; i < plan.items.size() && i < kPreviewIds; ++i) p.previewFileIds.push_back(plan.items[i].file_id);
  return ok();
}

}  // namespace

// Restricts only requests for a similar group, which must list file ids and may not combine with
// the other selectors. Other requests pass, because `select_raw_items` settles their precedence.
Status check_dedup_delete_request(const DedupDeleteRequest& request) {
  if (!request.similar_group_id) return ok();
  if (request.delete_all || request.group_ids) return fail(std::string(kInvalidSimilarRequest));
  if (!request.file_ids) return fail(std::string(kMissingSimilarFileIds));
  return ok();
}

Result<DeletePlan> plan_dedup_delete(const sqlite::Connection& c, const DedupDeleteRequest& request) {
  VYX_TRY_STATUS(check_dedup_delete_request(request));
  const bool similar = request.similar_group_id.has_value();
  VYX_TRY(auto raw, select_raw_items(c, request));
  std::map<std::int64_t, std::int64_t> group_of;
  std::vector<PlanEntry> entries;
  for (auto& r : raw) {
    // A file may be selected through several groups. The id is copied here before the entry is
    // moved away on the next line.
    group_of.emplace(r.entry.file_id, r.group);  // the first selection of an id stands
    entries.push_back(std::move(r.entry));
  }
  // A similar request counts the distinct ids it was given, so ids that produced no entry show up
  // as unplanned: 5, 5, 7 with one item planned leaves 1. Other requests count the distinct files
  // selected.
  const std::size_t asked = similar ? std::set<std::int64_t>(request.file_ids->begin(), request.file_ids->end()).size()
                                    : group_of.size();
  DeletePlan plan;
  VYX_TRY(auto deletable, filter_deletable_items(c, std::move(entries), request.group_raw_pairs, similar));
  VYX_TRY(plan.items, keep_current_content(c, std::move(deletable), group_of, similar, plan.checks));
  // The comparison keeps the unsigned subtraction from wrapping around.
  plan.unplanned = asked > plan.items.size() ? asked - plan.items.size() : 0;
  VYX_TRY_STATUS(describe_plan(c, request.group_raw_pairs, plan));
  return plan;
}

// Hashes every noted file again and returns the ids that differ. A file that cannot be read counts
// as changed and is written without a hash. The corrections are stored so that the next plan works
// from what was found here; if that write fails, its error is returned in place of the list.
Result<std::vector<std::int64_t>> recheck_plan_content(sqlite::Connection& c, const std::vector<ContentCheck>& checks) {
  std::vector<std::uint8_t> buffer;
  std::vector<HashWrite> corrections;
  std::vector<std::int64_t> changed;
  for (const auto& check : checks) {
    auto digest = hash_file_content(check.path, buffer);
    // An equal digest is the only outcome that leaves a file out of `changed`.
    if (digest && *digest == check.hash) continue;
    changed.push_back(check.file_id);
    HashWrite w{check.file_id, std::nullopt, check.size, check.mtime, 0};
    if (digest) w.hash = std::move(*digest);
    w.computed_at = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    corrections.push_back(std::move(w));
  }
  if (!corrections.empty()) {
    VYX_TRY_STATUS(write_hash_batch(c, corrections));
  }
  return changed;
}

Result<DedupDeleteResult> dedup_delete_blocking(const fileops::DeleteRun& run, const DedupDeleteRequest& request) {
  VYX_TRY_STATUS(check_dedup_delete_request(request));
  VYX_TRY(db::PooledConnection pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  DeletePlan plan;
  {
    // The plan is built by many separate queries; inside one transaction they all see the same
    // state of the database.
    VYX_TRY(auto tx, sqlite::begin(c));
    VYX_TRY(plan, plan_dedup_delete(c, request));
    // A preview returns before the token test, since this is where the caller first obtains the
    // token.
    if (request.preview) {
      DedupDeleteResult out;
      out.failedCount = plan.unplanned;
      out.preview = std::move(plan.preview);
      return out;  // the transaction ends unused
    }
    // A missing token is refused like a differing one. If a further copy has been selected since
    // the preview, the tokens differ and nothing is deleted.
    if (!request.plan_token || *request.plan_token != plan.preview.token) return fail(std::string(kPlanChanged));
    // Committed before anything is deleted: no transaction stays open while files go.
    VYX_TRY_STATUS(tx.commit());
  }
  // The plan trusts stored hashes; what goes must still be a copy of what stays.
  VYX_TRY(auto changed, recheck_plan_content(c, plan.checks));
  // One changed file stops the whole request, before any deletion has begun.
  if (!changed.empty()) return fail(std::string(kPlanChanged));

  std::vector<std::pair<std::int64_t, std::string>> folders;
  std::vector<fileops::BatchDeleteFile> files;
  for (const auto& it : plan.items) {
    // Folders are noted for all planned items and narrowed later to those really deleted.
    // "/a/b.jpg" gives "/a"; a path without a slash gives no folder.
    if (auto slash = it.path.rfind('/'); slash != std::string::npos) folders.emplace_back(it.file_id, it.path.substr(0, slash));
    files.push_back({it.file_id, it.path});
  }
  VYX_TRY(auto deleted, fileops::delete_files_entry(run, files, request.group_raw_pairs, &plan.companions));

  DedupDeleteResult out;
  {
    // The files are already gone at this point, so a failure to clean up is added to `errors` and
    // does not turn the result into an error.
    auto cleanup = db::open_pooled_connection();
    if (!cleanup) {
      out.errors.push_back(fmt::format("Failed to open DB for duplicate group cleanup: {}", cleanup.error()));
    } else if (auto s = cleanup->connection().exec(
                   "DELETE FROM duplicate_groups WHERE id NOT IN (SELECT DISTINCT group_id FROM duplicate_group_items)");
               !s) {
      out.errors.push_back(fmt::format("Failed to clean up empty duplicate groups: {}", s.error()));
    }
  }
  // Copies the ids before the list itself may be moved into the result below.
  const std::unordered_set<std::int64_t> gone(deleted.deleted_file_ids.begin(), deleted.deleted_file_ids.end());
  // The set names each folder once, in sorted order, however many of its files were deleted.
  std::set<std::string> affected;
  for (const auto& [id, folder] : folders)
    if (gone.contains(id)) affected.insert(folder);
  out.affectedFolderPaths.assign(affected.begin(), affected.end());
  // Counts planned items only, so companions deleted along with them do not raise the number.
  for (const auto& it : plan.items) out.deletedCount += gone.contains(it.file_id) ? 1 : 0;
  // The interface refreshes a whole-library deletion through the folders.
  if (!(request.delete_all && !request.similar_group_id)) out.deletedFileIds = std::move(deleted.deleted_file_ids);
  // Must follow the cleanup, whose errors count too: 2 failed files, 1 unplanned item and 1
  // cleanup error give 4.
  out.failedCount = deleted.failed_count + plan.unplanned + out.errors.size();
  out.trashFailedFileIds = std::move(deleted.trash_failed_file_ids);
  return out;
}

}  // namespace vyx::dedup
