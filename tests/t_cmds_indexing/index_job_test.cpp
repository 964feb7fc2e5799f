// The album indexing job through its commands: permits, the progress throttle, the counting
// and main walks over a generated tree, a complete run with its events and stored counts, the
// recovery record, skipping a file after a crash, refusals, cancellation (also while the
// per-file tasks are outstanding) and the rows a run keeps.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/clock.hpp"
#include "index_job_fixture.hpp"
#include "library_fixture.hpp"
#include "t_cmds/albums/index_recovery.hpp"
#include "t_cmds/indexing/album_walk.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_cmds/indexing/file_tasks.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/progress.hpp"
#include "t_cmds/indexing/thumbnail_services.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/xmp_import_switch.hpp"
#include "metadata/files/sidecars.hpp"
#include "t_config/config_store.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each row pairs a processor count with the wanted total, heavy and light permits. The totals fit
// seven tenths of the count, cut to a whole number and at least 1: 16 gives 11.2, so 11. For 90
// the table wants 62, not 63. A count of 0 gets the same permits as 4. From 4 up, heavy and light
// add up to the total; below that each stays at 1.
TEST(IndexPermits, FromTheProcessorCount) {
  const std::pair<std::size_t, std::array<std::size_t, 3>> cases[] = {
      {1, {1, 1, 1}}, {2, {1, 1, 1}}, {4, {2, 1, 1}}, {8, {5, 1, 4}},
      {9, {6, 2, 4}}, {16, {11, 2, 9}}, {90, {62, 2, 60}}, {0, {2, 1, 1}}};
  for (const auto& [n, want] : cases) {
    const auto p = indexing::index_permits(n);
    EXPECT_EQ((std::array<std::size_t, 3>{p.total, p.heavy, p.light}), want) << n;
  }
}

// Time moves only through the fake clock, so whether an update is sent or held depends on the
// advances written here and not on how fast the test runs.
TEST(IndexProgress, ThrottleAndPhase) {
  FakeClock clock;
  std::vector<json::Value> sent;
  indexing::IndexProgressTracker t(3, [&](std::string_view e, std::string p) {
    EXPECT_EQ(e, "index_progress");
    sent.push_back(json::parse_value(p));
  }, clock);
  // Sets the totals without an event of its own; the single event counted below belongs to the
  // update that follows.
  t.change([](indexing::IndexCounters& c) { c.total = 2; c.search_total = 2; });
  t.update([](indexing::IndexCounters& c) { c.discovered = 0; });  // first: sent
  clock.advance(10ms);
  t.update([](indexing::IndexCounters& c) { c.current_size = 5; });  // 10 ms later, same phase: held
  ASSERT_EQ(sent.size(), 1u);
  clock.advance(150ms);
  // 160 ms have passed since the first event, so this one goes out. It carries current_size 5 from
  // the held update: holding drops the event, not the change to the counters.
  t.update([](indexing::IndexCounters& c) { c.discovered = 1; });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["current_size"], 5);
  clock.advance(1ms);
  // With discovered equal to the total of 2, the scan part is over. The phase name changes, and
  // that overrides the throttle although only 1 ms has passed.
  t.update([](indexing::IndexCounters& c) { c.discovered = 2; });  // phase moves on: sent at once
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["phase"], "preparing_previews");
  clock.advance(1ms);
  // Same phase and 1 ms after the last event, so it is held again; emit_now below then sends the
  // counters regardless of the time.
  t.update([](indexing::IndexCounters& c) { c.processed = 1; });
  EXPECT_EQ(sent.size(), 3u);
  t.emit_now();
  for (const auto& p : sent) EXPECT_EQ(p["current"], p["processed"]);
  EXPECT_EQ(sent.back()["processed"], 1);
  EXPECT_EQ(sent.back()["album_id"], 3);
  // With all counters at zero there is nothing left to do, so the phase is already "complete". The
  // run over an empty album depends on this.
  indexing::IndexCounters empty;
  EXPECT_EQ(indexing::index_phase_name(empty), "complete");
}

