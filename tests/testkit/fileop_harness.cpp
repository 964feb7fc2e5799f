/*
 * Runs a file operation again and again, making it fail or killing its process at one step after
 * another, and checks that the files and rows still agree. A clean run first counts the steps;
 * then each run starts from fresh_setup(), goes through run_with() with a StepCounter that strikes
 * at one step, and is followed by recover(), as the next start would do. check_run() then compares
 * snapshots of the disk and check_rows() the database with the state before the run. run_harness()
 * does both series and turns the counts into test results.
 */
#include "fileop_harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "core/blake3.hpp"
#include "platform/file_info.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::testkit {

namespace {

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// An absent path gives nullopt, and two nullopts compare equal. The checks below use this to treat
// "absent before and absent now" as unchanged.
std::optional<EntryState> state_of(const Snapshot& s, const fs::path& p) {
  auto it = s.find(p.string());
  if (it == s.end()) return std::nullopt;
  return it->second;
}

// id -> (folder path, name) of every file row.
std::map<std::int64_t, fs::path> file_rows(const std::string& db_path, std::vector<std::string>* problems) {
  std::map<std::int64_t, fs::path> out;
  auto c = sqlite::Connection::open(db_path, SQLITE_OPEN_READONLY);
  if (!c) {
    // `problems` may be null: the baseline read before a run wants only the rows, without the
    // integrity check.
    if (problems) problems->push_back("cannot open the library: " + c.error().text);
    return out;
  }
  auto st = c->prepare("SELECT a.id, f.path, a.name FROM afiles a JOIN afolders f ON f.id = a.folder_id");
  if (!st) return out;
  for (;;) {
    auto has = st->step();
    if (!has || !*has) break;
    const sqlite::Row row = st->row();
    out[row.get<std::int64_t>(0).value_or(0)] =
        fs::path(row.get<std::string>(1).value_or("")) / row.get<std::string>(2).value_or("");
  }
  if (problems) {
    // SQLite answers with the single row "ok" when it finds nothing wrong; otherwise the first row
    // describes the damage.
    auto ok = sqlite::query_value<std::string>(*c, "PRAGMA quick_check");
    if (!ok || *ok != "ok") problems->push_back("quick_check: " + (ok ? *ok : ok.error()));
  }
  return out;
}

// Uses plain FileSteps, so the fault or kill of the run before cannot strike here.
void recover(const HarnessOp& op) {
  const std::string db = op.db_path();
  const fileops::RowLookup rows = [db](std::int64_t id) -> Result<std::optional<fileops::RowPlace>> {
    auto c = sqlite::Connection::open(db, SQLITE_OPEN_READONLY);
    if (!c) return fail(c.error().text);
    auto folder = sqlite::query_optional<std::int64_t>(*c, "SELECT folder_id FROM afiles WHERE id = ?1", id);
    auto name = sqlite::query_optional<std::string>(*c, "SELECT name FROM afiles WHERE id = ?1", id);
    // A failed read must not look like a missing row: the first is returned as an error, the
    // second as an empty value.
    if (!folder || !name) return fail("row read failed");
    if (!*folder || !*name) return std::optional<fileops::RowPlace>();
    return std::optional<fileops::RowPlace>(fileops::RowPlace{**folder, **name});
  };
  const fileops::RowRemover remove_rows = [](const std::vector<std::int64_t>& ids) -> Status {
    VYX_TRY_STATUS(db::delete_file_rows(ids));
    return ok();
  };
  fileops::recover_file_operations(platform::FileSteps{}, op.app_data(), op.library_id(), rows, remove_rows);
}

// Counts every step the operation takes; `at` (1-based) is the step the plan acts on.
struct StepCounter {
  int seen = 0;
  int at = 0;
  std::function<int(bool before)> act;  // returns the errno to inject (before) or kills
  // Only the "before" tick counts, so both ticks of a step see the same number. With at = 3, the
  // third "before" tick raises seen to 3 and acts, and the "after" tick of that step acts too.
  // With at = 0 nothing matches, which makes a pure counter.
  int tick(bool before) {
    if (before) ++seen;
    if (seen == at && act) return act(before);
    return 0;
  }
};

// The hooks hold a reference to `counter`, so it must outlive the returned steps.
platform::FileSteps counting_steps(StepCounter& counter) {
  return platform::FileSteps(platform::FaultPlan{
      .before = [&counter](platform::FsStep, const fs::path&) { return counter.tick(true); },
      .after = [&counter](platform::FsStep, const fs::path&) { counter.tick(false); },
      .before_publish = {}});
}

Status run_with(const HarnessOp& op, StepCounter& counter) {
  const platform::FileSteps steps = counting_steps(counter);
  // A named point of the operation counts as a step like a file system step, so faults and kills
  // strike there as well. If an error is injected, the "after" tick is skipped because the point
  // did not pass.
  HarnessContext context{steps, [&counter](std::string_view) {
                           int e = counter.tick(true);
                           if (e == 0) counter.tick(false);
                           return e;
                         }};
  return op.run(context);
}

// The snapshot is taken after setup, so it is the state that an undone operation has to return to.
std::map<std::int64_t, fs::path> fresh_setup(const HarnessOp& op, Snapshot& before) {
  if (op.reset) op.reset();
  op.setup();
  before = snapshot(op.roots);
  return file_rows(op.db_path(), nullptr);
}

// Returns 1 for a run with problems, however many there are, so that failures can be subtracted
// from runs in the summary.
int report(const HarnessOp& op, const std::string& run, const std::vector<std::string>& problems) {
  for (const auto& p : problems) ADD_FAILURE() << op.name << " " << run << ": " << p;
  return problems.empty() ? 0 : 1;
}

bool deleted_member(const HarnessOp& op, const fs::path& p) {
  for (const auto& group : op.groups)
    for (const auto& m : group)
      if (m.after.empty() && m.before == p) return true;
  return false;
}

// Follows rows by id, not by name. If row 5 named a.jpg and now names b.jpg, b.jpg must exist with
// the content a.jpg had before. Rows that appeared during the run are not compared.
std::vector<std::string> check_rows(const HarnessOp& op, const Snapshot& before, const Snapshot& now,
                                    const std::map<std::int64_t, fs::path>& rows_before) {
  std::vector<std::string> problems;
  auto rows_now = file_rows(op.db_path(), &problems);
  for (const auto& [id, was] : rows_before) {
    auto it = rows_now.find(id);
    if (it == rows_now.end()) {
      // Only a deletion takes rows, and only with their files; so does a move out of the library.
      const bool may_go = deleted_member(op, was) ||
                          std::find(op.removed_rows.begin(), op.removed_rows.end(), id) != op.removed_rows.end();
      // A row that may go must not go before its file: a file left on disk without its row is
      // reported.
      if (!may_go) problems.push_back(fmt::format("row {} is gone", id));
      else if (state_of(now, was)) problems.push_back(fmt::format("row {} is gone, its file {} is not", id, was.string()));
      continue;
    }
    auto file = state_of(now, it->second);
    // Empty when the row's file was already absent before the run; then there is no content to
    // compare.
    auto original = state_of(before, was);
    if (!file) problems.push_back(fmt::format("row {} names {}, which is not there", id, it->second.string()));
    else if (original && file->hash != original->hash)
      problems.push_back(fmt::format("row {} names {}, which is not its file", id, it->second.string()));
  }
  return problems;
}

}  // namespace

