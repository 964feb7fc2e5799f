/*
 * Moves or copies XMP sidecars along with their media files as one group that can be undone.
 * xmp_journal_run takes or finds a plan, rejects conflicts, and writes a journal entry per sidecar
 * before touching the disk. Two passes then take the entries to temporary names (state 1) and to
 * their destinations (state 2). The resulting XmpTransfer is finished by commit, which removes
 * superseded copies and unused sources, or by rollback, which walks the states back; the journal's
 * flags make whichever comes second do nothing.
 */
#include "t_cmds/fileops/xmp_journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "core/diag.hpp"
#include "platform/file_info.hpp"
#include "platform/sys_error.hpp"
#include "t_utils/io_faults.hpp"
#include "t_utils/text.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::fileops {
namespace {

using sidecars::parent_or_dot;

// Test seam: "xmp-temp" fails phase 1 of an entry, "xmp-target" its phase 2.
Status xmp_journal_fault(std::string_view step) {
  if (int e = utils::injected_io_fault(step)) return fail(platform::sys_error(e));
  return ok();
}

// Moves between a sidecar's temporary name and another name, crossing file systems through the
// staging name its record knows.
Status move_via_temp(const platform::FileSteps& steps, const fs::path& temp, const fs::path& from, const fs::path& to) {
  if (auto r = steps.move(from, to, xmp_crossing_staging(temp, to)); !r) return fail(r.error());
  return ok();
}

Result<XmpTransfer> xmp_journal_run(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache, bool copy_all,
                                    bool clean_sources, bool refuse_existing_targets, const XmpRunOptions& options) {
  const platform::FileSteps& steps = options.steps;
  // Filled only when the caller brings no plan; a plan made earlier is used as it is, without a
  // second search.
  XmpSidecarPlan planned;
  if (!options.planned) {
    VYX_TRY(planned, find_xmp_sidecars(transfers, cache, options.plan));
  }
  const XmpSidecarPlan& plan = options.planned ? *options.planned : planned;
  sidecars::XmpMoveJournal journal;
  std::vector<XmpTransfer::Superseded> superseded;
  // The touched list gathers both ends of the media transfers and of the sidecar moves; the cached
  // folder listings are brought up to date from it later.
  for (const auto& [s, d] : transfers) {
    journal.touched.push_back(s);
    journal.touched.push_back(d);
  }
  for (const auto& m : plan.moves) {
    journal.touched.push_back(m.source);
    journal.touched.push_back(m.target);
  }
  std::sort(journal.touched.begin(), journal.touched.end());
  // unique drops only neighbouring duplicates, hence the sort before it.
  journal.touched.erase(std::unique(journal.touched.begin(), journal.touched.end()), journal.touched.end());

  if (!plan.conflicts.empty()) {
    std::vector<std::string> names;
    for (const auto& c : plan.conflicts) names.push_back(utils::path_text(c));
    return failf("Destination XMP already exists: {}", fmt::join(names, ", "));
  }
  // Checked against the disk as it is now, since the plan may have been made earlier. Links are
  // not followed, so a dangling link at a target also refuses the run.
  if (refuse_existing_targets)
    for (const auto& m : plan.moves)
      if (platform::stat_path(m.target, platform::Follow::no_links)) return fail("Destination XMP already exists");

  // This loop only looks and records; an error in it returns with the files unchanged.
  for (const auto& m : plan.moves) {
    auto st = platform::stat_path(m.source, platform::Follow::no_links);
    if (!st) return fail(st.error());
    if (st->kind == platform::EntryKind::symlink || st->kind == platform::EntryKind::directory)
      return failf("XMP sidecar is not a regular file: {}", utils::path_text(m.source));
    sidecars::XmpMoveEntry e;
    e.source = m.source;
    e.destination = m.target;
    e.copied = copy_all || m.keep_source;
    // Only a copy leaves a source behind to clean up; a moved sidecar has already left its old
    // name.
    e.remove_source = e.copied && clean_sources;
    // A copy is parked beside its target, so phase 2 is a rename within one folder. A move is
    // parked beside its source, so phase 1 stays in that folder and a change of file system can
    // only occur in phase 2.
    e.temporary = parent_or_dot(e.copied ? m.target : m.source) / fmt::format(".vyx-xmp-{}.tmp", utils::new_uuid_v4());
    e.size = st->size;
    e.modified = st->modified;
    journal.entries.push_back(std::move(e));
    // Remembers how each superseded copy looks now, for commit to compare against; copies that
    // cannot be examined are left out and so are never removed.
    for (const auto& copy : m.superseded)
      if (auto was = platform::stat_path(copy, platform::Follow::no_links)) superseded.push_back({copy, *was});
  }

  // The hook sees the complete journal, temporary names included, while the files are still
  // untouched; if it fails, there is nothing to undo.
  if (options.before_first_step && !journal.entries.empty()) VYX_TRY_STATUS(options.before_first_step(journal));
  // Phase 1: each sidecar (or its copy) to its temporary name; phase 2: into place.
  for (auto& e : journal.entries) {
    Status s = xmp_journal_fault("xmp-temp");
    if (s)
      s = e.copied ? sidecars::copy_to_new_file(e.source, e.temporary, steps)
                   : sidecars::move_no_replace(e.source, e.temporary, steps);
    // The failing entry was not advanced to state 1, so the rollback handles only the entries
    // before it.
    if (!s) {
      rollback_xmp_moves(journal, steps);
      return fail(s.error());
    }
    e.state = 1;
  }
  // Starts only when all entries are parked, so the names of moved sidecars are free: a.xmp can
  // become b.xmp while b.xmp becomes c.xmp, in whichever order they are listed.
  for (auto& e : journal.entries) {
    Status s = xmp_journal_fault("xmp-target");
    if (s) s = move_via_temp(steps, e.temporary, e.temporary, e.destination);
    if (!s) {
      rollback_xmp_moves(journal, steps);
      return fail(s.error());
    }
    e.state = 2;
  }
  sidecars::invalidate_sidecar_dir_cache(journal.touched);
  XmpTransfer transfer(std::move(journal), clean_sources, steps);
  transfer.supersede(std::move(superseded));
  return transfer;
}

}  // namespace