// A worker that records how many run at once, by kind.
struct SlowWorker {
  // Atomic because the thumbnail and embedding calls run on several threads while the test thread
  // reads the counters.
  std::atomic<int> running{0}, peak{0}, heavy_running{0}, heavy_peak{0}, calls{0}, heavy_calls{0}, embeds{0},
      embed_videos{0};
  std::chrono::milliseconds delay{0};
  std::atomic<bool> succeed{true};

  // The installed functions keep a pointer to this worker, so it must outlive the tasks that call
  // them. Tests therefore wait for the run's end before the worker leaves scope.
  void install(indexing::IndexingServices& indexing) {
    indexing::ThumbnailServices s;
    s.thumbnail_worker_blocking = [this](const indexing::FileJobSpec& job) {
      ++calls;
      // Counts a job in and raises the peak if needed. A failed exchange reloads p, so the loop
      // ends once the stored peak is at least v, and a higher value from another thread is never
      // overwritten.
      auto bump = [](std::atomic<int>& now, std::atomic<int>& top) {
        const int v = ++now;
        int p = top.load();
        while (v > p && !top.compare_exchange_weak(p, v)) {
        }
      };
      bump(running, peak);
      if (job.heavy) {
        ++heavy_calls;
        bump(heavy_running, heavy_peak);
      }
      // The job stays counted as running while it sleeps, which makes overlapping jobs show up in
      // the peaks.
      std::this_thread::sleep_for(delay);
      if (job.heavy) --heavy_running;
      --running;
      return succeed.load();
    };
    s.embed_after_thumbnail_blocking = [this](const std::string&, const std::string& path, std::int64_t) {
      ++embeds;
      if (path.ends_with(".mov")) ++embed_videos;
      return true;
    };
    indexing.thumbnails = std::move(s).completed();
  }
};

using IndexJob = testing_indexing::IndexJobFixture;

// The root holds no files, so the totals stay 0 and both progress events already name the final
// phase.
TEST_F(IndexJob, AnEmptyAlbumSendsTwoProgressEventsThenFinished) {
  const std::int64_t album = add_album(root_);
  ASSERT_TRUE(index(album).ok);
  const json::Value f = finished();
  // Whoever hears the end may sync the album at once: it is no longer marked as being scanned.
  EXPECT_FALSE(utils::is_album_scanning(album));
  auto progress = events("index_progress");
  ASSERT_EQ(progress.size(), 2u);
  for (const auto& p : progress) {
    EXPECT_EQ(p["total"], 0);
    EXPECT_EQ(p["phase"], "complete");
  }
  EXPECT_EQ(f["phase"], "complete");
  for (const char* key : {"indexed", "processed", "search_ready", "total", "search_total", "skipped", "skipped_size",
                          "failed", "failed_size", "scan_total", "scan_total_size", "metadata_failed"})
    EXPECT_EQ(f[key], 0) << key;
}

