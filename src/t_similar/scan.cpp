/*
 * Turns the stored embeddings of one scope into saved groups of alike images and tells the
 * progress on the way. start_similar_scan claims the running flag and launches the thread,
 * run_similarity_scan ties the work to a library and settles the final state, scan loads, matches
 * and merges, and write_scan stores the outcome. From matching to writing a record is known by its
 * index in the loaded vector, so that vector must not be reordered once pairs exist. The cancel
 * flag is looked at between stages and handed to the matcher.
 */
#include "t_similar/scan.hpp"

#include <pthread.h>

#include <algorithm>
#include <ctime>

#include "core/diag.hpp"
#include "t_dedup/keep_engine.hpp"
#include "t_similar/groups.hpp"
#include "t_sqlite/library_binding.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::similar {

namespace {

using StatusRef = dedup::StatusRef<SimilarScanStatus>;

// One merged set. The members are indices into the loaded records, not file ids, and scores[i]
// belongs to members[i]. write_scan takes minimum and maximum unchecked, so a group must not be
// empty.
struct Group {
  std::vector<std::uint32_t> members;
  std::vector<float> scores;
};

Status write_scan(const SimilarScanRequest& r, const std::vector<ScanRecord>& records, const std::vector<Group>& groups,
                  std::int64_t now) {
  VYX_TRY(auto pooled, db::open_pooled_connection());
  auto& c = pooled.connection_mut();
  VYX_TRY(auto tx, sqlite::begin_immediate(c));
  VYX_TRY_STATUS(sqlite::execute(c, "DELETE FROM similarity_scans"));
  VYX_TRY_STATUS(sqlite::execute(c,
                                 "INSERT INTO similarity_scans(scope_key,source_version,status,file_count,group_count,"
                                 "created_at,completed_at) VALUES(?1,?2,'finished',?3,?4,?5,?5)",
                                 r.scope_key, r.source_version, static_cast<std::int64_t>(records.size()),
                                 static_cast<std::int64_t>(groups.size()), now));
  // Must be read before the group inserts below, since each of them moves the last rowid on.
  const std::int64_t scan_id = c.last_insert_rowid();
  for (const auto& g : groups) {
    // The representative: the highest score, the later member on a tie.
    std::size_t rep = 0;
    for (std::size_t i = 1; i < g.members.size(); ++i)
      if (g.scores[i] >= g.scores[rep]) rep = i;
    std::int64_t latest = 0;
    for (auto m : g.members) latest = std::max(latest, records[m].taken_date);
    // The seeds 1 and 0 bound the stored range against rounding: if all scores came out as
    // 1.0000001, min_score would still be 1.
    const float lo = std::min(*std::ranges::min_element(g.scores), 1.0f);
    const float hi = std::max(*std::ranges::max_element(g.scores), 0.0f);
    VYX_TRY_STATUS(sqlite::execute_cached(c,
                                          "INSERT INTO similarity_groups(scan_id,representative_file_id,file_count,"
                                          "latest_taken_date,min_score,max_score) VALUES(?1,?2,?3,?4,?5,?6)",
                                          scan_id, records[g.members[rep]].file_id,
                                          static_cast<std::int64_t>(g.members.size()), latest,
                                          static_cast<double>(lo), static_cast<double>(hi)));
    const std::int64_t group_id = c.last_insert_rowid();
    for (std::size_t i = 0; i < g.members.size(); ++i)
      VYX_TRY_STATUS(sqlite::execute_cached(
          c, "INSERT INTO similarity_group_items(group_id,file_id,score,is_keep) VALUES(?1,?2,?3,?4)", group_id,
          records[g.members[i]].file_id, static_cast<double>(g.scores[i]), i == rep ? 1 : 0));
  }
  // Runs once the item rows exist and before the commit, so a failure here keeps the new scan from
  // being committed.
  if (r.keep_rules)
    VYX_TRY_STATUS(dedup::apply_keep_rules(c, r.scope_key, *r.keep_rules, r.scope.group_raw_pairs));
  return tx.commit();
}

Status scan(SimilarScanRequest r, db::LibraryBinding& binding, StatusRef& status, const std::atomic<bool>& cancel,
            const SimilarScanHooks& hooks) {
  r.threshold = std::clamp(r.threshold, 0.0f, 1.0f);
  // The connection is opened inside this step, so none is held through the long matching.
  VYX_TRY(auto records, binding.run([&]() -> Result<std::vector<ScanRecord>> {
    VYX_TRY(auto pooled, db::open_pooled_connection());
    VYX_TRY(auto ids, eligible_scope_ids(*pooled, r.scope));
    return load_scan_records(*pooled, ids);
  }));
  // Has to come before the total is taken and before any vector is compared. From here on the
  // record indices stay fixed.
  keep_most_common_length(records);
  const std::uint64_t total = records.size();
  status.update_and_emit([&](SimilarScanStatus& s) {
    s.total = total;
    s.current = 0;
  });
  if (cancel.load()) return ok();

  PairScores pairs;
  // With no or one record there is nothing to pair, yet the flow goes on to the write, so an
  // earlier scan is still replaced.
  if (records.size() >= 2) {
    std::vector<std::span<const float>> vectors;
    vectors.reserve(records.size());
    for (const auto& rec : records) vectors.emplace_back(rec.embedding);
    std::uint64_t told = 0;  // the next record whose progress is due
    auto found = find_similar_pairs(
        vectors, r.threshold, cancel,
        [&](std::size_t done) {
          // The matcher may advance by more than one step: done = 250 sends 0, 100 and 200 and
          // leaves told at 300, which is sent once done passes 300.
          for (; told < done; told += kProgressEvery)
            status.update_and_emit([&](SimilarScanStatus& s) {
              s.phase = "finding_matches";
              s.current = told;
            });
        },
        hooks.index);
    if (!found) return ok();
    pairs = std::move(*found);
  }

  std::vector<Group> groups;
  for (auto& members : merge_similar_sets(records.size(), pairs, r.threshold)) {
    auto scores = member_scores(members, pairs);
    groups.push_back(Group{std::move(members), std::move(scores)});
  }
  // The last look at the cancel flag; a cancel that comes later does not stop the write.
  if (cancel.load()) return ok();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (hooks.before_write) hooks.before_write();
  VYX_TRY_STATUS(binding.run([&] { return write_scan(r, records, groups, now); }));
  status.update_and_emit([&](SimilarScanStatus& s) {
    s.phase = "building_sets";
    s.current = total;
    s.groups = groups.size();
  });
  return ok();
}

}  // namespace