Snapshot snapshot(const std::vector<fs::path>& roots) {
  Snapshot out;
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      // lstat describes a link itself and not its target. An entry that cannot be read is left out
      // of the snapshot.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      EntryState e;
      e.mode = st.st_mode;
      if (S_ISDIR(st.st_mode)) {
        // Directories keep the default mtime, because adding or removing an entry inside changes
        // the real one.
        e.hash = "<dir>";
      } else if (S_ISLNK(st.st_mode)) {
        e.hash = "-> " + fs::read_symlink(it->path(), ec).string();
      } else {
        e.hash = blake3_hex(read_file(it->path()));
        e.mtime_ns = mtime_ns(st);
      }
      out[it->path().string()] = e;
    }
  }
  return out;
}

// Judges each group as all or nothing: every member must be wholly old or wholly new, and a group
// may not mix the two. Paths outside the groups must be as they were.
std::vector<std::string> check_run(const HarnessOp& op, const Snapshot& before, const Snapshot&) {
  std::vector<std::string> problems;
  const Snapshot now = snapshot(op.roots);
  std::set<std::string> members, targets;
  // Targets of all groups are collected before any member is judged, because one member may move
  // onto the old path of another. With a to b and b to c, b still exists afterwards, and that must
  // not count against the second move.
  for (const auto& group : op.groups)
    for (const auto& m : group) targets.insert(m.after.string());
  for (const auto& group : op.groups) {
    int old_state = 0, new_state = 0;
    for (const auto& m : group) {
      members.insert(m.before.string());
      if (!m.after.empty()) members.insert(m.after.string());
      const auto was = state_of(before, m.before);
      // Old means that the source is untouched and the target is as before, whether absent or
      // holding a file that was to be replaced.
      const bool is_old = state_of(now, m.before) == was &&
                          (m.after.empty() || state_of(now, m.after) == state_of(before, m.after));
      const auto moved = m.after.empty() ? std::nullopt : state_of(now, m.after);
      // A deleted member is new once it is gone (whole in the trash or removed for good).
      const bool is_new = m.after.empty()
                              ? was && !state_of(now, m.before)
                              : was && moved && moved->hash == was->hash && moved->mtime_ns == was->mtime_ns &&
                                    (m.copy ? state_of(now, m.before) == was
                                            : !state_of(now, m.before) || targets.count(m.before.string()) > 0);
      // Old is tested first, so a state that fits both descriptions counts as old.
      if (is_old) ++old_state;
      else if (is_new) ++new_state;
      else problems.push_back(fmt::format("{} is neither whole at {} nor at {}", m.before.filename().string(),
                                          m.before.string(), m.after.string()));
    }
    if (old_state && new_state) problems.push_back("a group is half old, half new");
  }
  for (const auto& [path, state] : now) {
    // Tested before membership, so a leftover temporary name is reported even if it belongs to a
    // group.
    if (fs::path(path).filename().string().starts_with(".vyx-")) problems.push_back("left behind: " + path);
    else if (!members.count(path) && state.hash != "<dir>") {
      auto was = before.find(path);
      if (was == before.end() || !(was->second == state)) problems.push_back("changed or new: " + path);
    }
  }
  for (const auto& [path, state] : before)
    if (!members.count(path) && !now.count(path) && state.hash != "<dir>") problems.push_back("gone: " + path);
  std::error_code ec;
  const fs::path records = fileops::op_record_folder(op.app_data(), op.library_id());
  // A finished or recovered operation leaves no record. If the folder does not exist, the iterator
  // sets `ec` and the loop is skipped.
  for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec))
    problems.push_back("record left: " + it->path().filename().string());
  return problems;
}

