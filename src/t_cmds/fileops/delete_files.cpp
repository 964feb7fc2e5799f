/*
 * Deletes library files from disk together with the paired files and sidecars that go with them,
 * then removes their rows. Each entry point resolves and checks its files first, opens a
 * DeleteRecord before the first deletion, and passes the paths through the primitive that the run
 * supplies. The order matters: media, XMP sidecars, rows, then Apple sidecars, whose check asks
 * the library as well as the disk. The batch with a selection turns the engine's sidecar steps off
 * and sweeps them itself, because it must protect the sidecars of files that stay.
 */
#include "t_cmds/fileops/delete_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "core/diag.hpp"
#include "metadata/files/sidecars.hpp"
#include "platform/sys_error.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_cmds/fileops/companions.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/delete_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

// Wraps the on-disk operation record of one deletion. The sweeps extend it through add() before
// they delete, so a path is listed before it goes. It keeps a reference to the run, which must
// therefore outlive it.
class DeleteRecord {
 public:
  // Writes the record listing `files` (with their ids) before anything is deleted.
  static Result<DeleteRecord> begin(const DeleteRun& run, const std::vector<BatchDeleteFile>& files) {
    OpRecord rec;
    rec.kind = "delete";
    rec.library_id = run.library_id;
    for (const auto& f : files) rec.deletes.push_back({f.file_id, f.file_path});
    DeleteRecord out{run};
    VYX_TRY(out.record_, run.begin_record(rec));
    return out;
  }

  // Lists sidecars about to go.
  Status add(const std::vector<fs::path>& sidecars) {
    // Having no record is a valid state: the sweeps then go on unrecorded. An empty list returns
    // early too, which saves a rewrite that would change nothing.
    if (!record_ || sidecars.empty()) return ok();
    // Sidecars have no library row, so they are listed under id 0.
    for (const auto& s : sidecars) record_->record().deletes.push_back({0, s});
    // A failure here or in the rewrite means that the file on disk may not list these sidecars, so
    // callers must not delete them after an error.
    VYX_TRY_STATUS(run_.check("record"));
    return record_->rewrite();
  }

  // The rows step failed: the next start removes the rows of what went.
  void keep() {
    if (record_) record_->keep();
  }

 private:
  explicit DeleteRecord(const DeleteRun& run) : run_(run) {}

  const DeleteRun& run_;
  std::optional<OperationRecord> record_;
};

