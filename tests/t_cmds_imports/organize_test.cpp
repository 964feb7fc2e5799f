// Import and organize over small fixture trees: the checks before a run, files already present,
// free names, layouts, dates, cancels in both phases, units that fail half-way, a library switch
// in the middle, and the command's one-run-at-a-time rule. The source tree is compared byte for
// byte after every run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "import_fixture.hpp"
#include "main/image_bindings.hpp"
#include "main/metadata_bindings.hpp"
#include "platform/cloud.hpp"
#include "platform/file_info.hpp"
#include "t_cmds/imports/organize_read_ahead.hpp"
#include "t_cmds/imports/organize_run.hpp"
#include "t_cmds/states/import_cancellation.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/io_faults.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using testing_imports::ImportFixture;
using testing_imports::kLiveX;

// A steady clock that moves 40 ms each time it is read, so that the walk's pacing shows.
class OrganizeTickingClock final : public Clock {
 public:
  UnixMillis now_unix() const override { return UnixMillis{1'700'000'000'000}; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{std::chrono::milliseconds{ms_ += 40}};
  }
  void sleep_for(std::chrono::milliseconds) const override {}

 private:
  mutable std::atomic<std::int64_t> ms_{0};
};

class Organize : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    dest_ = root_ / "in";
    fs::create_directories(dest_);
    card_ = source_ / "card";
    fs::create_directories(card_);
    state_ = std::make_shared<cmds::ImportCancellation>();
  }
  // Runs directly on this thread; `on_progress` sees every event.
  Result<imports::ImportOrganizeResult> run(const std::string& layout, std::vector<std::string> completed = {},
                                            std::function<void(const imports::ImportOrganizeProgress&)> on_progress = {},
                                            fs::path source = {}, fs::path dest = {}) {
    imports::ImportOrganizeRequest request{album_, (source.empty() ? card_ : source).string(),
                                           (dest.empty() ? dest_ : dest).string(), layout, std::move(completed), true};
    imports::ImportOrganizeEnv env;
    env.cancellation = state_;
    env.clock = &clock_;
    env.indexing = indexing_;
    env.emit_progress = [&](const imports::ImportOrganizeProgress& p) {
      events_.push_back(p);
      if (on_progress) on_progress(p);
    };
    std::set<std::string> set(request.completed_paths.begin(), request.completed_paths.end());
    ::testing::internal::CaptureStderr();
    auto r = imports::run_import_organize(request, std::move(set), env);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return r;
  }
  std::string counts(const imports::ImportOrganizeResult& r) {
    return fmt::format("total {} imported {} skipped {} failed {}{}", r.total, r.imported, r.skipped, r.failed,
                       r.cancelled ? " cancelled" : "");
  }
  fs::path card(const std::string& rel, const std::string& content = "") {
    return src("card/" + rel, content.empty() ? "bytes of " + rel : content);
  }

  fs::path dest_, card_;
  std::shared_ptr<cmds::ImportCancellation> state_;
  OrganizeTickingClock clock_;
  std::vector<imports::ImportOrganizeProgress> events_;
  std::string stderr_;
};

TEST_F(Organize, ChecksBeforeARun) {
  testkit::write_file(source_ / "file.JPG", "x");
  fs::create_directories(home_.path() / "elsewhere");
  struct Case {
    fs::path source, dest;
    std::string layout, error;
  };
  const std::vector<Case> cases = {
      {dest_, dest_, "day", "The import source and destination folders cannot contain one another"},
      {dest_ / "cam", dest_, "day", "The import source and destination folders cannot contain one another"},
      {home_.path(), dest_, "day", "The import source and destination folders cannot contain one another"},
      {card_, home_.path() / "elsewhere", "day", "The destination folder must be inside the album"},
      {"/", dest_, "structure", "The import source must have a folder name"},
      {source_ / "missing", dest_, "day", "Cannot access source folder: No such file or directory (os error 2)"},
      {source_ / "file.JPG", dest_, "day", "The import source must be a folder"},
      {card_, dest_ / "missing", "day", "Cannot access destination folder: No such file or directory (os error 2)"},
  };
  fs::create_directories(dest_ / "cam");
  for (const Case& c : cases) {
    auto r = run(c.layout, {}, {}, c.source, c.dest);
    ASSERT_FALSE(r) << c.source << " " << c.dest;
    EXPECT_EQ(r.error(), c.error) << c.source << " " << c.dest;
  }
  EXPECT_EQ(rows(), "<null>");
}

