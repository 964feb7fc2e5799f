// The duplicate scan over small libraries of real files: which files it opens, what it keeps in
// the hash cache, how it ends, and what other writers see meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>
#include <set>

#include <fmt/format.h>

#include "dedup_library.hpp"
#include "platform/cloud.hpp"
#include "t_dedup/scope.hpp"
#include "t_sqlite/create_db.hpp"

namespace vyx::dedup {
namespace {

namespace fs = std::filesystem;
using test::DedupLibrary;
using test::FileSpec;

// Opens seen by the scan, by path.
struct Opens {
  std::vector<std::string> paths;
  // The returned hook points at this object, so it must outlive the scan. Paths add up over
  // several scans that share one recorder, which lets a later check cover the earlier ones too.
  ScanOptions options() {
    ScanOptions o;
    o.before_open = [this](const std::string& p) { paths.push_back(p); };
    return o;
  }
  bool saw(const fs::path& p) const { return std::ranges::find(paths, p.string()) != paths.end(); }
};

TEST(DedupScan, NoSharedSizeOpensNothingAndRemovesEveryGroup) {
  DedupLibrary lib;
  // A new library numbers its files from 1 in order of insertion, which the ids 1 to 4 in the
  // scoped scan below rely on.
  lib.file("a", "1");
  lib.file("b", "22");
  lib.file("empty1", "");
  lib.file("empty2", "");  // zero-byte files are never candidates
  // A group left from earlier: the scan has to remove it even though it finds nothing to hash.
  lib.exec("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('x', 1, 2, 2, 1)");
  Opens opens;
  auto status = lib.scan({}, opens.options());
  EXPECT_EQ(status.state, "finished");
  // The total counts candidates, meaning files that share their size with another, not all files
  // of the library.
  EXPECT_EQ(status.total, 0u);
  EXPECT_EQ(status.groups, 0u);
  EXPECT_FALSE(status.isScanning);
  EXPECT_TRUE(opens.paths.empty());
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM duplicate_groups"), 0);
  // A scope of the same files behaves alike.
  status = lib.scan(ScanRequest{.file_ids = std::vector<std::int64_t>{1, 2, 3, 4}}, opens.options());
  EXPECT_EQ(status.state, "finished");
  EXPECT_EQ(status.total, 0u);
  EXPECT_TRUE(opens.paths.empty());
}

TEST(DedupScan, CopiesFormOneGroupAndARescanOpensNothing) {
  DedupLibrary lib;
  const auto a = lib.file("a.jpg", "same bytes");
  const auto b = lib.file("b.jpg", "same bytes");
  // Ten bytes like the two copies, so this file is a candidate and must be read, but its hash
  // differs. That is why three files are opened and only one group of two results.
  lib.file("c.jpg", "diff bytes");
  Opens first;
  auto status = lib.scan({}, first.options());
  EXPECT_EQ(status.state, "finished");
  EXPECT_EQ(status.total, 3u);
  EXPECT_EQ(status.processed, 3u);
  EXPECT_EQ(status.groups, 1u);
  EXPECT_EQ(first.paths.size(), 3u);
  auto groups = lib.groups();
  ASSERT_EQ(groups.size(), 1u);
  // Each entry maps a file id to its keep flag, so the first file is the keep.
  EXPECT_EQ(groups[0].items, (std::map<std::int64_t, int>{{a, 1}, {b, 0}}));
  ASSERT_FALSE(lib.events().empty());
  EXPECT_EQ(lib.events().back().state, "finished");

  // Rows and files are unchanged, so all three hashes come from the cache and the group is rebuilt
  // from them alone.
  Opens again;
  status = lib.scan({}, again.options());
  EXPECT_EQ(status.groups, 1u);
  EXPECT_TRUE(again.paths.empty());
}

// What makes a cached hash stale: each change of the row is followed by a scan that must open
// the file again and store what it holds now.
TEST(DedupScan, AChangedModificationTimeOrSizeIsHashedAgain) {
  struct Case {
    const char* name;
    bool change_mtime;
    bool change_size;
  };
  for (const Case& c : {Case{"mtime", true, false}, Case{"size under the same mtime", false, true}}) {
    SCOPED_TRACE(c.name);
    DedupLibrary lib;
    // The ids run from 1, so b is 2 and c is 3 in the checks below. The sizes give two groups at
    // first, a with b and c with d.
    const auto a = lib.file("a", "aaaa");
    lib.file("b", "aaaa");
    lib.file("c", "bbbbb");
    lib.file("d", "bbbbb");
    ASSERT_EQ(lib.scan().groups, 2u);
    if (c.change_size) {
      testkit::write_file(lib.path_of(a), "bbbbb");
      // The file on disk is rewritten and its row updated by hand, with the row's modification
      // time left as it was. Only the size can then reveal the change.
      lib.exec("UPDATE afiles SET size = 5 WHERE id = " + std::to_string(a));
    } else {
      // The new content is four bytes like the old, so the size still matches and only the
      // modification time in the row can make the hash stale.
      testkit::write_file(lib.path_of(a), "bbbb");
      lib.exec("UPDATE afiles SET modified_at = 1700000099 WHERE id = " + std::to_string(a));
    }
    Opens opens;
    auto status = lib.scan({}, opens.options());
    // Exactly one open: the other three files must go on using their cached hashes.
    EXPECT_EQ(opens.paths, std::vector<std::string>{lib.path_of(a).string()});
    const auto stored = lib.hashes();
    // Either way one group is left: c and d, with a among them once it holds their content.
    EXPECT_EQ(status.groups, 1u);
    if (c.change_size) {
      // File 3 is c, whose content a now holds, so equal hashes prove that the new bytes were
      // read. File b is left without a partner of its size.
      EXPECT_EQ(stored.at(a), stored.at(3));
      EXPECT_EQ(lib.groups()[0].items.size(), 3u);
    } else {
      // File 2 is b, which still holds the old content. A stale hash would have left the two equal
      // and grouped.
      EXPECT_NE(stored.at(a), stored.at(2));
      EXPECT_EQ(lib.groups()[0].items.size(), 2u);
    }
  }
}

TEST(DedupScan, AnOnlineOnlyFileUsesItsValidCachedHashOrIsSkipped) {
  DedupLibrary lib;
  const auto a = lib.file("a", "cloud copy");
  lib.file("b", "cloud copy");
  ASSERT_EQ(lib.scan().groups, 1u);
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  // The file is marked only after the first scan, so a valid hash for it is already cached.
  fake->mark(lib.path_of(a));
  // The fake answers for the rest of this test, so both scans below see the mark.
  platform::ScopedCloudPlaceholders scoped(fake);

  Opens opens;
  auto status = lib.scan({}, opens.options());
  EXPECT_EQ(status.groups, 1u);
  EXPECT_EQ(status.skipped, 0u);
  EXPECT_FALSE(opens.saw(lib.path_of(a)));

  // Once its row changes, the placeholder has no valid hash: it is not opened, loses its row and
  // leaves the group.
  lib.exec("UPDATE afiles SET modified_at = 1700000050 WHERE id = " + std::to_string(a));
  status = lib.scan({}, opens.options());
  EXPECT_EQ(status.state, "finished");
  EXPECT_EQ(status.skipped, 1u);
  // The other copy is still hashed, but a single file makes no group.
  EXPECT_EQ(status.groups, 0u);
  EXPECT_FALSE(opens.saw(lib.path_of(a)));
  EXPECT_FALSE(lib.hashes().contains(a));
}

TEST(DedupScan, AFileGoneOrReplacedByAFolderIsSkippedWithItsReason) {
  DedupLibrary lib;
  const auto gone = lib.file("gone", "xyz");
  const auto folder = lib.file("folder", "xyz");
  lib.file("kept1", "xyz");
  lib.file("kept2", "xyz");
  // The disk changes after the rows were inserted, so both files are still candidates by their
  // stored size and fail only when the scan gets to them.
  fs::remove(lib.path_of(gone));
  fs::remove(lib.path_of(folder));
  fs::create_directory(lib.path_of(folder));
  // The reason for each skip is written to stderr while the status carries only their number, so
  // the capture has to surround the scan.
  testing::internal::CaptureStderr();
  auto status = lib.scan();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.state, "finished");
  EXPECT_EQ(status.skipped, 2u);
  // Skipped files count as processed too: two failures and two hashed files make four.
  EXPECT_EQ(status.processed, 4u);
  EXPECT_EQ(status.groups, 1u);
  EXPECT_NE(err.find("Failed to hash file " + lib.path_of(gone).string() + ": No such file or directory (os error 2)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Failed to hash file " + lib.path_of(folder).string() + ": Is a directory (os error 21)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(lib.hashes().contains(gone));
}

TEST(DedupScan, AScopeOfLivePhotoStillsAddsTheirVideos) {
  DedupLibrary lib;
  // The videos are six bytes and the stills five, so each kind forms its own size group and all
  // four files are candidates.
  const auto v1 = lib.file("IMG_1.MOV", "video!", {.file_type = 2});
  const auto v2 = lib.file("IMG_2.MOV", "video!", {.file_type = 2});
  const auto s1 = lib.file("IMG_1.HEIC", "still", {.media_subtype = "live_photo", .partner = v1});
  const auto s2 = lib.file("IMG_2.HEIC", "still", {.media_subtype = "live_photo", .partner = v2});
  lib.file("other", "still");  // outside the scope
  Opens opens;
  auto status = lib.scan(ScanRequest{.file_ids = std::vector<std::int64_t>{s1, s2}}, opens.options());
  EXPECT_EQ(status.state, "finished");
  // The request names two stills and each brings its partner video, which makes four. The file
  // outside the scope has the stills' size and would make it five.
  EXPECT_EQ(status.total, 4u);
  EXPECT_EQ(opens.paths.size(), 4u);
  EXPECT_TRUE(lib.hashes().contains(v1));
  EXPECT_TRUE(lib.hashes().contains(v2));
  // Identical Live Photos: the stills stay grouped, the videos leave with their owners.
  auto groups = lib.groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].items, (std::map<std::int64_t, int>{{s1, 1}, {s2, 0}}));
}

TEST(DedupScan, ACollectionScopeNeedsQueryParameters) {
  DedupLibrary lib;
  testing::internal::CaptureStderr();
  auto status = lib.scan(ScanRequest{.collection_id = 1});
  const std::string err = testing::internal::GetCapturedStderr();
  // A collection id without parameters ends the scan with an error instead of falling back to the
  // whole library.
  EXPECT_EQ(status.state, "error");
  EXPECT_NE(err.find("Dedup scan error: Collection dedup query parameters are required"), std::string::npos) << err;
}

TEST(DedupScan, ACancelDuringHashingKeepsWhatWasHashedAndTheOldGroups) {
  DedupLibrary lib;
  // Each file here shares its size with another: the pair has 8 bytes, solo 2 to 9 have 6 and solo
  // 10 to 19 have 7. So all twenty are hashed by the first scan.
  for (int i = 0; i < 20; ++i) lib.file("old" + std::to_string(i), i < 2 ? "old pair" : "solo " + std::to_string(i));
  ASSERT_EQ(lib.scan().groups, 1u);
  const auto old_groups = lib.groups();
  for (int i = 0; i < 30; ++i) lib.file("new" + std::to_string(i), "new copy");

  ScanParts<DedupScanStatus> parts;
  // The scan body is run directly, so the test sets the running flag that would otherwise be
  // raised on starting. The body must lower it again.
  parts.running->store(true);
  std::size_t opened = 0;
  ScanOptions options;
  options.batch_rows = 4;
  // With an age limit of an hour only the row count can close a batch, so the batches do not
  // depend on how fast the test runs.
  options.batch_age = std::chrono::hours(1);
  options.before_open = [&](const std::string&) {
    // The cancel arrives just before the seventh file is opened. That file is still read, and no
    // eighth is opened.
    if (++opened == 7) parts.cancel->store(true);
  };
  std::vector<DedupScanStatus> events;
  run_dedup_scan({}, parts, db::current_db_path(), [&](const DedupScanStatus& s) { events.push_back(s); }, options);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().state, "idle");
  EXPECT_FALSE(parts.running->load());
  EXPECT_EQ(opened, 7u);
  // All seven, the last batch's three too, are stored; the groups are the previous scan's.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_hashes"), 20 + 7);
  EXPECT_EQ(lib.groups().size(), old_groups.size());
  EXPECT_EQ(lib.groups()[0].items, old_groups[0].items);
}