HarnessCounts for_each_fault(const HarnessOp& op) {
  HarnessCounts counts;
  Snapshot before;
  auto rows = fresh_setup(op, before);
  StepCounter counter;
  // The step count comes from this run, so without its success there is nothing to iterate over.
  // The early return leaves steps at 0, which run_harness() reports as well.
  if (auto clean = run_with(op, counter); !clean) {
    ADD_FAILURE() << op.name << ": the clean run failed: " << clean.error();
    return counts;
  }
  counts.steps = counter.seen;
  const Snapshot after_clean = snapshot(op.roots);
  counts.failures += report(op, "clean run", check_run(op, before, after_clean));
  // Every step meets every error: 12 steps make 60 runs.
  for (int at = 1; at <= counts.steps; ++at)
    for (int error : {EIO, ENOSPC, EXDEV, EACCES, EEXIST}) {
      rows = fresh_setup(op, before);
      // The error is injected at the "before" tick only. Later steps have higher numbers and work
      // normally, so the operation's own undo can run.
      StepCounter fault{.seen = 0, .at = at, .act = [error](bool b) { return b ? error : 0; }};
      ::testing::internal::CaptureStderr();
      (void)run_with(op, fault);
      // What the operation could not finish (a backup it failed to remove) the next start does.
      recover(op);
      ::testing::internal::GetCapturedStderr();
      ++counts.fault_runs;
      const Snapshot now = snapshot(op.roots);
      auto problems = check_run(op, before, after_clean);
      auto row_problems = check_rows(op, before, now, rows);
      problems.insert(problems.end(), row_problems.begin(), row_problems.end());
      counts.failures += report(op, fmt::format("fault {} at step {}", error, at), problems);
    }
  return counts;
}

