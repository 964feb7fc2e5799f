/*
 * Carries a media file, its companions and its sidecars to another folder as one unit that can be
 * undone. Each operation settles the target names in a plan, lists the intended steps in a record,
 * then transfers sidecars, companions and main file in that order. The commit point is the
 * database call for the two moves and the record's "committed" phase for a copy. Before it, a
 * failure leads to a rollback; after it, only cleanup and thumbnails remain. Stage times add up in
 * a per-thread counter.
 */
#include "t_cmds/fileops/group_transfer.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fmt/format.h>

#include "core/diag.hpp"
#include "platform/sys_error.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_cmds/fileops/companions.hpp"
#include "t_cmds/fileops/name_helpers.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/scan_rows.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

namespace {

constexpr std::uint32_t kMaxNameVariants = 10'000;

// Any entry, a dangling link included, takes the name.
bool taken(const fs::path& p) {
  // stat would follow a link and report a dangling one as absent. Sources and backups are looked
  // for with this test too.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Adds the time since the last mark to `slot`.
class Stopwatch {
 public:
  // Each lap starts where the last one ended. Time is added, not stored: two operations that plan
  // for 0.2 s and 0.3 s leave 0.5 in `planning`.
  void lap(double& slot) {
    const auto now = std::chrono::steady_clock::now();
    slot += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

Status write_record(const FileOpRun& env, OperationRecord& record) {
  VYX_TRY_STATUS(env.check("record"));
  return record.rewrite();
}

// The sidecars go first. The record, prepared but not written, is written once with their
// temporaries just before the first of them moves, or after the sidecars when there are none:
// either way before the operation's first disk step.
Result<XmpTransfer> transfer_sidecars(const FileOpRun& env, OperationRecord& record, const fs::path& main_source,
                                      const GroupTransferPlan& plan, DirIndexCache& cache, bool copy) {
  // Main file first, then the companions: the same list from which plan_group_transfer made
  // plan.xmp. The two must stay alike, since that plan is carried out here.
  std::vector<MediaTransfer> transfers{{main_source, plan.destination}};
  for (const auto& c : plan.companions) transfers.emplace_back(c.source, c.target);
  XmpRunOptions options;
  options.steps = env.steps;
  options.refuse_existing_targets = copy;
  options.planned = &plan.xmp;
  bool written = false;
  // The journal's entries enter the record before the write, because undo_xmp can only look for
  // temporaries that the text on disk names. `written` is set after a successful write alone.
  options.before_first_step = [&](const sidecars::XmpMoveJournal& journal) -> Status {
    for (const auto& e : journal.entries)
      record.record().xmp.push_back({e.source, e.destination, e.temporary, e.copied, e.size});
    VYX_TRY_STATUS(write_record(env, record));
    written = true;
    return ok();
  };
  VYX_TRY(XmpTransfer transfer, transfer_xmp_sidecars(transfers, cache, copy, !copy, options));
  if (!written) VYX_TRY_STATUS(write_record(env, record));
  return transfer;
}

// The steps of a plan in the order they are taken: companions, then the main file.
void record_steps(OpRecord& record, RecordedStep::Op op, const fs::path& main_source, const GroupTransferPlan& plan,
                  const TransferNames& main_names) {
  // The main file has to stay last, as undo() in op_record.cpp takes the last step for it.
  // planned_step also looks at the disk for the source's identity and an entry at the target, so
  // this must run before anything moves.
  for (const auto& c : plan.companions)
    record.steps.push_back(planned_step(op, c.source, c.target, c.names.staging, c.names.backup));
  record.steps.push_back(planned_step(op, main_source, plan.destination, main_names.staging, main_names.backup));
}

// Fixes the staging and backup names ahead of the transfers, so that the record lists the very
// paths they use later. It needs the final targets and so follows the planning.
void name_transfers(GroupTransferPlan& plan, std::string_view tag, TransferNames& main_names) {
  main_names = plan_transfer_names(plan.destination, tag);
  for (auto& c : plan.companions) c.names = plan_transfer_names(c.target, tag);
}

// After an undo: whether every source is back (else the record stays for the next start).
bool all_sources_back(const OpRecord& record) {
  // Copy steps are passed over because their sources never leave. Presence alone is tested, not
  // identity.
  for (const auto& s : record.steps)
    if (s.op == RecordedStep::Op::move && !taken(s.source)) return false;
  for (const auto& x : record.xmp)
    if (!x.copy && !taken(x.source)) return false;
  return true;
}

// The backups of committed transfers that could not be removed are the next start's to remove.
bool backups_left(const std::vector<fs::path>& backups) {
  for (const auto& b : backups)
    if (taken(b)) return true;
  return false;
}

// The row of `file_id`, which must still be the file at `file_path` the caller listed.
Result<db::AFile> listed_file_row(const GroupTransferArgs& args) {
  // By now the id may belong to a row with another path. Comparing the stored path with the listed
  // one catches this before any disk step.
  VYX_TRY(std::optional<db::AFile> row, db::load_file(args.file_id));
  const std::string listed = utils::path_text(args.file_path);
  if (!row) return failf("File is not in the library: {}", listed);
  if (row->file_path.value_or("") != listed) return failf("File moved or renamed since it was listed: {}", listed);
  return std::move(*row);
}

// The group's files (the sidecars already moved); a failure has put them back, and undoes the
// sidecars too.
Result<GroupMoveResult> move_files(const FileOpRun& env, OperationRecord& record, XmpTransfer& xmp,
                                   const fs::path& main_source, const GroupTransferPlan& plan, bool replace,
                                   const TransferNames& main_names) {
  auto moved = move_file_group_files(env.steps, main_source, plan.destination, plan.companions, replace, main_names);
  if (!moved) {
    xmp.rollback();
    if (!all_sources_back(record.record())) record.keep();
  }
  return moved;
}

// The database work failed: the main file goes back, then the companions, then the sidecars;
// the record stays for the next start when something could not go back.
// Answers the operation's message.
std::string undo_group_move(GroupMoveResult& files, XmpTransfer& xmp, OperationRecord& record, const fs::path& source,
                            std::string_view what, const std::string& db_error) {
  // A failed restore does not stop the steps after it: the other files still go back, and its
  // error is appended to the message. It also keeps the record by itself, even when all the
  // sources are present.
  Status main_back = restore_transfer_source(files.main, source);
  rollback_group_moves(files.companions);
  xmp.rollback();
  if (!main_back || !all_sources_back(record.record())) record.keep();
  if (!main_back) return fmt::format("{}: {}; rollback also failed: {}", what, db_error, main_back.error());
  return fmt::format("{}: {}", what, db_error);
}

// After the commit point: each companion's record (after `before_each` for it), the sidecars,
// then the main record; the record of the operation stays when a backup could not be removed.
std::string commit_group_move(GroupMoveResult& files, XmpTransfer& xmp, DirIndexCache& cache, OperationRecord& record,
                              const std::function<void(const GroupMoveRecord&)>& before_each = {}) {
  // Each backup's path is noted before its cleanup, and the disk is asked afterwards which ones
  // remain. That, not the cleanup's return value, decides whether the record is kept.
  std::vector<fs::path> backups;
  for (auto& c : files.companions) {
    if (before_each) before_each(c);
    if (c.record.backup()) backups.push_back(*c.record.backup());
    cleanup_transfer_backup(c.record);
  }
  xmp.commit(cache);
  if (files.main.backup()) backups.push_back(*files.main.backup());
  std::string destination = cleanup_transfer_backup(files.main);
  if (backups_left(backups)) record.keep();
  return destination;
}

// The plan of a move by the file's id, with the names each transfer will use.
Result<GroupTransferPlan> plan_group_move(const GroupTransferArgs& args, bool replace, DirIndexCache& cache,
                                          TransferNames& main_names) {
  VYX_TRY(GroupTransferPlan plan, plan_group_transfer(CompanionLookup::by_id, args.file_id, args.file_path,
                                                      args.new_folder_path, replace, args.group_raw_pairs, cache));
  name_transfers(plan, "move", main_names);
  return plan;
}

// A move up to its commit point: the record written, the sidecars and the files in place.
struct StartedMove {
  // Members are destroyed in reverse order, so the record, whose destructor deletes its file,
  // outlasts the transfers it describes.
  OperationRecord record;
  XmpTransfer xmp;
  GroupMoveResult files;
};

// Fills the struct one stage at a time. An error returns early and destroys `m`, which deletes the
// record's file unless move_files has kept it. Callers do no undo of their own then, only when
// their database step fails.
Result<StartedMove> start_group_move(const FileOpRun& env, OpRecord rec, const GroupTransferArgs& args,
                                     const GroupTransferPlan& plan, bool replace, const TransferNames& main_names,
                                     DirIndexCache& cache, Stopwatch& clock) {
  GroupOpTimes& times = group_op_times();
  StartedMove m;
  VYX_TRY(m.record, OperationRecord::prepare(env.app_data, std::move(rec)));
  clock.lap(times.record);
  VYX_TRY(m.xmp, transfer_sidecars(env, m.record, args.file_path, plan, cache, false));
  clock.lap(times.sidecars);
  VYX_TRY(m.files, move_files(env, m.record, m.xmp, args.file_path, plan, replace, main_names));
  clock.lap(times.files);
  return m;
}

struct MovedPlace {
  std::int64_t id;
  RowPlace before;
};

}  // namespace

// One counter per thread, so no lock is needed and times never mix; a reader has to ask on the
// thread that did the work.
GroupOpTimes& group_op_times() {
  thread_local GroupOpTimes times;
  return times;
}

// With group {7} and list {9}, ids 7 and 9 both give true and change nothing, while 12 gives false
// and leaves the list as {9, 12}.
bool mark_file_id_seen(std::int64_t id, const std::set<std::int64_t>& group, std::vector<std::int64_t>& list) {
  if (group.count(id) || std::find(list.begin(), list.end(), id) != list.end()) return true;
  list.push_back(id);
  return false;
}

Result<GroupTransferPlan> plan_group_transfer(CompanionLookup lookup, std::int64_t file_id, const fs::path& source,
                                              const fs::path& folder, bool replace, bool group_raw_pairs,
                                              DirIndexCache& cache) {
  VYX_TRY(fs::path destination, utils::resolve_transfer_destination(source, folder, replace));

  std::vector<CompanionEntry> entries;
  std::set<std::string> keys;
  // The first entry for a key wins. Library companions are added before the Apple sidecars, so a
  // file found both ways keeps its id, by which its row is later changed.
  auto add = [&](std::optional<std::int64_t> id, const fs::path& path, bool apple) {
    if (keys.insert(ascii_path_key(path)).second) entries.push_back({id, path, apple});
  };
  // With by_path the file_id argument is not used. A source without a row skips the companion
  // query and takes only its Apple sidecars along.
  std::optional<std::int64_t> row_id = file_id;
  if (lookup == CompanionLookup::by_path) {
    VYX_TRY(std::optional<db::AFile> row, load_file_by_path(source));
    row_id = row ? row->id : std::nullopt;
  }
  if (row_id) {
    VYX_TRY(std::vector<db::AFile> companions, db::load_companion_files(*row_id, group_raw_pairs));
    for (const auto& c : companions)
      if (c.file_path) add(c.id, *c.file_path, false);
  }
  for (const auto& aae : apple_sidecar_paths(cache, source)) add(std::nullopt, aae, true);

  auto plan_for = [&](const fs::path& candidate) -> Result<GroupTransferPlan> {
    VYX_TRY(std::vector<CompanionTarget> targets, resolve_sidecar_target(source, candidate, entries));
    GroupTransferPlan plan{candidate, {}, {}};
    for (auto& t : targets) plan.companions.push_back(CompanionMove{t.library_id, t.source, t.target, {}});
    return plan;
  };
  // The candidate's sidecar plan, kept with it: the transfer carries it out as planned.
  auto plan_xmp = [&](GroupTransferPlan& plan) -> Status {
    std::vector<MediaTransfer> transfers{{source, plan.destination}};
    for (const auto& c : plan.companions) transfers.emplace_back(c.source, c.target);
    // A move (by id) may join split copies of a shared sidecar; a copy leaves every file as it is.
    VYX_TRY(plan.xmp, find_xmp_sidecars(transfers, cache, {.join_split_copies = lookup == CompanionLookup::by_id}));
    return ok();
  };

  if (replace) {
    VYX_TRY(GroupTransferPlan plan, plan_for(destination));
    VYX_TRY_STATUS(plan_xmp(plan));
    if (!plan.xmp.conflicts.empty())
      return failf("Destination XMP already exists: {}", utils::path_text(plan.xmp.conflicts.front()));
    return plan;
  }
  for (std::uint32_t n = 0; n < kMaxNameVariants; ++n) {
    // Suppose the destination is IMG.JPG and that name is taken: n = 1 tries IMG(1).JPG, and if a
    // companion's target for it is taken, the whole group goes on to IMG(2).JPG.
    VYX_TRY(GroupTransferPlan plan, plan_for(unique_name_variant(destination, n)));
    if (taken(plan.destination)) continue;
    bool free = true;
    for (const auto& c : plan.companions) free = free && !taken(c.target);
    if (!free) continue;
    // Comes after the cheaper lstat tests. An error ends the search, while a conflict only leads
    // to the next number.
    VYX_TRY_STATUS(plan_xmp(plan));
    if (plan.xmp.conflicts.empty()) return plan;
  }
  return failf("Failed to resolve unique target path for {}", utils::path_text(source));
}

Result<std::string> move_file_group(const GroupTransferArgs& args, DirIndexCache& cache, const FileOpRun& env) {
  GroupOpTimes& times = group_op_times();
  Stopwatch clock;
  VYX_TRY(db::AFile row, listed_file_row(args));
  VYX_TRY(std::optional<db::AFolder> folder, db::load_folder(args.new_folder_id));
  // The id goes into the rows and the path decides where the files land, so the two must still
  // name the same folder or the library and the disk would disagree.
  if (!folder || folder->path != utils::path_text(args.new_folder_path))
    return failf("Destination folder changed since it was listed: {}", utils::path_text(args.new_folder_path));
  const std::optional<std::int64_t> old_album = row.album_id, new_album = folder->album_id;
  const bool replace = is_replace_conflict_policy(args.conflict_policy);

  TransferNames main_names;
  VYX_TRY(GroupTransferPlan plan, plan_group_move(args, replace, cache, main_names));

  // The rows that change: the group's own, and with replace the library files it displaces.
  std::set<std::int64_t> group{args.file_id};
  // moved[i] and updates[i] must describe the same file, the main file at index 0, because the
  // record's rows pair them by index. The loop below adds to both lists or to neither.
  std::vector<MovedPlace> moved{{args.file_id, {row.folder_id, row.name}}};
  std::vector<db::MovedRow> updates{{args.file_id, utils::file_name_string(plan.destination)}};
  for (const auto& c : plan.companions) {
    if (!c.library_id) continue;
    // Entered before the row is loaded, so that even a companion whose row has vanished is not
    // counted among the displaced files.
    group.insert(*c.library_id);
    VYX_TRY(std::optional<db::AFile> companion, db::load_file(*c.library_id));
    if (!companion) continue;
    moved.push_back({*c.library_id, {companion->folder_id, companion->name}});
    updates.push_back({*c.library_id, utils::file_name_string(c.target)});
  }
  std::vector<std::int64_t> displaced;
  std::vector<RowPlace> displaced_places;
  if (replace) {
    std::vector<fs::path> targets{plan.destination};
    for (const auto& c : plan.companions) targets.push_back(c.target);
    // Members of the moving group are left out, or a target that is one of their own paths would
    // delete a row that is being updated. An id reached twice is listed once.
    auto displace = [&](const db::AFile& f) {
      if (f.id && !mark_file_id_seen(*f.id, group, displaced)) displaced_places.push_back({f.folder_id, f.name});
    };
    for (const auto& t : targets) {
      auto there = db::find_file_id_in_folder(args.new_folder_id, utils::path_text(t));
      if (!there || !*there) continue;
      displace(**there);
      if (!(*there)->id) continue;
      if (auto companions = db::load_companion_files(*(*there)->id, args.group_raw_pairs))
        for (const auto& c : *companions) displace(c);
    }
  }
  clock.lap(times.planning);

  OpRecord rec;
  rec.kind = "move";
  rec.library_id = env.library_id;
  record_steps(rec, RecordedStep::Op::move, args.file_path, plan, main_names);
  // committed() later compares the database with these `after` places, so they have to match what
  // move_file_group_rows is given: the new folder's id and the new name.
  for (std::size_t i = 0; i < updates.size(); ++i)
    rec.rows.push_back({moved[i].id, moved[i].before, {args.new_folder_id, updates[i].name}, false});
  for (std::size_t i = 0; i < displaced.size(); ++i)
    rec.rows.push_back({displaced[i], displaced_places[i], {}, true});
  VYX_TRY(StartedMove started, start_group_move(env, std::move(rec), args, plan, replace, main_names, cache, clock));
  auto& [record, xmp, files] = started;

  // Displaced rows and updates share one call and with it one commit; committed() depends on
  // finding them all changed or none.
  if (auto committed = db::move_file_group_rows(displaced, args.new_folder_id, updates, env.checkpoint()); !committed)
    return fail(undo_group_move(files, xmp, record, args.file_path, "Error while moving file group in DB",
                                committed.error()));
  clock.lap(times.database);

  // Committed: from here on nothing is undone, and a thumbnail left behind is made again.
  const bool relocate = old_album && new_album;
  if (relocate)
    if (auto s = cache::move_thumbnail_to_album(args.file_id, *old_album, *new_album, env.steps); !s)
      diag::err("Error while relocating thumbnail cache: {}", s.error());
  const bool live_photo = row.media_subtype.value_or("") == "live_photo";
  std::string destination = commit_group_move(files, xmp, cache, record, [&](const GroupMoveRecord& c) {
    if (!c.library_id || !relocate) return;
    // The `else` belongs to `if (live_photo)`: the outer test only lets failures through, and the
    // inner one picks the message.
    if (auto s = cache::move_thumbnail_to_album(*c.library_id, *old_album, *new_album, env.steps); !s)
      if (live_photo) diag::err("Error while relocating Live Photo thumbnail cache: {}", s.error());
      else diag::err("Error while relocating thumbnail cache: {}", s.error());
  });
  clock.lap(times.finish);
  // Counted for completed operations only, whereas the laps of a failed one have already gone into
  // the time slots.
  ++times.operations;
  return destination;
}

Result<std::string> transfer_file_outside_library(const GroupTransferArgs& args, DirIndexCache& cache,
                                                  const FileOpRun& env) {
  GroupOpTimes& times = group_op_times();
  Stopwatch clock;
  VYX_TRY(db::AFile row, listed_file_row(args));
  const bool replace = is_replace_conflict_policy(args.conflict_policy);
  TransferNames main_names;
  VYX_TRY(GroupTransferPlan plan, plan_group_move(args, replace, cache, main_names));
  std::vector<std::int64_t> ids{args.file_id};
  OpRecord rec;
  rec.kind = "move_out";
  rec.library_id = env.library_id;
  record_steps(rec, RecordedStep::Op::move, args.file_path, plan, main_names);
  // The place after stays empty: for a removed row the sign of the commit is that it is gone.
  rec.rows.push_back({args.file_id, {row.folder_id, row.name}, {}, true});
  for (const auto& c : plan.companions) {
    if (!c.library_id) continue;
    ids.push_back(*c.library_id);
    VYX_TRY(std::optional<db::AFile> companion, db::load_file(*c.library_id));
    // A companion whose row is already gone must stay out of the record's rows. committed() would
    // count it as done while the main row still stood in its old place, and could then decide
    // neither way.
    if (companion) rec.rows.push_back({*c.library_id, {companion->folder_id, companion->name}, {}, true});
  }
  clock.lap(times.planning);
  VYX_TRY(StartedMove started, start_group_move(env, std::move(rec), args, plan, replace, main_names, cache, clock));
  auto& [record, xmp, files] = started;

  if (auto removed = db::delete_file_rows(ids, env.checkpoint()); !removed)
    return fail(
        undo_group_move(files, xmp, record, args.file_path, "Error while removing file from DB", removed.error()));
  clock.lap(times.database);
  std::string destination = commit_group_move(files, xmp, cache, record);
  clock.lap(times.finish);
  ++times.operations;
  return destination;
}

// Leaves the library's rows alone, so recovery has only the record's phase to go by: without
// "committed" the copies are taken away again, with it their backups are removed.
Result<std::string> copy_file_group(const GroupTransferArgs& args, DirIndexCache& cache, const FileOpRun& env) {
  GroupOpTimes& times = group_op_times();
  Stopwatch clock;
  const bool replace = is_replace_conflict_policy(args.conflict_policy);
  VYX_TRY(GroupTransferPlan plan, plan_group_transfer(CompanionLookup::by_path, 0, args.file_path,
                                                      args.new_folder_path, replace, args.group_raw_pairs, cache));
  TransferNames main_names;
  name_transfers(plan, "copy", main_names);
  OpRecord rec;
  rec.kind = "copy";
  rec.library_id = env.library_id;
  record_steps(rec, RecordedStep::Op::copy, args.file_path, plan, main_names);
  clock.lap(times.planning);
  VYX_TRY(OperationRecord record, OperationRecord::prepare(env.app_data, std::move(rec)));
  clock.lap(times.record);

  VYX_TRY(XmpTransfer xmp, transfer_sidecars(env, record, args.file_path, plan, cache, true));
  clock.lap(times.sidecars);
  // Finished companion copies, in plan order. Each joins the list as soon as it is made, so that a
  // later failure can roll it back.
  std::vector<TransferRecord> copies;
  for (const auto& c : plan.companions) {
    auto copied = copy_file_staged(env.steps, c.source, c.target, replace, c.names);
    if (!copied) {
      rollback_sidecar_copy(copies);
      return fail(copied.error());
    }
    copies.push_back(std::move(*copied));
  }
  auto main = copy_file_staged(env.steps, args.file_path, plan.destination, replace, main_names);
  if (!main) {
    rollback_sidecar_copy(copies);
    return fail(main.error());
  }
  clock.lap(times.files);
  // No row says whether a copy is done: the phase does.
  Status committed = env.check("record");
  if (committed) committed = record.set_phase("committed");
  if (!committed) {
    // Moving the main copy into the list lets the same rollback cover it too.
    copies.push_back(std::move(*main));
    rollback_sidecar_copy(copies);
    return fail(committed.error());
  }
  clock.lap(times.record);

  std::vector<fs::path> backups;
  if (main->backup()) backups.push_back(*main->backup());
  std::string destination = cleanup_transfer_backup(*main);
  for (auto& c : copies) {
    if (c.backup()) backups.push_back(*c.backup());
    cleanup_transfer_backup(c);
  }
  xmp.commit(cache);
  if (backups_left(backups)) record.keep();
  clock.lap(times.finish);
  ++times.operations;
  return destination;
}

}  // namespace vyx::fileops