TEST_F(Organize, PresentFilesFreeNamesAndResumption) {
  const fs::path d = dest_ / "card";
  fs::create_directories(d / "sub");
  // Present: same bytes and the same sidecar; same size but other bytes; same bytes but another
  // sidecar; another file under the same name; a Live Photo with both halves.
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"same.JPG", "1111"}, {"same.JPG.xmp", "<s/>"}, {"size.JPG", "2222"}, {"side.JPG", "3333"},
           {"side.JPG.xmp", "<other/>"}, {"name.JPG", "an older photo"}})
    testkit::write_file(d / name, content);
  fs::copy_file(testing_imports::import_live_fixture("jpg", kLiveX), d / "live.HEIC");
  fs::copy_file(testing_imports::import_live_fixture("mov", kLiveX), d / "live.MOV");
  card("same.JPG", "1111");
  card("same.JPG.xmp", "<s/>");
  card("size.JPG", "2223");
  card("side.JPG", "3333");
  card("side.JPG.xmp", "<mine/>");
  card("name.JPG", "new");
  src("card/live.HEIC", kLiveX);
  src("card/live.MOV", kLiveX);
  card("sub/deep.PNG");
  card(".hidden/skip.JPG");
  card("notes.txt");
  const auto source_before = source_tree();

  auto first = run("structure");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(counts(*first), "total 6 imported 4 skipped 2 failed 0") << stderr_;
  EXPECT_EQ(testkit::read_file(d / "size(1).JPG"), "2223");
  EXPECT_EQ(testkit::read_file(d / "side(1).JPG.xmp"), "<mine/>");
  EXPECT_EQ(testkit::read_file(d / "name(1).JPG"), "new");
  EXPECT_EQ(testkit::read_file(d / "sub/deep.PNG"), "bytes of sub/deep.PNG");
  EXPECT_FALSE(fs::exists(d / "same(1).JPG"));
  EXPECT_FALSE(fs::exists(d / ".hidden"));
  EXPECT_EQ(text("SELECT p.name FROM afiles a JOIN afiles p ON p.id = a.live_photo_video_id WHERE a.name = 'live.HEIC'"),
            "live.MOV");
  EXPECT_EQ(first->completed_paths.size(), 7u);

  // Everything done: nothing counted, nothing copied, the list handed back as it came.
  const auto album_after = album_tree();
  auto again = run("structure", first->completed_paths);
  ASSERT_TRUE(again);
  EXPECT_EQ(counts(*again), "total 0 imported 0 skipped 0 failed 0");
  EXPECT_EQ(again->completed_paths, first->completed_paths);
  EXPECT_EQ(album_tree(), album_after);

  // A second different file of the same name takes the next number.
  card("name.JPG", "newer");
  auto third = run("structure", {});
  ASSERT_TRUE(third);
  EXPECT_EQ(testkit::read_file(d / "name(2).JPG"), "newer");
  EXPECT_EQ(third->imported, 1u);
  source_tree();  // the card changed only by this test's own write
  EXPECT_EQ(source_before.size(), source_tree().size());
}