void run_similarity_scan(SimilarScanRequest request, ScanParts<SimilarScanStatus> parts, Result<std::string> db_path,
                         const SimilarStatusSink& emit, const SimilarScanHooks& hooks) {
  StatusRef status(parts.status, emit);
  Status outcome = ok();
  if (!db_path) {
    outcome = fail(db_path.error());
  } else {
    db::LibraryBinding binding(*db_path);
    outcome = scan(std::move(request), binding, status, *parts.cancel, hooks);
  }
  if (!outcome) diag::err("Similar scan error: {}", outcome.error());
  status.update_and_emit([&](SimilarScanStatus& s) {
    // A cancel outranks an error: a cancelled scan that also failed ends as "idle", with the error
    // only in the log.
    s.state = parts.cancel->load() ? "idle" : !outcome ? "error" : "finished";
    s.isScanning = false;
    parts.running->store(false);
  });
}

Status start_similar_scan(SimilarState& state, SimilarScanRequest request, SimilarStatusSink emit,
                          SimilarScanHooks hooks) {
  bool idle = false;
  if (!state.running->compare_exchange_strong(idle, true)) return fail(std::string(kScanRunning));
  // Cleared only after the running flag is won, or a refused start would wipe out a cancel meant
  // for the scan in progress.
  state.cancel->store(false);
  {
    std::lock_guard lock(state.status->mutex);
    state.status->value = SimilarScanStatus{"running", "preparing", request.scope_key, 0, 0, 0, true};
  }
  ScanParts<SimilarScanStatus> parts = state;
  // The library path is read here on the caller's thread, and the thread gets its own copy of the
  // handles to the shared status and flags.
  return dedup::start_scan_thread(
      state,
      [request = std::move(request), parts, db_path = db::current_db_path(), emit = std::move(emit),
       hooks = std::move(hooks)]() mutable {
        pthread_setname_np(pthread_self(), "vyx-similar");
        run_similarity_scan(std::move(request), parts, std::move(db_path), emit, hooks);
      },
      "A similar-photo analysis could not be started: {}");
}

}  // namespace vyx::similar