// Each step is tried twice, killed just before it takes effect and just after, so 12 steps make 24
// runs.
HarnessCounts for_each_kill(const HarnessOp& op) {
  HarnessCounts counts;
  Snapshot before;
  auto rows = fresh_setup(op, before);
  StepCounter counter;
  if (auto clean = run_with(op, counter); !clean) {
    ADD_FAILURE() << op.name << ": the clean run failed: " << clean.error();
    return counts;
  }
  counts.steps = counter.seen;
  const Snapshot after_clean = snapshot(op.roots);
  for (int at = 1; at <= counts.steps; ++at)
    for (bool before_step : {true, false}) {
      rows = fresh_setup(op, before);
      db::clear_pooled_connections();  // no connection crosses the fork
      // Output still buffered here would be copied into the child, which could write it a second
      // time.
      std::fflush(nullptr);
      const pid_t child = ::fork();
      if (child == 0) {
        StepCounter kill{.seen = 0, .at = at, .act = [before_step](bool b) {
                           // SIGKILL cannot be caught, so no destructor or undo code runs in the
                           // child and only what it left on disk remains.
                           if (b == before_step) ::kill(::getpid(), SIGKILL);
                           return 0;
                         }};
        ::close(2);  // the child's diagnostics are of no interest
        (void)run_with(op, kill);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ++counts.kill_runs;
      // Recovery runs in the parent, after the wait, so the child can no longer touch the files.
      recover(op);
      const Snapshot now = snapshot(op.roots);
      auto problems = check_run(op, before, after_clean);
      auto row_problems = check_rows(op, before, now, rows);
      problems.insert(problems.end(), row_problems.begin(), row_problems.end());
      counts.failures += report(op, fmt::format("kill {} step {}", before_step ? "before" : "after", at), problems);
    }
  return counts;
}

void run_harness(const HarnessOp& op) {
  auto f = for_each_fault(op);
  auto k = for_each_kill(op);
  // With no steps counted both loops would be empty and the harness would pass without testing
  // anything.
  EXPECT_GT(f.steps, 0) << op.name;
  EXPECT_EQ(f.failures + k.failures, 0) << op.name;
  std::printf("[harness] %s: %d steps, %d fault runs and %d kill runs passed\n", op.name.c_str(), f.steps,
              f.fault_runs - f.failures, k.kill_runs - k.failures);
}

// A rename between two devices fails with EXDEV, so tests of moves across file systems need a
// writable folder on another device than the temporary one.
bool second_file_system() {
  auto here = platform::file_identity(fs::temp_directory_path());
  auto there = platform::file_identity("/dev/shm");
  return here && there && ::access("/dev/shm", W_OK) == 0 && here->device != there->device;
}

// Returns a value, so it can use only EXPECT_*; after a failure the parts that cannot be read come
// back empty.
HarnessLibrary create_harness_library() {
  db::clear_pooled_connections();
  ::testing::internal::CaptureStdout();
  auto created = db::create_db();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(created) << created.error();
  return HarnessLibrary{db::current_db_path().value_or(""), config::load_current_library_id().value_or(""),
                        config::app_data_dir().value_or(fs::path())};
}

// The caller chooses the id, which must not be in use. A null subtype or an empty partner is
// stored as NULL, and the size is 1 whatever the file holds.
void add_file_row(const std::string& db_path, std::int64_t id, std::int64_t folder_id, const std::string& name,
                  const char* subtype, std::optional<std::int64_t> partner) {
  auto c = sqlite::Connection::open(db_path, db::kOpenFlags);
  ASSERT_TRUE(c) << c.error().text;
  ASSERT_TRUE(c->busy_timeout(db::kBusyTimeoutMs));
  ASSERT_TRUE(sqlite::execute(*c,
                              "INSERT INTO afiles (id, folder_id, name, size, media_subtype, live_photo_video_id) "
                              "VALUES (?1, ?2, ?3, 1, ?4, ?5)",
                              id, folder_id, name, subtype ? std::optional<std::string>(subtype) : std::nullopt,
                              partner));
}

}  // namespace vyx::testkit