TEST(DedupScan, ACancelDuringTheRebuildStoresTheNewGroupsAndEndsIdle) {
  DedupLibrary lib;
  lib.file("a", "copy");
  lib.file("b", "copy");
  ScanParts<DedupScanStatus> parts;
  parts.running->store(true);
  ScanOptions options;
  // The hook fires once hashing is done, so the cancel is too late to keep the old groups.
  options.before_rebuild = [&] { parts.cancel->store(true); };
  // No event callback is given, so the outcome is read from the shared status.
  run_dedup_scan({}, parts, db::current_db_path(), {}, options);
  EXPECT_EQ(parts.status->value.state, "idle");
  EXPECT_EQ(lib.groups().size(), 1u);
}

TEST(DedupScan, StartRefusesAMixedScopeFirstAndASecondScan) {
  DedupLibrary lib;
  lib.file("a", "copy");
  lib.file("b", "copy");
  DedupState state;
  // The scope is checked before the running flag.
  state.running->store(true);
  // The running flag is raised, so a check made in the other order would return the running error
  // in place of the scope conflict.
  auto refused = start_dedup_scan(state, ScanRequest{.params = db::QueryParams{}, .file_ids = std::vector<std::int64_t>{1}}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kScopeConflict);
  state.running->store(false);

  // The worker is held at its first open, so the scan is certainly under way when the second start
  // is tried, however the threads are scheduled.
  std::latch release(1);
  std::atomic<int> opened = 0;
  ScanOptions options;
  options.before_open = [&](const std::string&) {
    if (opened++ == 0) release.wait();
  };
  std::vector<DedupScanStatus> events;
  std::mutex events_mutex;
  ASSERT_TRUE(start_dedup_scan(state, {}, [&](const DedupScanStatus& s) {
    std::lock_guard lock(events_mutex);
    events.push_back(s);
  }, options));
  while (opened.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  refused = start_dedup_scan(state, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kScanRunning);
  {
    // The worker may write the status at the same time, so it is read under its mutex. The total
    // is already there because it is set before the first file is opened.
    std::lock_guard lock(state.status->mutex);
    EXPECT_EQ(state.status->value.state, "running");
    EXPECT_EQ(state.status->value.total, 2u);
  }
  release.count_down();
  // The join comes before the status is read without its lock, and before the locals captured by
  // the callbacks go out of scope.
  state.thread.join();
  EXPECT_FALSE(state.running->load());
  EXPECT_EQ(state.status->value.state, "finished");
  EXPECT_EQ(state.status->value.groups, 1u);
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(events.back().state, "finished");
}

// Hashes are written in short batches of their own: other writers are not locked out while files
// are read, and a failing batch loses only itself.
TEST(DedupScan, OtherWritersGetThroughAndAFailedBatchKeepsTheEarlierOnes) {
  DedupLibrary lib;
  std::vector<std::int64_t> ids;
  // Eight files, two of each size from 8 down to 5, all candidates. With two rows a batch, the
  // third batch holds ids[4] and ids[5].
  for (int size = 8; size >= 5; --size)
    for (int copy = 0; copy < 2; ++copy) ids.push_back(lib.file(fmt::format("f{}_{}", size, copy), std::string(size, 'x')));

  // A writer without any busy wait, during the reads.
  auto other = lib.env().raw();
  int rated = 0;
  ScanOptions options;
  options.batch_rows = 2;
  options.batch_age = std::chrono::hours(1);
  options.before_open = [&](const std::string&) {
    // If the scan held a write transaction while reading, this update would fail at once as locked
    // and not be counted.
    if (auto r = sqlite::execute(other, "UPDATE afiles SET rating = 3 WHERE id = ?1", ids[0]); r) ++rated;
  };
  // The first write of the third batch fails.
  lib.exec(fmt::format("CREATE TRIGGER fail_third BEFORE INSERT ON file_hashes WHEN NEW.file_id = {} "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
                       ids[4]));
  testing::internal::CaptureStderr();
  auto status = lib.scan({}, options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.state, "error");
  EXPECT_NE(err.find("Dedup scan error: injected failure"), std::string::npos) << err;
  // Three batches of two files are read before the third write fails, so the last two files are
  // never opened.
  EXPECT_EQ(rated, 6);  // every read before the failing batch
  std::set<std::int64_t> stored;
  for (const auto& [id, hash] : lib.hashes()) stored.insert(id);
  // Both files of the third batch are absent, although the trigger names just one: a batch is
  // written whole or not at all.
  EXPECT_EQ(stored, (std::set<std::int64_t>{ids[0], ids[1], ids[2], ids[3]}));
}

TEST(DedupScan, ALibrarySwitchEndsTheScanWithoutWritingToEitherLibrary) {
  DedupLibrary lib;
  for (int i = 0; i < 6; ++i) lib.file("f" + std::to_string(i), "copy");
  const std::string other_path = lib.other_library("other");

  ScanOptions options;
  options.batch_rows = 2;
  int opened = 0;
  options.before_open = [&](const std::string&) {
    // The third open is the first of the second batch, so one batch is already stored when the
    // library changes.
    if (++opened == 3) lib.env().switch_to("other");
  };
  testing::internal::CaptureStderr();
  auto status = lib.scan({}, options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.state, "error");
  EXPECT_NE(err.find("Dedup scan error: Library changed"), std::string::npos) << err;
  // The batch under way finishes its reads; its write is refused.
  EXPECT_EQ(opened, 4);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_hashes"), 2);  // the batch before the switch
  // Opened read-only, so that the check itself cannot create or alter anything in the other
  // library.
  auto other = sqlite::Connection::open(other_path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(other);
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(*other, "SELECT COUNT(*) FROM file_hashes"), 0);
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(*other, "SELECT COUNT(*) FROM duplicate_groups"), 0);
}