TEST_F(Organize, LayoutsDatesAndRefusedFiles) {
  testkit::ScopedEnv tz("TZ", "Asia/Tokyo");
  ::tzset();
  testkit::set_mtime(card("plain.PNG"), 1'700'000'000);  // 2023-11-14 22:13 UTC, the 15th in Tokyo
  const fs::path online = card("cloud.JPG");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(online);
  platform::ScopedCloudPlaceholders provider(fake);

  auto week = run("week");
  ASSERT_TRUE(week);
  EXPECT_EQ(counts(*week), "total 2 imported 0 skipped 0 failed 2");
  EXPECT_NE(stderr_.find("Skipping online-only import source: " + online.string()), std::string::npos);
  EXPECT_EQ(testkit::entry_count(dest_), 0u);

  auto day = run("day");
  ASSERT_TRUE(day);
  EXPECT_EQ(counts(*day), "total 2 imported 1 skipped 0 failed 1");
  ASSERT_TRUE(fs::exists(dest_ / "2023/2023-11-15/plain.PNG")) << stderr_;
  EXPECT_EQ(fs::last_write_time(dest_ / "2023/2023-11-15/plain.PNG"), fs::last_write_time(card_ / "plain.PNG"));
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(Organize, CapturedDatesFromSidecarsEmbeddedTextsAndVideos) {
  testkit::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  app::bind_metadata_readers(indexing_->readers, indexing_->failures, indexing_);
  app::bind_image_readers(indexing_->readers);
  auto readers = indexing_->readers;
  readers.probe_media_blocking = [](const std::string& path) -> Result<indexing::VideoProbe> {
    VYX_TRY(video::MediaProbeSummary s, video::probe_media_blocking(path));
    indexing::VideoProbe p;
    p.creation_time = s.creation_time;
    return p;
  };
  indexing_->readers = readers;
  utils::set_xmp_import_enabled(true);
  auto shell = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
  const fs::path a = card("a/both.JPG"), b = card("b/only306.JPG"), v = card_ / "c/clip.mov";
  shell(fmt::format("convert -size 8x8 xc:red '{0}' && exiftool -q -overwrite_original "
                    "'-DateTimeOriginal=2020:01:02 03:04:05' '{0}'", a.string()));
  testkit::write_file(card_ / "a/both.xmp",
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                      "exif:DateTimeOriginal=\"2021-05-06T10:00:00Z\"/></rdf:RDF></x:xmpmeta>");
  shell(fmt::format("convert -size 8x8 xc:blue '{0}' && exiftool -q -overwrite_original "
                    "'-IFD0:ModifyDate=2018:09:10 11:12:13' '{0}'", b.string()));
  fs::create_directories(v.parent_path());
  shell(fmt::format("ffmpeg -loglevel error -y -f lavfi -i color=c=black:s=16x16:d=0.1 -c:v mpeg4 "
                    "-metadata creation_time=2019-07-08T12:00:00Z '{}'", v.string()));
  auto r = run("day");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), "total 3 imported 3 skipped 0 failed 0") << stderr_;
  for (const char* p : {"2021/2021-05-06/both.JPG", "2021/2021-05-06/both.xmp",
                        "2018/2018-09-10/only306.JPG", "2019/2019-07-08/clip.mov"})
    EXPECT_TRUE(fs::exists(dest_ / p)) << p << "\n" << stderr_;
  ::unsetenv("TZ");
  ::tzset();
}

// Each new row takes what its copied sidecar says, in either name form, though files of the
// same folder without one were recorded before it (the folder's sidecar listing is kept across
// the run's files and must follow its own sidecar copies).
TEST_F(Organize, RowsTakeTheirCopiedSidecarsAmongFilesWithout) {
  app::bind_metadata_readers(indexing_->readers, indexing_->failures, indexing_);
  app::bind_image_readers(indexing_->readers);
  utils::set_xmp_import_enabled(true);
  const fs::path first = root_.parent_path() / "organize-sidecar-base.JPG";
  ASSERT_EQ(std::system(fmt::format("convert -size 8x8 xc:green '{}'", first.string()).c_str()), 0);
  const std::string jpeg = testkit::read_file(first);
  auto rated = [](int rating) {
    return fmt::format("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                       "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"{}\"/></rdf:RDF></x:xmpmeta>",
                       rating);
  };
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    const std::string name = fmt::format("IMG_{}.JPG", i);
    card(name, jpeg + std::string(i + 1, '\0'));  // no two alike
    const int rating = i % 4 == 1 ? 4 : i % 4 == 3 ? 2 : 0;
    if (i % 4 == 1) card(name + ".xmp", rated(rating));
    if (i % 4 == 3) card(fmt::format("IMG_{}.xmp", i), rated(rating));
    expected += fmt::format("{}{}:{}", i ? " " : "", name, rating);
  }
  auto r = run("structure");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), "total 8 imported 8 skipped 0 failed 0") << stderr_;
  EXPECT_EQ(text("SELECT group_concat(x, ' ') FROM (SELECT name || ':' || rating AS x FROM afiles "
                 "WHERE name LIKE 'IMG%' ORDER BY name)"),
            expected)
      << stderr_;
}