// Builds a tree with one case of each kind: shown files, an unsupported file, a hidden folder,
// sidecars, an excluded folder and symbolic links to a folder and to a file. The counting walk is
// checked directly first, then the full run over the same tree.
TEST_F(IndexJob, WalksCountOnlyWhatTheAlbumShows) {
  put("a.jpg", "12345");
  put("b.mov", "123");
  put("notes.txt", "1234567");
  put(".hidden/c.jpg");
  put("sidecars/a.xmp");
  put("sidecars/a.aae");
  put("RAW/skip.jpg");
  put("deep/er/d.png", "12");
  fs::create_directory_symlink(root_ / "deep", root_ / "link");
  fs::create_symlink(root_ / "a.jpg", root_ / "alias.jpg");
  const std::int64_t album = add_album(root_, {"RAW"});

  auto counts = indexing::count_folder_files(root_.string(), 7, {"RAW"}, 0);
  ASSERT_TRUE(counts);
  // folders: root, sidecars, deep, deep/er
  EXPECT_EQ(counts->folders, 4u);
  // a.jpg with 5 bytes and deep/er/d.png with 2 give 2 images and 7 bytes. The copy under RAW, the
  // hidden one and alias.jpg do not count.
  EXPECT_EQ(counts->images, 2u);
  EXPECT_EQ(counts->image_bytes, 7u);
  EXPECT_EQ(counts->videos, 1u);
  EXPECT_EQ(counts->files, 4u);  // a.jpg b.mov notes.txt d.png
  // 5 + 3 + 7 + 2 bytes. notes.txt counts as a file though it is neither image nor video, while
  // the two sidecar files add nothing, even though their folder is counted.
  EXPECT_EQ(counts->file_bytes, 17u);

  ASSERT_TRUE(index(album).ok);
  const json::Value f = finished();
  // Two images and one video make the total; the video is left out of search_total. scan_total
  // also includes notes.txt, which comes back as the one skipped file with its 7 bytes.
  EXPECT_EQ(f["total"], 3);
  EXPECT_EQ(f["search_total"], 2);
  EXPECT_EQ(f["scan_total"], 4);
  EXPECT_EQ(f["scan_total_size"], 17);
  EXPECT_EQ(f["skipped"], 1);
  EXPECT_EQ(f["skipped_size"], 7);
  EXPECT_EQ(f["failed"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afolders"), 4);
  EXPECT_EQ(scalar("SELECT has_subfolders FROM afolders WHERE path = ?1", (root_ / "deep").string()), 1);
  EXPECT_EQ(scalar("SELECT has_subfolders FROM afolders WHERE path = ?1", (root_ / "deep/er").string()), 0);
  // Nothing made thumbnails: processed stays short and the album counts what is stored.
  EXPECT_EQ(f["phase"], "preparing_previews");
  EXPECT_EQ(scalar("SELECT total FROM albums WHERE id = ?1", album), 3);
  EXPECT_EQ(scalar("SELECT indexed FROM albums WHERE id = ?1", album), 3);
  EXPECT_FALSE(fs::exists(*albums::index_recovery_file_path()));
}

// 40 jpg, 20 mov and 3 other images make 63 thumbnail calls. The heavy ones are the 20 videos and
// the 3 side-program formats, so 23; embeddings run for the 43 images only.
TEST_F(IndexJob, PerFileTasksRespectTheirPermits) {
  SlowWorker worker;
  worker.delay = 20ms;
  worker.install(*indexing_);
  for (int i = 0; i < 40; ++i) put("img" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 20; ++i) put("clip" + std::to_string(i) + ".mov");
  // Formats that the side programs decode take the heavy pool too.
  for (const char* name : {"layers.psd", "scan.tiff", "phone.heic"}) put(name);
  const std::int64_t album = add_album(root_);
  ASSERT_TRUE(index(album).ok);
  const json::Value f = finished();
  EXPECT_EQ(worker.calls, 63);
  EXPECT_EQ(worker.heavy_calls, 23);
  // Equality is the strict check here: with 23 heavy calls the peak is at least 1, so 1 means that
  // no two of them overlapped.
  EXPECT_EQ(worker.heavy_peak, 1);
  EXPECT_LE(worker.peak, 4);
  EXPECT_EQ(worker.embed_videos, 0);
  EXPECT_EQ(worker.embeds, 43);
  EXPECT_EQ(f["processed"], 63);
  EXPECT_EQ(f["search_ready"], 43);
  EXPECT_EQ(f["phase"], "complete");
  EXPECT_EQ(events("thumbnail_ready").size(), 63u);
}

TEST_F(IndexJob, SecondStartIsRefusedAndACancelStopsTheRun) {
  SlowWorker worker;
  worker.delay = 200ms;
  worker.install(*indexing_);
  for (int i = 0; i < 30; ++i) put("img" + std::to_string(i) + ".jpg");
  const std::int64_t album = add_album(root_);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(index(album).ok);
  while (worker.calls == 0) std::this_thread::sleep_for(2ms);
  // The command still answers ok when the album is already being scanned. The refusal shows only
  // as an error on stderr, which is why the output is captured.
  ASSERT_TRUE(index(album).ok);
  // Gives the refused start time to write its error before the cancel changes the state.
  std::this_thread::sleep_for(50ms);
  const auto cancel_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("cancel_indexing", {{"albumId", album}}).ok);
  const json::Value f = finished();
  const auto took = std::chrono::steady_clock::now() - cancel_at;
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(took, 1s);
  EXPECT_NE(err.find("Error indexing album " + std::to_string(album) + ": Album " + std::to_string(album) +
                     " is already being scanned"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("Indexing cancelled for album " + std::to_string(album)), std::string::npos) << out;
  EXPECT_LT(f["processed"].get<int>(), 30);
  // The refused start must not send an end event of its own, or listeners would take the running
  // job for finished.
  EXPECT_EQ(events("index_finished").size(), 1u);
  // A new run after the end goes through.
  worker.delay = 0ms;
  // Longer than the 200 ms a thumbnail call may still be sleeping from the cancelled run, so such
  // calls are over before the next run starts.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(index(album).ok);
  // Recorded events pile up over the whole test, so the second run's end is the second
  // index_finished.
  const json::Value again = finished(2);
  EXPECT_EQ(again["phase"], "complete");
  EXPECT_EQ(again["processed"], 30);
}

// The refused start must leave the pending cancel in place. If it cleared the request, the first
// job would carry on through its 20 files and the last check would fail.
TEST_F(IndexJob, CancelThenStartAtOnceStillEndsTheRunningJob) {
  SlowWorker worker;
  worker.delay = 100ms;
  worker.install(*indexing_);
  for (int i = 0; i < 20; ++i) put("img" + std::to_string(i) + ".jpg");
  const std::int64_t album = add_album(root_);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(index(album).ok);
  while (worker.calls == 0) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(call("cancel_indexing", {{"albumId", album}}).ok);
  ASSERT_TRUE(index(album).ok);  // refused: the first job still runs
  const json::Value f = finished(1, 3s);
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(f["processed"].get<int>(), 20);
}

TEST_F(IndexJob, RemoveAndEditMeetARunningScan) {
  SlowWorker worker;
  worker.delay = 100ms;
  worker.install(*indexing_);
  for (int i = 0; i < 20; ++i) put("sub/img" + std::to_string(i) + ".jpg");
  const std::int64_t album = add_album(root_);
  // Sends the same type and size filters each time, so two edits differ only in the name and the
  // excluded folders.
  auto edit = [&](const std::string& name, std::vector<std::string> excluded) {
    return call("edit_album", {{"id", album}, {"name", name}, {"description", ""}, {"fileTypes", 7},
                               {"smallImageFilter", 0}, {"excludedFolders", excluded}});
  };
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(index(album).ok);
  while (worker.calls == 0) std::this_thread::sleep_for(2ms);
  // A new name alone leaves the scan running.
  ASSERT_TRUE(edit("renamed", {}).ok);
  EXPECT_TRUE(events("index_finished").empty());
  EXPECT_EQ(text("SELECT name FROM albums WHERE id = ?1", album), "renamed");
  // New excluded folders stop it before they are saved.
  const auto edit_at = std::chrono::steady_clock::now();
  // The end event is checked right after this call with no waiting, so the edit may answer only
  // once the scan has ended.
  auto scoped = edit("renamed", {"sub"});
  ASSERT_TRUE(scoped.ok) << scoped.json;
  EXPECT_LT(std::chrono::steady_clock::now() - edit_at, 2s);
  ASSERT_EQ(events("index_finished").size(), 1u);
  EXPECT_LT(events("index_finished")[0]["processed"].get<int>(), 20);
  EXPECT_EQ(text("SELECT excluded_folders FROM albums WHERE id = ?1", album), "[\"sub\"]");

  // Removing an album under scan cancels the scan, waits for its end and removes the album.
  ASSERT_TRUE(edit("renamed", {}).ok);
  // The edit before it cleared the excluded folders, so this run finds the photos under sub again.
  // calls goes on from the first run, and the wait below counts both.
  ASSERT_TRUE(index(album).ok);
  while (worker.calls < 5) std::this_thread::sleep_for(2ms);
  auto removed = call("remove_album", {{"id", album}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(removed.ok) << removed.json;
  // Again read without waiting: the second end event must be there by the time remove_album
  // answers. A scan still writing after that could leave rows of a deleted album behind.
  EXPECT_EQ(events("index_finished").size(), 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM albums"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 0);
  EXPECT_NE(out.find("Indexing cancelled for album " + std::to_string(album)), std::string::npos) << out;
}

// Twelve photos lie in three folders and only b/f2.jpg has a sidecar. The lookups must cost one
// directory read per folder, not one per photo.
TEST_F(IndexJob, SidecarLookupsReadEachFolderOnce) {
  for (const char* dir : {"a", "b", "c"})
    for (int i = 0; i < 4; ++i) put(std::string(dir) + "/f" + std::to_string(i) + ".jpg");
  put("b/f2.jpg.xmp", "<x:xmpmeta/>");
  std::atomic<int> found{0}, asked{0};
  indexing::FileReaders readers;
  readers.import_xmp = [&](const indexing::XmpImportRequest& r) -> Result<bool> {
    ++asked;
    if (sidecars::resolve_xmp_sidecar(r.path)) ++found;
    return false;
  };
  indexing_->readers = readers;
  // The fixture's SetUp turns the import off, and import_xmp has to be asked here.
  utils::set_xmp_import_enabled(true);
  // The count runs on across lookups, so the test compares the difference over this run.
  const std::uint64_t reads = sidecars::sidecar_directory_reads();
  ASSERT_TRUE(index(add_album(root_)).ok);
  finished();
  EXPECT_EQ(asked, 12);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(sidecars::sidecar_directory_reads() - reads, 3u);
}

// Both libraries get an album with id 1. A job of library A that wrote through the connection
// current after the switch would hit a real row in B, and the snapshots would show it.
TEST_F(IndexJob, ASwitchDuringTheJoinWritesIntoNoLibrary) {
  // Library B holds an album 1 of its own, indexed, and a recovery record.
  const fs::path other = home_.path() / "other";
  for (int i = 0; i < 5; ++i) testkit::write_file(other / ("b" + std::to_string(i) + ".jpg"), "b");
  const std::string library_a = *config::load_current_library_id();
  const std::string db_a = *db::current_db_path();
  const std::string library_b = switch_to_new_library("B");
  const std::string db_b = *db::current_db_path();
  ASSERT_NE(db_a, db_b);
  ASSERT_EQ(add_album(other), 1);
  ASSERT_TRUE(index(1).ok);
  finished(1);
  const fs::path recovery_b = *albums::index_recovery_file_path_for(library_b);
  // A known text in B's recovery file, compared at the end, reveals whether the job of library A
  // rewrote or removed it.
  testkit::write_file(recovery_b, "{\"albumId\":1}");
  // Reads a library file directly, whichever library is current, into one text such as "5/1/5:5:"
  // plus the scan time. The time exposes a finishing write even where the counts stay the same.
  // IFNULL is needed because joining a NULL would make the whole text NULL.
  auto counts = [](const std::string& db_file) {
    return read_value(db_file,
                      "SELECT (SELECT COUNT(*) FROM afiles) || '/' || (SELECT COUNT(*) FROM afolders) || '/' || "
                      "IFNULL((SELECT indexed || ':' || total || ':' || IFNULL(last_scan_time, '') FROM albums WHERE "
                      "id = 1), '')");
  };
  const std::string before_b = counts(db_b);

  // Library A's album 1 is indexed with slow thumbnails; the switch comes while the job waits for them.
  ASSERT_TRUE(call("switch_library", {{"id", library_a}}).ok);
  SlowWorker worker;
  worker.delay = 300ms;
  worker.install(*indexing_);
  for (int i = 0; i < 8; ++i) put("a" + std::to_string(i) + ".jpg");
  ASSERT_EQ(add_album(root_), 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(index(1).ok);
  // Every file is recorded, the job waits for its thumbnails.
  while (scalar("SELECT COUNT(*) FROM afiles") < 8) std::this_thread::sleep_for(2ms);
  // Leaves the job a moment to reach its wait for the thumbnails, so that the snapshot of A is not
  // taken in the middle of its writes.
  std::this_thread::sleep_for(20ms);
  const std::string before_a = counts(db_a);
  ASSERT_TRUE(call("switch_library", {{"id", library_b}}).ok);
  // The first end event came from indexing library B.
  const json::Value f = finished(2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Library changed"), std::string::npos) << err;
  // The event names the library the job started in, not the one current when it ends.
  EXPECT_EQ(f["library_id"], library_a);
  EXPECT_EQ(f["failed"].get<int>(), 1);
  EXPECT_EQ(counts(db_b), before_b);
  // Library A is left alone too: once the library has changed, the job stores no final counts or
  // scan time even in its own file.
  EXPECT_EQ(counts(db_a), before_a);
  EXPECT_EQ(testkit::read_file(recovery_b), "{\"albumId\":1}");
}

TEST_F(IndexJob, SkipFileAfterACrashAndRowsTheRunKeeps) {
  for (int i = 0; i < 6; ++i) put("f" + std::to_string(i) + ".jpg", std::string(10 + i, 'x'));
  const std::int64_t album = add_album(root_);
  ASSERT_TRUE(index(album).ok);
  finished();
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 6);
  // The rating marks the rows: one that was deleted and inserted anew would lose the 5.
  exec("UPDATE afiles SET rating = 5");

  // The suspect file is skipped, counted as failed with its size, and keeps its row.
  const std::string suspect = (root_ / "f3.jpg").string();
  // f5.jpg is gone from disk, so the second run must drop its row. The skipped f3.jpg must keep
  // its own, which leaves 6 - 1 = 5 rows.
  fs::remove(root_ / "f5.jpg");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(index(album, suspect).ok);
  const json::Value f = finished(2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Skipping suspected problematic file during recovered indexing: " + suspect), std::string::npos);
  EXPECT_EQ(f["failed"], 1);
  // File i holds 10 + i bytes, so f3.jpg has 13.
  EXPECT_EQ(f["failed_size"], 13);
  EXPECT_EQ(scalar("SELECT rating FROM afiles WHERE name = 'f3.jpg'"), 5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = 'f5.jpg'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 5);
  EXPECT_EQ(scalar("SELECT failed_count FROM albums WHERE id = ?1", album), 1);
}

// Runs the indexing in a child process, because SIGKILL gives it no chance to clean up and would
// end the test too if it ran here. The library and the recovery record must be usable just as the
// kill left them.
TEST_F(IndexJob, AKilledRunLeavesASoundLibraryAndARecordToResumeFrom) {
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) put("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".jpg", "x");
  const std::int64_t album = add_album(root_);
  // Closes this process's pooled connections before the driver opens the same library.
  db::clear_pooled_connections();
  // The driver shares this home (HOME and XDG folders are in the environment it inherits).
  const std::string driver = testkit::build_path("tests/t_cmds_indexing/index_crash_driver").string(), id = std::to_string(album);
  char* argv[] = {const_cast<char*>(driver.c_str()), const_cast<char*>(id.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, driver.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Waits for 200 rows so that the kill lands well inside a run of 2000 files. The deadline keeps
  // a driver that records nothing from hanging the test.
  while (scalar("SELECT COUNT(*) FROM afiles") < 200 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Fails if the driver ended by itself before the signal, since then no interrupted run would
  // have been tested.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const std::int64_t recorded = scalar("SELECT COUNT(*) FROM afiles");
  EXPECT_GE(recorded, 200);
  EXPECT_LT(recorded, kFiles);
  EXPECT_EQ(text("PRAGMA quick_check"), "ok");

  // The next start names the album and the file that was being read.
  auto info = call("get_index_recovery_info");
  ASSERT_TRUE(info.ok) << info.json;
  ASSERT_TRUE(info.value().is_object()) << info.json;
  EXPECT_EQ(info.value()["album_id"], album);
  const std::string suspect = info.value()["file_path"].get<std::string>();
  EXPECT_TRUE(suspect.starts_with(root_.string() + "/d")) << suspect;
  EXPECT_TRUE(fs::exists(suspect));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(index(album, suspect).ok);
  const json::Value f = finished(1, 60s);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f["failed"], 1);
  // The suspect may or may not have got its row before the kill, so it is left out by name. File
  // names are unique across the folders, which leaves exactly 1999 others.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name <> ?1", fs::path(suspect).filename().string()), kFiles - 1);
  EXPECT_FALSE(albums::read_index_recovery_info());
}

// The reader runs in the middle of the job, so loading the record inside it shows what a crash at
// that moment would leave behind.
TEST_F(IndexJob, TheRecoveryRecordNamesTheFileBeingRead) {
  put("only.jpg");
  const std::int64_t album = add_album(root_);
  std::optional<albums::IndexRecoveryInfo> seen;
  indexing::FileReaders readers;
  readers.read_image_dimensions = [&](const std::string&) -> Result<indexing::Dimensions> {
    seen = albums::read_index_recovery_info();
    return indexing::Dimensions{10, 10};
  };
  indexing_->readers = readers;
  ASSERT_TRUE(index(album).ok);
  finished();
  // The readers hold a reference to the local variable seen, so they are dropped before it goes
  // out of scope.
  indexing_->readers = {};
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->album_id, album);
  EXPECT_EQ(seen->file_name, "only.jpg");
  EXPECT_EQ(seen->file_path, (root_ / "only.jpg").string());
  EXPECT_FALSE(albums::read_index_recovery_info());
}

// A missing folder is counted as one failure and the run still ends normally. The totals stay 0,
// which gives the phase "complete", and no progress is sent.
TEST_F(IndexJob, AMissingRootEndsCompleteWithOneFailure) {
  const std::int64_t album = add_album(root_);
  fs::remove_all(root_);
  ASSERT_TRUE(index(album).ok);
  const json::Value f = finished();
  EXPECT_EQ(f["phase"], "complete");
  EXPECT_EQ(f["failed"], 1);
  EXPECT_EQ(events("index_progress").size(), 0u);
}

// The text `v` has when written with exactly `keys`, in that order.
std::string in_order(const json::Value& v, std::initializer_list<const char*> keys) {
  // Builds the text by hand because comparing parsed values would not reveal a different key
  // order. An extra key in the event also shows, since its text is then longer than this one.
  std::string out = "{";
  for (const char* k : keys) {
    // Only the opening brace is there before the first key, so a comma goes in from the second key
    // on.
    if (out.size() > 1) out += ',';
    out += json::Value(k).dump() + ":" + v.at(k).dump();
  }
  return out + "}";
}

TEST_F(IndexJob, EventsArriveWithTheirRecordsKeyOrder) {
  SlowWorker worker;
  worker.install(*indexing_);
  put("a.jpg", "12345");
  const std::int64_t album = add_album(root_);
  ASSERT_TRUE(index(album).ok);
  const json::Value f = finished();
  const auto file_id = scalar("SELECT id FROM afiles");

  const auto progress = texts("index_progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress)
    EXPECT_EQ(p, in_order(json::parse_value(p),
                          {"album_id", "phase", "current", "discovered", "processed", "search_ready", "total",
                           "search_total", "current_size", "skipped", "skipped_size", "failed", "failed_size",
                           "scan_total", "scan_total_size"}));
  const auto ends = texts("index_finished");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], in_order(f, {"album_id", "phase", "indexed", "processed", "search_ready", "total",
                                  "search_total", "skipped", "skipped_size", "failed", "failed_size", "scan_total",
                                  "scan_total_size", "library_id", "metadata_failed"}));
  EXPECT_EQ(f["album_id"], album);
  EXPECT_EQ(f["processed"], 1);

  const auto ready = texts("thumbnail_ready");
  ASSERT_EQ(ready.size(), 1u);
  // Taken from the event itself, so the check below fixes the place of the key but not its value.
  const bool invalidate = json::parse_value(ready[0])["invalidate"].get<bool>();
  EXPECT_EQ(ready[0], fmt::format(R"({{"library_id":{},"album_id":{},"file_ids":[{}],"invalidate":{}}})",
                                  f["library_id"].dump(), album, file_id, invalidate));
}

// Unlike the event of an album run, this payload has no library_id. The file need not exist,
// because the installed function answers in place of real thumbnail work.
TEST(FolderSyncThumbnail, ReadyEventHasAlbumFilesAndInvalidateInOrder) {
  auto services = std::make_shared<indexing::IndexingServices>();
  indexing::ThumbnailServices s;
  s.thumbnail_invalidation_blocking = [](const indexing::SyncThumbnailWork&, const rt::Permit&) { return true; };
  services->thumbnails = std::move(s).completed();
  rt::AsyncSemaphore permits(4);
  std::promise<std::pair<std::string, std::string>> sent;
  rt::AsyncSemaphore embedding_permits(1);
  indexing::emit_thumbnail_ready_batch(
      services, rt::shared(), permits, embedding_permits,
      [&](std::string_view event, std::string payload) { sent.set_value({std::string(event), std::move(payload)}); },
      utils::ThumbnailWorkItem{"/nowhere/clip.mov", 42, static_cast<std::int32_t>(utils::kKindVideo), 7, 1, true});
  // The event may already have been sent from another thread; the promise keeps its value until
  // the future is taken.
  auto got = sent.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  const auto [event, payload] = got.get();
  EXPECT_EQ(event, "thumbnail_ready");
  EXPECT_EQ(payload, R"({"album_id":7,"file_ids":[42],"invalidate":true})");
}

// A sync that finds many photos runs their embeddings through the embedding permits, never all at
// once, and gives its thumbnail permit back first: the first embedding waits until every other
// thumbnail is made, which under one thumbnail permit only happens if it holds none.
TEST(FolderSyncThumbnail, EmbeddingsRunWithinTheirPermits) {
  auto services = std::make_shared<indexing::IndexingServices>();
  constexpr int kFiles = 24;
  constexpr std::size_t kEmbeddingPermits = 2;
  // With a single thumbnail permit, an embedding that still held it would stop the other
  // thumbnails for good.
  rt::AsyncSemaphore thumbnail_permits(1);
  rt::AsyncSemaphore embedding_permits(kEmbeddingPermits);
  std::atomic<int> made{0}, running{0}, most{0}, done{0};
  std::atomic<bool> first_embedding{true}, thumbnails_went_on{false};
  std::promise<void> all_done;
  indexing::ThumbnailServices s;
  s.thumbnail_invalidation_blocking = [&](const indexing::SyncThumbnailWork&, const rt::Permit&) {
    ++made;
    return true;
  };
  s.embed_batch_blocking = [&](const std::string&, const std::string&, std::int64_t, std::int64_t) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    // exchange returns true to one caller only, so a single embedding does the waiting.
    if (first_embedding.exchange(false)) {
      // Gives up after about 30 seconds, so a held permit ends in a failed check and not in a
      // hang.
      for (int i = 0; i < 30000 && made.load() < kFiles; ++i) std::this_thread::sleep_for(1ms);
      thumbnails_went_on = made.load() == kFiles;
    }
    std::this_thread::sleep_for(5ms);  // long enough for unbounded embeddings to overlap
    --running;
    // Only the call that brings the count to 24 sets the promise. It does so from inside the
    // embedding, whose permit may still be taken, so the end of the test polls for the permits'
    // return.
    if (++done == kFiles) all_done.set_value();
    return true;
  };
  services->thumbnails = std::move(s).completed();
  for (int i = 0; i < kFiles; ++i)
    indexing::emit_thumbnail_ready_batch(
        services, rt::shared(), thumbnail_permits, embedding_permits, [](std::string_view, std::string) {},
        utils::ThumbnailWorkItem{fmt::format("/nowhere/IMG_{}.jpg", i), 100 + i,
                                 static_cast<std::int32_t>(utils::kKindImage), 7, 1, false});
  // The limit is well above the 30 seconds the first embedding may wait, so that failure is
  // reported by its own check.
  ASSERT_EQ(all_done.get_future().wait_for(120s), std::future_status::ready);
  EXPECT_TRUE(thumbnails_went_on);
  EXPECT_LE(most.load(), static_cast<int>(kEmbeddingPermits));
  // Every permit is given back once the embeddings end.
  for (int i = 0; i < 5000 && embedding_permits.available() != kEmbeddingPermits; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(embedding_permits.available(), kEmbeddingPermits);
}

}  // namespace
}  // namespace vyx