XmpTransfer::XmpTransfer(XmpTransfer&& other) noexcept
    : journal_(std::move(other.journal_)),
      superseded_(std::move(other.superseded_)),
      clean_sources_(other.clean_sources_),
      steps_(std::move(other.steps_)) {
  // An empty journal leaves the old object with no entries to roll back, so it cannot undo files
  // that now belong to the new one.
  other.journal_ = {};
  other.superseded_.clear();
}

XmpTransfer& XmpTransfer::operator=(XmpTransfer&& other) noexcept {
  if (this != &other) {
    // Undoes this object's own uncommitted moves first, while its journal and the steps that made
    // them are still in place.
    rollback();
    journal_ = std::move(other.journal_);
    superseded_ = std::move(other.superseded_);
    other.superseded_.clear();
    clean_sources_ = other.clean_sources_;
    steps_ = std::move(other.steps_);
    other.journal_ = {};
  }
  return *this;
}

std::vector<fs::path> XmpTransfer::targets() const {
  std::vector<fs::path> out;
  // Only entries that reached their destination count; one that is still parked or was rolled back
  // is left out.
  for (const auto& e : journal_.entries)
    if (e.state == 2) out.push_back(e.destination);
  return out;
}

void XmpTransfer::commit(DirIndexCache& cache) {
  if (journal_.committed || journal_.finished) return;
  // The shared sidecar is in place: a copy it supersedes goes, unless it changed since planned
  // (then it is the user's again and stays).
  for (const auto& [path, was] : superseded_) {
    auto now = platform::stat_path(path, platform::Follow::no_links);
    // One difference in identity, size or time is enough to keep the file: a copy planned at 2048
    // bytes and now 2060 stays.
    if (!now || now->kind != platform::EntryKind::regular || now->identity != was.identity || now->size != was.size ||
        now->modified != was.modified)
      continue;
    if (auto r = steps_.remove_file(path); !r)
      diag::err("Could not remove superseded XMP copy '{}': {}", utils::path_text(path), r.error().text);
    else
      journal_.touched.push_back(path);
  }
  superseded_.clear();
  refresh_dir_index_paths(cache, journal_.touched);
  // Set before the sources are removed, so that from here on a rollback does nothing.
  journal_.committed = true;
  journal_.finished = true;
  if (clean_sources_) {
    // The cached listings were just brought up to date in place: the sources removed here are
    // taken out of them the same way, not by listing their folders again for every group.
    const std::size_t before = journal_.touched.size();
    sidecars::remove_unused_copied_sources(journal_, &cache);
    // Covers just the paths appended by the call above: with 6 touched paths before and 8 after,
    // entries 6 and 7 are refreshed.
    refresh_dir_index_paths(cache, {journal_.touched.begin() + static_cast<std::ptrdiff_t>(before), journal_.touched.end()});
  }
  sidecars::invalidate_sidecar_dir_cache(journal_.touched);
}