TEST(DedupScan, AKilledScanLeavesASoundDatabaseAndTheNextOneHashesOnlyTheRest) {
  DedupLibrary lib;
  constexpr int kFiles = 5000;
  lib.exec("BEGIN");
  // Neighbouring files share content, 0 with 1, 2 with 3 and so on, which gives 2,500 pairs. All
  // contents are equally long, so every file is a candidate.
  for (int i = 0; i < kFiles; ++i) lib.file(fmt::format("f{:04}", i), fmt::format("content {:04}", i / 2));
  lib.exec("COMMIT");
  // SQLite connections must not be carried across a fork, so the pooled ones are closed first and
  // the child opens its own.
  db::clear_pooled_connections();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScanOptions slow;
    slow.batch_rows = 16;
    // Waiting 300 microseconds a file stretches the scan to at least a second and a half, which
    // leaves time to kill it midway.
    slow.before_open = [](const std::string&) { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    ScanParts<DedupScanStatus> parts;
    run_dedup_scan({}, parts, db::current_db_path(), {}, slow);
    // Leaves without running destructors or exit handlers, so the child neither goes on with the
    // test run nor cleans up the library the parent is using.
    std::_Exit(0);
  }
  while (lib.count("SELECT COUNT(*) FROM file_hashes") < 500) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(child, SIGKILL);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  // Fails if the child ended by itself before the signal, as the test would then not have
  // interrupted anything.
  ASSERT_TRUE(WIFSIGNALED(wstatus));

  EXPECT_EQ(*sqlite::query_value<std::string>(lib.raw(), "PRAGMA quick_check"), "ok");
  const auto stored = lib.count("SELECT COUNT(*) FROM file_hashes");
  EXPECT_LT(stored, kFiles);
  Opens opens;
  auto status = lib.scan({}, opens.options());
  EXPECT_EQ(status.state, "finished");
  // Every hash committed before the kill is reused: with 512 stored, for example, 4,488 files are
  // opened.
  EXPECT_EQ(static_cast<std::int64_t>(opens.paths.size()), kFiles - stored);
  EXPECT_EQ(status.groups, static_cast<std::uint64_t>(kFiles / 2));
}

}  // namespace
}  // namespace vyx::dedup