namespace {

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

// The rows of the deleted files go in one transaction.
Status remove_rows(const DeleteRun& run, const std::vector<std::int64_t>& ids) {
  // Nothing went, for instance because every deletion failed, so the database is left alone.
  if (ids.empty()) return ok();
  VYX_TRY_STATUS(run.check("db-begin"));
  VYX_TRY_STATUS(db::delete_file_rows(ids));
  return ok();
}

// A listed file must still be its row's: after an outside rename the file at the path is
// another one, after a library switch the id is another library's.
Status check_listed_file(const std::optional<db::AFile>& row, const BatchDeleteFile& listed) {
  if (!row) return failf(ErrorCode::not_found, "File is not in the library: {}", listed.file_path);
  // The row's path is optional, and an empty one never equals the listed text, so a row without a
  // path is refused here too.
  if (row->file_path != listed.file_path) return failf("File moved or renamed since it was listed: {}", listed.file_path);
  return ok();
}

// Loads all rows with one query, then checks the files in list order; the first mismatch fails the
// whole batch, before a record exists or anything is deleted.
Status check_listed_files(const std::vector<BatchDeleteFile>& files) {
  std::vector<std::int64_t> ids;
  for (const auto& f : files) ids.push_back(f.file_id);
  VYX_TRY(std::vector<db::AFile> rows, db::load_files_by_ids(ids));
  std::map<std::int64_t, db::AFile> by_id;
  for (auto& r : rows)
    if (r.id) by_id.emplace(*r.id, std::move(r));
  for (const auto& f : files) {
    auto it = by_id.find(f.file_id);
    VYX_TRY_STATUS(check_listed_file(it == by_id.end() ? std::nullopt : std::optional<db::AFile>(it->second), f));
  }
  return ok();
}

// Rows without an id or a path are dropped, as there would be nothing to delete or no row to
// remove.
std::vector<BatchDeleteFile> paired_files_of(const std::vector<db::AFile>& rows) {
  std::vector<BatchDeleteFile> out;
  for (const auto& r : rows)
    if (r.id && r.file_path) out.push_back({*r.id, *r.file_path});
  return out;
}

std::string unavailable(const std::string& path) { return fmt::format("original_unavailable: {}", path); }

// One listed file and the partners that go with it. The partners are tried only after the file
// itself was deleted.
struct Group {
  BatchDeleteFile file;
  std::vector<BatchDeleteFile> paired;
};

// Every file with its paired files, each id once; nothing is touched, so an unreachable file
// anywhere stops the batch before the first deletion.
Result<std::vector<Group>> plan_groups(const std::vector<BatchDeleteFile>& files, bool group_raw_pairs,
                                       const CompanionMap* map) {
  std::vector<Group> groups;
  std::unordered_set<std::int64_t> planned;
  for (const auto& f : files) {
    // The set covers main files and partners alike. With files A, B and B as A's partner, A's
    // group takes B and B's own turn is skipped; with B listed first, B gets its own group and A's
    // group leaves it out.
    if (!planned.insert(f.file_id).second) continue;
    if (!utils::probe_file_accessibility(f.file_path)) return fail(unavailable(f.file_path));
    std::vector<BatchDeleteFile> paired;
    // A given map replaces the library lookup completely: a file missing from it has no partners.
    // An empty map therefore means that each file goes alone, while a null pointer means that the
    // library is asked.
    if (map) {
      if (auto it = map->find(f.file_id); it != map->end()) paired = it->second;
    } else {
      VYX_TRY(std::vector<db::AFile> rows, db::load_companion_files(f.file_id, group_raw_pairs));
      paired = paired_files_of(rows);
    }
    Group g{f, {}};
    for (auto& p : paired) {
      if (p.file_path.empty()) continue;
      if (!utils::probe_file_accessibility(p.file_path)) return fail(unavailable(p.file_path));
      // Probed first and claimed second, so an unreachable partner stops the plan even when an
      // earlier group already holds it.
      if (planned.insert(p.file_id).second) g.paired.push_back(std::move(p));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<BatchDeleteFile> files_of(const std::vector<Group>& groups) {
  std::vector<BatchDeleteFile> out;
  for (const auto& g : groups) {
    out.push_back(g.file);
    out.insert(out.end(), g.paired.begin(), g.paired.end());
  }
  return out;
}

std::vector<fs::path> media_paths(const std::vector<Group>& groups) {
  std::vector<fs::path> out;
  for (const auto& f : files_of(groups)) out.push_back(f.file_path);
  return out;
}

// Deletes group by group, then (with sidecars) the XMP sweep, the rows and the Apple sweep.
Result<BatchDeleteResult> run_groups(const DeleteRun& run, DeleteRecord& record, const std::vector<Group>& groups,
                                     bool sidecars) {
  const DeletePrimitive d = run.primitive();
  BatchDeleteResult result;
  for (const auto& g : groups) {
    bool failed = false;
    // When the main file cannot go, its partners are not tried and its id stays out of the deleted
    // list, so the group keeps its files and its rows.
    if (auto s = d(g.file.file_path); !s) {
      if (!run.permanently) result.trash_failed_file_ids.push_back(g.file.file_id);
      ++result.failed_count;
      continue;
    }
    result.deleted_file_ids.push_back(g.file.file_id);
    for (const auto& p : g.paired) {
      if (d(p.file_path)) {
        result.deleted_file_ids.push_back(p.file_id);
      } else {
        diag::err("Failed to delete paired file: {}", p.file_path);
        failed = true;
      }
    }
    // A group adds at most one to the count: a main file that went while three partners failed
    // counts 1, not 3. The partners that did go are still in the deleted list.
    if (failed) ++result.failed_count;
  }
  if (sidecars) {
    // All planned paths are passed, including those that failed; the sweep skips a file that still
    // exists, so their sidecars stay.
    auto errors = delete_orphan_xmp_sidecars(d, media_paths(groups), {}, &record);
    if (!errors.empty()) {
      ++result.failed_count;
      diag::err("Failed to delete XMP sidecars: {}", joined(errors, "; "));
    }
  }
  if (auto s = remove_rows(run, result.deleted_file_ids); !s) {
    // The files are gone but their rows are not, so the record has to survive this return.
    record.keep();
    return failf("Error while deleting files from DB: {}", s.error());
  }
  if (sidecars) {
    // The Apple sweep does not test whether a media file still exists, so it is given only the
    // paths that were really deleted.
    const std::set<std::int64_t> deleted(result.deleted_file_ids.begin(), result.deleted_file_ids.end());
    std::vector<fs::path> gone;
    for (const auto& f : files_of(groups))
      if (deleted.count(f.file_id)) gone.push_back(f.file_path);
    result.failed_count += sweep_apple_sidecars(d, gone, {}, &record);
  }
  return result;
}

}  // namespace

// Plans first and deletes second: it gathers the sidecars of each vanished media file, lists them
// in the record when there is one, then deletes them. Problems are collected as texts rather than
// ending the sweep, so one bad folder does not hold up the others. Call it after the media
// deletions, since a file still present keeps its sidecars.
std::vector<std::string> delete_orphan_xmp_sidecars(const DeletePrimitive& d, const std::vector<fs::path>& media,
                                                    const std::set<std::string>& protected_keys, DeleteRecord* record) {
  std::vector<std::string> errors;
  std::vector<fs::path> visited, planned;
  std::map<fs::path, sidecars::DirIndex> indexes;
  std::set<std::string> handled;
  for (const auto& m : media) {
    visited.push_back(m);
    // The sidecars of a file that is still there are never deleted.
    if (utils::path_entry_exists(m)) continue;
    const fs::path dir = sidecars::parent_or_dot(m);
    auto it = indexes.find(dir);
    if (it == indexes.end()) {
      auto index = sidecars::index_sidecar_directory(dir);
      // A failed index is not stored, so each further file of that folder tries again and adds its
      // own error.
      if (!index) {
        errors.push_back(index.error());
        continue;
      }
      it = indexes.emplace(dir, std::move(*index)).first;
    }
    const sidecars::DirIndex& index = it->second;
    for (const auto& candidate : sidecars::sidecars_for_stem(index, m)) {
      // Files such as IMG_1.JPG and IMG_1.MOV can lead to the same IMG_1.xmp, which must be
      // planned once; a second deletion would report a false failure.
      if (!handled.insert(sidecars::path_key(candidate)).second) continue;
      // Dropping ".xmp" leaves the name the sidecar belongs to: "IMG_1.CR2" for IMG_1.CR2.xmp, but
      // "IMG_1" for IMG_1.xmp. Both forms are looked up below.
      const std::string stem = candidate.stem().string();
      if (!stem.empty()) {
        // Claimed by a file that stays, or used by one still in the folder.
        if (protected_keys.count(sidecars::path_key(dir / stem)) || index.files_by_key.count(stem)) continue;
      }
      visited.push_back(candidate);
      struct stat st {};
      // lstat does not follow links, so a symbolic link fails the regular-file test below and is
      // reported instead of deleted.
      if (::lstat(candidate.c_str(), &st) != 0) {
        errors.push_back(platform::last_sys_error().message);
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        errors.push_back(fmt::format("XMP sidecar is not a regular file: {}", utils::path_text(candidate)));
        continue;
      }
      planned.push_back(candidate);
    }
  }
  if (record)
    if (auto s = record->add(planned); !s) {
      errors.push_back(s.error());
      // Without a record entry a killed process would leave these deletions unknown, so none of
      // them is carried out.
      planned.clear();
    }
  for (const auto& p : planned)
    if (auto s = d(p); !s) errors.push_back(s.error());
  // Runs after failures as well, and covers the media files along with the sidecars, because the
  // folder contents changed for both.
  sidecars::invalidate_sidecar_dir_cache(visited);
  return errors;
}

// Looks for a user of the sidecar on disk first and asks the library only when the folder shows
// none. An entry counts when its full name or its stem equals the sidecar's stem, ASCII case
// ignored: IMG_1.CR2 uses IMG_1.aae by its stem, and IMG_1.JPG uses IMG_1.JPG.aae by its full
// name.
bool sidecar_in_use(const fs::path& sidecar) {
  const fs::path dir = sidecar.parent_path();
  const std::string stem = sidecar.stem().string();
  if (dir.empty() || stem.empty() || !utils::is_valid_utf8(stem)) return false;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return false;
  bool used = false;
  while (dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    const fs::path entry(name);
    // The names first: a folder of thousands is read for every sidecar asked about.
    if (!utils::ascii_iequals(name, stem) && !utils::ascii_iequals(entry.stem().string(), stem)) continue;
    const std::string ext = utils::ascii_lower(entry.extension().string());
    // Sidecars do not count as users. Otherwise IMG_1.aae would match its own stem and could never
    // be deleted.
    if (ext == ".aae" || ext == ".xmp") continue;
    struct stat st {};
    // Only a confirmed directory is passed over; an entry that stat cannot read, such as a
    // dangling link, counts as a user and keeps the sidecar.
    if (::stat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // links followed
    used = true;
    break;
  }
  ::closedir(listing);
  if (used) return true;
  const std::string folder = dir.string();
  if (!utils::is_valid_utf8(folder)) return false;
  auto tracked = db::library_file_uses_stem(folder, stem);
  return !tracked || *tracked;  // a database error counts as in use: the sidecar stays
}

// Returns the number of failures, which callers add to their own count. The media files and their
// rows must be gone before the call, or sidecar_in_use would find them and keep every sidecar.
std::uint64_t sweep_apple_sidecars(const DeletePrimitive& d, const std::vector<fs::path>& media,
                                   const std::vector<fs::path>& protected_sidecars, DeleteRecord* record) {
  std::set<std::string> handled;
  std::vector<fs::path> planned;
  // Each folder listed once for the whole sweep (nothing is deleted while planning): a batch of
  // thousands of files in one folder would read the folder once a file.
  AppleSidecarCache listings;
  for (const auto& m : media)
    for (const auto& s : apple_sidecar_paths(listings, m)) {
      const std::string text = s.string();
      if (!utils::is_valid_utf8(text)) continue;
      // Compares exact paths, so the protected list has to be built by the same folder listing,
      // which gives the names as they are on disk.
      if (std::find(protected_sidecars.begin(), protected_sidecars.end(), s) != protected_sidecars.end()) continue;
      if (!handled.insert(utils::ascii_lower(text)).second) continue;
      if (sidecar_in_use(s)) continue;
      planned.push_back(s);
    }
  std::uint64_t failures = 0;
  if (record)
    if (auto s = record->add(planned); !s) {
      diag::err("Failed to delete Apple sidecar: {}", s.error());
      // Nothing was deleted, and the whole refused plan counts as one failure however many
      // sidecars it held.
      return planned.empty() ? 0 : 1;
    }
  for (const auto& p : planned)
    if (auto s = d(p); !s) {
      ++failures;
      diag::err("Failed to delete Apple sidecar: {}", s.error());
    }
  sidecars::invalidate_sidecar_dir_cache(planned);
  return failures;
}

// Deletes one file with its partners. Up to the main file's deletion a problem ends the call with
// nothing deleted; after it, failures of partners and sidecars become logged warnings, and only a
// failure of the rows step is still returned as an error.
Result<BatchDeleteResult> delete_file_with_companions(const DeleteRun& run, std::int64_t file_id, const fs::path& path,
                                                      bool group_raw_pairs) {
  const BatchDeleteFile listed{file_id, path.string()};
  VYX_TRY(std::optional<db::AFile> row, db::load_file(file_id));
  VYX_TRY_STATUS(check_listed_file(row, listed));
  VYX_TRY(std::vector<db::AFile> rows, db::load_companion_files(file_id, group_raw_pairs));
  const std::vector<BatchDeleteFile> paired = paired_files_of(rows);
  // The main file itself is not probed: a trash that cannot take it answers a trash failure.
  for (const auto& p : paired)
    if (!utils::probe_file_accessibility(p.file_path)) return fail(unavailable(p.file_path));

  std::vector<BatchDeleteFile> listed_files{listed};
  listed_files.insert(listed_files.end(), paired.begin(), paired.end());
  VYX_TRY(DeleteRecord record, DeleteRecord::begin(run, listed_files));

  const DeletePrimitive d = run.primitive();
  if (auto s = d(path); !s) {
    // A failed permanent deletion is an error, while a failed move to the trash is a normal result
    // naming the file in the trash-failed list, so the caller can tell the two apart.
    if (run.permanently) return fail(s.error());
    return BatchDeleteResult{{}, 1, {file_id}};
  }
  BatchDeleteResult result;
  result.deleted_file_ids.push_back(file_id);
  std::vector<std::string> warnings;
  // Holds only what really went, so the XMP sweep never considers a partner whose deletion failed.
  std::vector<fs::path> gone{path};
  for (const auto& p : paired) {
    if (auto s = d(p.file_path); !s) {
      warnings.push_back(fmt::format("Failed to delete paired media '{}': {}", p.file_path, s.error()));
      continue;
    }
    result.deleted_file_ids.push_back(p.file_id);
    gone.push_back(p.file_path);
  }
  if (auto errors = delete_orphan_xmp_sidecars(d, gone, {}, &record); !errors.empty())
    warnings.push_back(joined(errors, "; "));
  if (auto s = remove_rows(run, result.deleted_file_ids); !s) {
    record.keep();
    return failf("Error while deleting removed files from DB: {}", s.error());
  }
  // After the rows: an Apple sidecar goes only when no file, on disk or in the library, still
  // uses it (IMG_1.aae holds the edits of an IMG_1.CR2 shown apart from IMG_1.JPG).
  bool apple_failed = sweep_apple_sidecars(d, {path}, {}, &record) > 0;
  for (const auto& w : warnings) diag::err("{}", w);
  // The count is a flag here: two failed partners and a failed sidecar still give 1.
  result.failed_count = warnings.empty() && !apple_failed ? 0 : 1;
  return result;
}

Result<BatchDeleteResult> delete_files_with_companions(const DeleteRun& run, const std::vector<BatchDeleteFile>& files,
                                                       bool group_raw_pairs, const CompanionMap* map, bool sidecars) {
  VYX_TRY(std::vector<Group> groups, plan_groups(files, group_raw_pairs, map));
  // An empty batch returns before a record is written.
  if (groups.empty()) return BatchDeleteResult{};
  VYX_TRY(DeleteRecord record, DeleteRecord::begin(run, files_of(groups)));
  return run_groups(run, record, groups, sidecars);
}

Result<BatchDeleteResult> delete_files_entry(const DeleteRun& run, const std::vector<BatchDeleteFile>& files,
                                             bool group_raw_pairs, const CompanionMap* map) {
  return delete_files_with_companions(run, files, group_raw_pairs, map, true);
}

// Checks the selection against the current rows and splits it: `deletion` is what goes, `kept` the
// paths whose sidecars must stay, `expected` all the files named, and `pairs` the (primary,
// partner) ids for the thumbnail step. It only reads, so any mismatch fails before a deletion.
// `companions` runs parallel to `files`, with an empty entry for a file without a partner.
Result<ExpandedSelection> expand_delete_selection(const std::vector<BatchDeleteFile>& files,
                                                  const FileDeleteSelection& selection, bool group_raw_pairs) {
  constexpr std::string_view kPairsChanged = "RAW pair selection changed";
  constexpr std::string_view kChanged = "File deletion selection changed";
  if (selection.companions.size() != files.size()) return fail(std::string(kPairsChanged));
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ids.push_back(files[i].file_id);
    if (selection.companions[i]) ids.push_back(selection.companions[i]->file_id);
  }
  // A repeated id makes the set smaller than the list: 5, 6, 6 gives 2 against 3. This also
  // refuses a file listed both on its own and as a partner.
  if (std::set<std::int64_t>(ids.begin(), ids.end()).size() != ids.size()) return fail(std::string(kPairsChanged));
  VYX_TRY(std::vector<db::AFile> rows, db::load_files_by_ids(ids));
  std::map<std::int64_t, db::AFile> by_id;
  for (auto& r : rows)
    if (r.id) by_id.emplace(*r.id, std::move(r));

  ExpandedSelection out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const BatchDeleteFile& f = files[i];
    auto fr = by_id.find(f.file_id);
    if (fr == by_id.end() || fr->second.file_path != f.file_path) return fail(std::string(kChanged));
    out.expected.push_back(f);
    const auto& c = selection.companions[i];
    if (!c) {
      out.deletion.push_back(f);
      continue;
    }
    auto cr = by_id.find(c->file_id);
    if (cr == by_id.end() || fr->second.live_photo_video_id != c->file_id) return fail(std::string(kChanged));
    const bool raw_pair = fr->second.media_subtype == "raw_jpeg_pair";
    // A RAW pair is accepted only while pairs are grouped; any other file with a companion must be
    // a Live Photo.
    if (raw_pair ? !group_raw_pairs : fr->second.media_subtype != "live_photo") return fail(std::string(kChanged));
    if (cr->second.file_path != c->file_path) return fail(std::string(kChanged));
    if (raw_pair && cr->second.media_subtype == "live_photo") return fail(std::string(kChanged));
    out.expected.push_back(*c);
    // Both halves of a Live Photo go whatever the scope says, as the scope applies to RAW pairs
    // alone.
    if (!raw_pair) {
      out.deletion.push_back(f);
      out.deletion.push_back(*c);
      continue;
    }
    out.pairs.emplace_back(f.file_id, c->file_id);
    switch (selection.scope) {
      case RawPairDeleteScope::both:
        out.deletion.push_back(f);
        out.deletion.push_back(*c);
        break;
      // For file 10 (IMG_1.CR2) with companion 11 (IMG_1.JPG), this scope deletes 10, keeps the
      // path of IMG_1.JPG and records the pair (10, 11).
      case RawPairDeleteScope::raw:
        out.deletion.push_back(f);
        out.kept.push_back(c->file_path);
        break;
      case RawPairDeleteScope::companion:
        out.deletion.push_back(*c);
        out.kept.push_back(f.file_path);
        break;
    }
  }
  // Partners left behind: a pair row outside the deletion that points at a file that goes.
  std::set<std::int64_t> deleting;
  for (const auto& f : out.deletion)
    if (f.file_id > 0) deleting.insert(f.file_id);
  VYX_TRY(std::vector<db::PairPrimaryRow> primaries,
          db::load_pair_primaries_of(std::vector<std::int64_t>(deleting.begin(), deleting.end())));
  for (const auto& p : primaries) {
    // A primary that goes as well needs neither protection for its sidecars nor a new thumbnail.
    if (deleting.count(p.id)) continue;
    out.kept.push_back(p.path);
    out.pairs.emplace_back(p.id, p.partner_id);
  }
  return out;
}

// Without a selection the listed files are checked and the engine finds partners and sidecars
// itself. With one, the expanded plan decides exactly what goes, and the sidecar sweeps run here,
// where the kept files are known.
Result<BatchDeleteResult> batch_delete_files_blocking(const DeleteRun& run, const std::vector<BatchDeleteFile>& files,
                                                      bool group_raw_pairs,
                                                      const std::optional<FileDeleteSelection>& selection) {
  if (!selection) {
    VYX_TRY_STATUS(check_listed_files(files));
    return delete_files_entry(run, files, group_raw_pairs);
  }
  VYX_TRY(std::string current, config::load_current_library_id());
  if (current != selection->library_id) return fail(ErrorCode::library_changed, "Library changed");
  VYX_TRY(ExpandedSelection plan, expand_delete_selection(files, *selection, group_raw_pairs));

  // The engine deletes exactly the planned files: no pair lookup, no sidecars of its own.
  const CompanionMap none;
  VYX_TRY(std::vector<Group> groups, plan_groups(plan.deletion, false, &none));
  VYX_TRY(DeleteRecord record, DeleteRecord::begin(run, files_of(groups)));
  // If the rows step fails, this returns before the sweeps below, so the sidecars stay.
  VYX_TRY(BatchDeleteResult result, run_groups(run, record, groups, false));

  const std::set<std::int64_t> deleted(result.deleted_file_ids.begin(), result.deleted_file_ids.end());
  std::vector<fs::path> deleted_paths, kept = plan.kept;
  // A planned file that could not be deleted moves to the kept side here, so its sidecars are
  // protected like those of a file meant to stay.
  for (const auto& e : plan.expected)
    (deleted.count(e.file_id) ? deleted_paths : kept).push_back(e.file_path);

  std::set<std::string> protected_keys;
  for (const auto& k : kept) {
    const fs::path dir = sidecars::parent_or_dot(k);
    // Both names a sidecar can carry are protected. A kept IMG_1.JPG gives the keys of IMG_1.JPG
    // and IMG_1, so IMG_1.JPG.xmp and the shared IMG_1.xmp stay, while IMG_1.CR2.xmp is not
    // protected by them.
    protected_keys.insert(sidecars::path_key(dir / k.filename()));
    protected_keys.insert(sidecars::path_key(dir / k.stem()));
  }
  const DeletePrimitive d = run.primitive();
  if (auto errors = delete_orphan_xmp_sidecars(d, deleted_paths, protected_keys, &record); !errors.empty()) {
    ++result.failed_count;
    diag::err("Failed to delete XMP sidecars: {}", joined(errors, "; "));
  }
  // A file whose partner went may have had its thumbnail made from that partner.
  for (const auto& [primary, partner] : plan.pairs)
    if (deleted.count(partner) && !deleted.count(primary))
      if (auto s = cache::delete_thumbnail(primary); !s) diag::err("Failed to invalidate RAW thumbnail: {}", s.error());

  std::vector<fs::path> protected_sidecars;
  // Shared by all kept files, so each folder is read once here; the sweep below makes its own
  // listing.
  AppleSidecarCache listings;
  for (const auto& k : kept)
    if (utils::is_valid_utf8(k.string())) {
      auto claimed = apple_sidecar_paths(listings, k);
      protected_sidecars.insert(protected_sidecars.end(), claimed.begin(), claimed.end());
    }
  result.failed_count += sweep_apple_sidecars(d, deleted_paths, protected_sidecars, &record);
  return result;
}

}  // namespace vyx::fileops