void XmpTransfer::rollback() { rollback_xmp_moves(journal_, steps_); }

Result<XmpTransfer> transfer_xmp_sidecars(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache,
                                          bool copy_all, bool clean_sources, const XmpRunOptions& options) {
  return xmp_journal_run(transfers, cache, copy_all, clean_sources, options.refuse_existing_targets, options);
}

// Copies every sidecar, keeps the sources and refuses an existing target, with default options.
Result<XmpTransfer> copy_xmp_sidecars(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache) {
  return xmp_journal_run(transfers, cache, true, false, true, {});
}

// Depends only on its arguments, so a recorded temporary name is enough to work out the staging
// name again. The prefix has 9 characters and the suffix 4: ".vyx-xmp-1a2b.tmp" with
// "photos/b.xmp" gives "photos/.vyx-move-1a2b".
fs::path xmp_crossing_staging(const fs::path& temp, const fs::path& destination) {
  std::string id = temp.filename().string();  // ".vyx-xmp-{uuid}.tmp"
  if (id.starts_with(".vyx-xmp-")) id = id.substr(9);
  if (id.ends_with(".tmp")) id.resize(id.size() - 4);
  return sidecars::parent_or_dot(destination) / (".vyx-move-" + id);
}

void rollback_xmp_moves(sidecars::XmpMoveJournal& journal, const platform::FileSteps& steps) {
  if (journal.committed || journal.finished) return;
  bool moved = false;
  // The passes run in reverse: all placed sidecars return to their temporary names before any goes
  // to its source, so a source name that another sidecar had taken is free again. An entry that
  // cannot leave its destination keeps state 2, and the second pass skips it.
  for (auto& e : journal.entries) {
    if (e.state != 2) continue;
    moved = true;
    if (auto s = move_via_temp(steps, e.temporary, e.destination, e.temporary); s) {
      e.state = 1;
    } else {
      diag::err("Could not roll back XMP '{}': {}", utils::path_text(e.destination), s.error());
    }
  }
  for (auto& e : journal.entries) {
    if (e.state != 1) continue;
    moved = true;
    // The source of a copy never moved, so only the parked copy is deleted, and one that is
    // already gone counts as undone.
    if (e.copied) {
      if (auto r = steps.remove_file(e.temporary); !r && r.error().kind != platform::FsErrorKind::not_found)
        diag::err("Could not restore XMP '{}': {}", utils::path_text(e.source), r.error().text);
      else
        e.state = 0;
    } else if (auto s = move_via_temp(steps, e.temporary, e.temporary, e.source); s) {
      e.state = 0;
    } else {
      diag::err("Could not restore XMP '{}': {}", utils::path_text(e.source), s.error());
    }
  }
  // Without an entry past state 0 no sidecar changed its name, and the cached listings can stay.
  if (moved) sidecars::invalidate_sidecar_dir_cache(journal.touched);
  journal.finished = true;  // undone once: a second drop changes nothing
}

}  // namespace vyx::fileops