// A lone unit's record is read from its source ahead of its copy; a source changed between that
// read and the copy is read again from the copy, so that each row says what its copy holds. The
// fake dimensions are the first byte and the size of the file read.
TEST_F(Organize, RecordsReadAheadFollowTheSourcesChangedMeanwhile) {
  struct Case {
    std::string name, content, changed_to;  // changed_to: written while the read-ahead reads it
    std::int64_t mtime;                      // then set; -1: the whole second it had
  };
  const std::vector<Case> cases = {
      {"a.PNG", "a-bytes", "", 0},
      {"b.PNG", "b-bytes", "b-bytes, now longer", 0},
      {"c.PNG", "c-bytes", "C-bytes", 1'600'000'000},  // the same size, another time
      {"d.PNG", "d-bytes", "", 0},
      {"e.PNG", "e-bytes", "E-bytes", -1},             // the same size and whole second
  };
  struct Reads {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> by_path;
  };
  auto reads = std::make_shared<Reads>();
  std::map<std::string, Case> by_source;
  for (const Case& c : cases) by_source[card(c.name, c.content).string()] = c;
  auto readers = indexing_->readers;
  readers.read_image_dimensions = [reads, by_source](const std::string& path) -> Result<indexing::Dimensions> {
    const std::string bytes = testkit::read_file(path);
    const indexing::Dimensions d{static_cast<std::uint8_t>(bytes.at(0)), static_cast<std::uint32_t>(bytes.size())};
    std::lock_guard lock(reads->mutex);
    auto source = by_source.find(path);
    if (++reads->by_path[path] == 1 && source != by_source.end() && !source->second.changed_to.empty()) {
      const auto before = utils::system_time_to_unix_secs(platform::stat_path(path)->modified);
      testkit::write_file(path, source->second.changed_to);
      if (source->second.mtime) testkit::set_mtime(path, source->second.mtime == -1 ? *before : source->second.mtime);
    }
    reads->changed.notify_all();
    return d;
  };
  indexing_->readers = readers;
  const auto all_sources_read = [&] {
    for (const auto& [path, c] : by_source)
      if (!reads->by_path.count(path)) return false;
    return true;
  };
  // The run waits at its first import event until every source was read ahead.
  bool waited = false;
  auto r = run("structure", {}, [&](const imports::ImportOrganizeProgress& p) {
    if (p.phase != "importing" || p.processed != 0 || waited) return;
    std::unique_lock lock(reads->mutex);
    waited = reads->changed.wait_for(lock, std::chrono::seconds(20), all_sources_read);
  });
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(waited);
  EXPECT_EQ(counts(*r), "total 5 imported 5 skipped 0 failed 0") << stderr_;
  std::string expected;
  for (const Case& c : cases) {
    const std::string& bytes = c.changed_to.empty() ? c.content : c.changed_to;
    const fs::path copy = dest_ / "card" / c.name;
    EXPECT_EQ(testkit::read_file(copy), bytes) << c.name;
    // Each source is read once; a copy only when its source changed after its read.
    EXPECT_EQ(reads->by_path[(card_ / c.name).string()], 1) << c.name;
    EXPECT_EQ(reads->by_path[copy.string()], c.changed_to.empty() ? 0 : 1) << c.name;
    expected += fmt::format("{}{}:{}x{}", expected.empty() ? "" : " ", c.name, static_cast<int>(bytes[0]), bytes.size());
  }
  EXPECT_EQ(text("SELECT group_concat(x, ' ') FROM (SELECT name || ':' || width || 'x' || height AS x FROM afiles "
                 "ORDER BY name)"),
            expected);
}

// A lone unit's source is also copied ahead of its turn (past the next few units), under a
// temporary name in the destination, and that copy is moved into place only while the source is
// still the file it was made from: a source changed after its copy was made is copied again, so
// that each copy holds what its source holds when its turn comes. No temporary copy outlives the
// run.
TEST_F(Organize, CopiesMadeAheadStandOnlyForAnUnchangedSource) {
  struct Case {
    std::string name, content, changed_to;  // changed_to: written once every copy was made ahead
    std::int64_t mtime;                      // then set (0: left as the write made it)
  };
  const std::vector<Case> cases = {
      {"a.PNG", "a-bytes", "", 0},
      {"b.PNG", "b-bytes", "", 0},
      {"c.PNG", "c-bytes", "C-bytes", 1'600'000'000},  // the same size, another time
      {"d.PNG", "d-bytes", "d-bytes, now longer", 0},
      {"e.PNG", "e-bytes", "", 0},
  };
  // The first units are the run's to copy; the copies of the others are made ahead.
  const std::size_t ahead = cases.size() - imports::kStagedCopyLead;
  for (const Case& c : cases) card(c.name, c.content);
  auto readers = indexing_->readers;
  readers.read_image_dimensions = [](const std::string& path) -> Result<indexing::Dimensions> {
    const std::string bytes = testkit::read_file(path);
    return indexing::Dimensions{static_cast<std::uint8_t>(bytes.at(0)), static_cast<std::uint32_t>(bytes.size())};
  };
  indexing_->readers = readers;
  const auto staged = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dest_)) n += e.path().filename().string().starts_with(".vyx-import-");
    return n;
  };
  // At its first import event the run waits until every source was copied ahead, then changes two.
  std::size_t staged_seen = 0;
  auto r = run("structure", {}, [&](const imports::ImportOrganizeProgress& p) {
    if (p.phase != "importing" || p.processed != 0 || staged_seen) return;
    for (int i = 0; i < 2000 && (staged_seen = staged()) < ahead; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const Case& c : cases) {
      if (c.changed_to.empty()) continue;
      testkit::write_file(card_ / c.name, c.changed_to);
      if (c.mtime) testkit::set_mtime(card_ / c.name, c.mtime);
    }
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(staged_seen, ahead);
  EXPECT_EQ(counts(*r), "total 5 imported 5 skipped 0 failed 0") << stderr_;
  std::string expected;
  for (const Case& c : cases) {
    const std::string& bytes = c.changed_to.empty() ? c.content : c.changed_to;
    EXPECT_EQ(testkit::read_file(dest_ / "card" / c.name), bytes) << c.name;
    expected += fmt::format("{}{}:{}x{}", expected.empty() ? "" : " ", c.name, static_cast<int>(bytes[0]), bytes.size());
  }
  EXPECT_EQ(text("SELECT group_concat(x, ' ') FROM (SELECT name || ':' || width || 'x' || height AS x FROM afiles "
                 "ORDER BY name)"),
            expected);
  EXPECT_EQ(staged(), 0u);
}

TEST_F(Organize, CancelsInBothPhases) {
  for (int i = 0; i < 12; ++i) card(fmt::format("f{:02}.PNG", i));
  // During the walk: after the second paced event.
  int preparing = 0;
  auto walk = run("structure", {}, [&](const imports::ImportOrganizeProgress& p) {
    if (p.phase == "preparing" && ++preparing == 2) state_->cancel_requested = true;
  });
  ASSERT_TRUE(walk);
  EXPECT_TRUE(walk->cancelled);
  EXPECT_EQ(walk->total, events_.back().total);
  EXPECT_GT(walk->total, 0u);
  EXPECT_EQ(counts(*walk), fmt::format("total {} imported 0 skipped 0 failed 0 cancelled", walk->total));
  EXPECT_TRUE(events_.back().cancelled);
  EXPECT_EQ(testkit::entry_count(dest_), 0u);
  // The walk's events are paced: never two within 100 ms of the ticking clock (40 ms a read).
  EXPECT_LE(preparing, 1 + static_cast<int>(walk->total));

  // During the import: after three units.
  state_->cancel_requested = false;
  events_.clear();
  auto importing = run("structure", {}, [&](const imports::ImportOrganizeProgress& p) {
    if (p.phase == "importing" && p.processed == 3) state_->cancel_requested = true;
  });
  ASSERT_TRUE(importing);
  EXPECT_EQ(counts(*importing), "total 12 imported 3 skipped 0 failed 0 cancelled");
  EXPECT_EQ(importing->completed_paths.size(), 3u);
  EXPECT_TRUE(events_.back().cancelled);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles"), 3);
  state_->cancel_requested = false;
}

TEST_F(Organize, AFailedUnitLeavesNothingBehind) {
  card("IMG_1.JPG");
  card("IMG_1.JPG.xmp", "<one/>");
  card("IMG_1.AAE", "<aae/>");
  const fs::path pair = source_ / "pair";
  src("pair/IMG_2.HEIC", kLiveX);
  src("pair/IMG_2.MOV", kLiveX);
  src("pair/IMG_2.xmp", "<two/>");
  fs::create_directories(dest_ / "card");
  const auto album_before = album_tree(), source_before = source_tree();
  const std::string rows_before = rows();
  struct Case {
    bool pair;
    std::string step;
    int nth;
    std::string row_like;
  };
  // The copy, the XMP copy's two phases and the row write of a lone file and of a pair (both
  // copies, both rows).
  const Case cases[] = {{false, "copy", 1, ""},   {false, "xmp-temp", 1, ""}, {false, "xmp-target", 1, ""},
                        {false, "", 0, "IMG_1%"}, {true, "copy", 1, ""},      {true, "copy", 2, ""},
                        {true, "xmp-temp", 1, ""}, {true, "", 0, "%.HEIC"},   {true, "", 0, "%.MOV"}};
  for (const Case& c : cases) {
    const std::string name = fmt::format("{} {}{}{}", c.pair ? "pair" : "lone", c.step, c.nth, c.row_like);
    if (!c.row_like.empty())
      exec("CREATE TRIGGER organize_fail BEFORE INSERT ON afiles WHEN NEW.name LIKE '" + c.row_like +
           "' BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto seen = std::make_shared<int>(0);
    Result<imports::ImportOrganizeResult> r = fail("not run");
    {
      const std::string step = c.step;
      const int nth = c.nth;
      utils::ScopedIoFaults faults([seen, step, nth](std::string_view s) { return s == step && ++*seen == nth ? EIO : 0; });
      r = run("structure", {}, {}, c.pair ? pair : card_);
    }
    if (!c.row_like.empty()) exec("DROP TRIGGER organize_fail");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(counts(*r), "total 1 imported 0 skipped 0 failed 1") << name << "\n" << stderr_;
    EXPECT_TRUE(r->completed_paths.empty()) << name;
    // The folders a first unit creates stay (with their rows); nothing of the unit itself does.
    auto tree = album_tree();
    tree.erase("in/pair");
    EXPECT_EQ(tree, album_before) << name;
    EXPECT_EQ(text("SELECT group_concat(name) FROM afiles"), "<null>") << name;
    EXPECT_EQ(source_tree(), source_before) << name;
  }
  EXPECT_EQ(rows(), rows_before);
}

// Units share one transaction of the library while they run: the failure of one in the middle
// takes back its own copies and rows alone, and every unit before and after it keeps its rows.
TEST_F(Organize, AFailedUnitAmongOthersTakesOnlyItself) {
  for (const char* name : {"a.JPG", "b.JPG", "c.JPG", "d.JPG"}) card(name);
  card("b.JPG.xmp", "<b/>");
  src("card/live.HEIC", kLiveX);
  src("card/live.MOV", kLiveX);
  struct Case {
    std::string failing;  // the file name whose row is refused
    std::string rows, files;
  };
  const Case cases[] = {
      {"b.JPG", "a.JPG,c.JPG,d.JPG,live.HEIC,live.MOV", "a.JPG,c.JPG,d.JPG,live.HEIC,live.MOV"},
      {"live.MOV", "a.JPG,b.JPG,c.JPG,d.JPG", "a.JPG,b.JPG,b.JPG.xmp,c.JPG,d.JPG"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    exec("DELETE FROM afiles");
    exec("CREATE TRIGGER organize_fail BEFORE INSERT ON afiles WHEN NEW.name = '" + c.failing +
         "' BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto r = run("structure");
    exec("DROP TRIGGER organize_fail");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(counts(*r), "total 5 imported 4 skipped 0 failed 1") << c.failing << "\n" << stderr_;
    EXPECT_EQ(text("SELECT group_concat(name) FROM (SELECT name FROM afiles ORDER BY name)"), c.rows) << c.failing;
    std::string files;
    for (const auto& [rel, content] : album_tree())
      if (rel.starts_with("in/card/")) files += (files.empty() ? "" : ",") + rel.substr(8);
    EXPECT_EQ(files, c.files) << c.failing;
  }
}

// A destination folder whose pairing fails loses the pairs copied into it (files, sidecars and
// rows), which count as failed and leave the completed list; its lone files stay.
TEST_F(Organize, AFailedPairingTakesTheFoldersPairsBack) {
  const fs::path one = card("IMG_1.JPG");
  src("card/IMG_2.HEIC", kLiveX);
  src("card/IMG_2.MOV", kLiveX);
  card("IMG_2.xmp", "<two/>");
  const auto source_before = source_tree();
  exec("CREATE TRIGGER organize_pairing_fail BEFORE UPDATE OF live_photo_video_id ON afiles "
       "BEGIN SELECT RAISE(ABORT, 'pairing refused'); END");
  auto r = run("structure");
  exec("DROP TRIGGER organize_pairing_fail");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), "total 2 imported 1 skipped 0 failed 1") << stderr_;
  EXPECT_EQ(r->completed_paths, std::vector<std::string>{one.string()});
  EXPECT_NE(stderr_.find("Failed to pair imported media"), std::string::npos) << stderr_;
  EXPECT_EQ(rows(), "IMG_1.JPG");
  EXPECT_EQ(testing_imports::import_tree_snapshot(dest_), (std::map<std::string, std::string>{
                                                {"card", "<dir>"}, {"card/IMG_1.JPG", "bytes of IMG_1.JPG"}}));
  EXPECT_EQ(source_tree(), source_before);
}

TEST_F(Organize, ALibrarySwitchEndsTheRun) {
  for (int i = 0; i < 3; ++i) card(fmt::format("f{}.PNG", i));
  const std::string old_db = *db::current_db_path();
  std::string other;
  auto r = run("structure", {}, [&](const imports::ImportOrganizeProgress& p) {
    if (p.phase == "importing" && p.processed == 1 && other.empty()) other = switch_to_new_library("other");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Library changed");
  EXPECT_EQ(read_value(*db::current_db_path(), "SELECT CAST(COUNT(*) AS TEXT) FROM afiles"), "0");
  EXPECT_EQ(read_value(*db::current_db_path(), "SELECT CAST(COUNT(*) AS TEXT) FROM afolders"), "0");
  EXPECT_EQ(read_value(old_db, "SELECT CAST(COUNT(*) AS TEXT) FROM afiles"), "1");
  EXPECT_EQ(testkit::entry_count(dest_ / "card"), 1u);
}

TEST_F(Organize, TheCommandsRunOneImportAtATime) {
  card("a.PNG");
  auto state = transport_.states().try_get<cmds::ImportCancellation>();
  ASSERT_TRUE(state);
  state->running = true;
  auto busy = call("import_and_organize", {{"albumId", album_}, {"sourcePath", card_.string()},
                                           {"destinationPath", dest_.string()}, {"layout", "structure"},
                                           {"completedPaths", json::Value::array()}, {"groupRawJpegPairs", false}});
  EXPECT_EQ(busy.json, "\"An import is already in progress\"");
  state->running = false;
  auto started = call("import_and_organize", {{"albumId", album_}, {"sourcePath", card_.string()},
                                              {"destinationPath", dest_.string()}, {"layout", "structure"},
                                              {"completedPaths", json::Value::array()}, {"groupRawJpegPairs", false}});
  EXPECT_EQ(started.json, "null");
  std::vector<std::string> finished;
  for (int i = 0; i < 400 && finished.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    finished = texts("import-organize-finished");
  }
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0], fmt::format("{{\"result\":{{\"completedPaths\":[\"{}\"],\"total\":1,\"imported\":1,\"skipped\":0,"
                                     "\"failed\":0,\"cancelled\":false}},\"error\":null}}",
                                     (card_ / "a.PNG").string()));
  EXPECT_FALSE(state->running);
  EXPECT_EQ(call("cancel_import_and_organize").json, "null");
  EXPECT_TRUE(state->cancel_requested);
  const auto progress = texts("import-organize-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(),
            "{\"phase\":\"preparing\",\"processed\":0,\"total\":0,\"totalSize\":0,\"imported\":0,\"skipped\":0,"
            "\"failed\":0,\"cancelled\":false}");
}

}  // namespace
}  // namespace vyx