namespace vyx::dedup {
namespace {

// A query's files are read in pages of 2000 until a short page: the two files of one size, the
// first and the last of 4,001, are found across three pages.
TEST(DedupScanScopes, AQueryScopeIsReadPageAfterPage) {
  test::DedupLibrary lib;
  lib.exec("BEGIN");
  const auto first = lib.file("first", "same");
  // These rows have sizes from 100 to 4,098, each different, and no file on disk. None can share
  // the four bytes of the two real files.
  for (int i = 0; i < 3999; ++i) lib.row(fmt::format("r{:04}", i), 100 + i);
  const auto last = lib.file("last", "same");
  lib.exec("COMMIT");
  auto files = scope_files_from_query(db::QueryParams{});
  ASSERT_TRUE(files) << files.error();
  // Two full pages and a third with a single file, the last one. Stopping early would lose it and
  // with it the pair.
  EXPECT_EQ(files->size(), 4001u);
  const auto kept = retain_shared_sizes(std::move(*files));
  ASSERT_EQ(kept.size(), 2u);
  auto status = lib.scan(ScanRequest{.params = db::QueryParams{}});
  EXPECT_EQ(status.state, "finished");
  EXPECT_EQ(status.total, 2u);
  EXPECT_EQ(status.groups, 1u);
  EXPECT_EQ(lib.groups().at(0).items, (std::map<std::int64_t, int>{{first, 1}, {last, 0}}));
}

}  // namespace
}  // namespace vyx::dedup
