/*
 * Runs preview requests through the scheme handler and checks the status, body and headers that
 * come back. A request is parsed, its viewer is registered, its file record is looked up, and a
 * RAW preview is then taken from memory, from its cache file or from a new render. FakeImageModule
 * takes the place of the image work, so tests can count renders, hold them and make them fail. The
 * list of recent previews outlives a single test, so it is cleared before and after use. Renders
 * that are held must be released before a test can end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "../t_cache_storage/thumb_fixture.hpp"
#include "core/runtime.hpp"
#include "t_protocol/preview_scheme.hpp"
#include "t_protocol/preview_sources.hpp"
#include "t_protocol/raw_preview_key.hpp"
#include "t_protocol/recent_raw_previews.hpp"
#include "t_protocol/thumb_scheme.hpp"
#include "scheme_client.hpp"

namespace vyx::protocol {
namespace {

using namespace std::chrono_literals;
using framework::SchemeRequest;
using framework::SchemeResponse;
using image::RawDisplayOptions;
using image::RawPreviewMode;
namespace fs = std::filesystem;

// The third field is auto_bright, as the key texts below print it.
const RawDisplayOptions kRenderedBright{RawPreviewMode::rendered, false, true};

// Starts like a JPEG and ends with its end marker, which is enough for an image check by leading
// bytes. The tag makes each body different, so a test can tell which call produced an answer.
Bytes jpeg_of(std::uint8_t tag) { return {0xFF, 0xD8, 0xFF, 0xE0, tag, 0xFF, 0xD9}; }

// Pins the exact texts because file names are derived from them. If the format changed, previews
// already stored would sit under names that are no longer asked for.
TEST(RawPreviewKey, TextsFileNameAndLockAreFixed) {
  auto key = raw_preview_key_text("/p/a.NEF", 123, 1700000000123, kRenderedBright, false);
  EXPECT_EQ(key,
            "raw-preview-v6:rendered-bright-v4:/p/a.NEF:(123, 1700000000123):RawDisplayOptions { mode: Rendered, "
            "prefer_pair: false, auto_bright: true }:false");
  EXPECT_EQ(raw_preview_cache_name(key), "9b754367dc7dbe6ae21eb5609411e057288e3633d7455d268536898f6b8814ed");
  // The lock text leaves out size and time, unlike the key text. Requests for one path with the
  // same options and size class thus share a lock even if the file changes between them.
  auto lock = raw_preview_lock_key_text("/p/a.NEF", kRenderedBright, false);
  EXPECT_EQ(lock, "/p/a.NEF:RawDisplayOptions { mode: Rendered, prefer_pair: false, auto_bright: true }:false");
  EXPECT_EQ(raw_preview_lock_index(lock), 31u);
  // Another size class or another millisecond is another file.
  EXPECT_NE(raw_preview_cache_name(raw_preview_key_text("/p/a.NEF", 123, 1700000000123, kRenderedBright, true)),
            raw_preview_cache_name(key));
  // The two times differ by one millisecond, so the key must not round to seconds.
  EXPECT_NE(raw_preview_cache_name(raw_preview_key_text("/p/a.NEF", 123, 1700000000124, kRenderedBright, false)),
            raw_preview_cache_name(key));
}

TEST(PreviewRequestParsing, Table) {
  // Empty pieces are skipped, so "//default/5" reads like "/default/5". The first piece names the
  // library, or "default" if there is none, and the last piece is the id: "/5" is both, and
  // "/lib/a/7" gives 7. Text that is no number gives 0, while -3 is passed on as it is.
  struct Case {
    std::string_view path, query, library;
    std::int64_t id;
  } cases[] = {{"/default/5", "", "default", 5}, {"//default/5", "", "default", 5}, {"/5", "", "5", 5},
               {"/default/", "", "default", 0},  {"/", "", "default", 0},           {"", "", "default", 0},
               {"/lib/x", "", "lib", 0},         {"/lib/-3", "", "lib", -3},        {"/lib/a/7", "", "lib", 7}};
  for (const auto& c : cases) {
    auto t = parse_preview_request(c.path, c.query);
    EXPECT_EQ(t.library_id, c.library) << c.path;
    EXPECT_EQ(t.file_id, c.id) << c.path;
  }
  // Flags are compared exactly, so "TRUE" does not turn on cachedOnly while "true" turns on the
  // other two.
  auto t = parse_preview_request("/l/1", "rawViewerId=&rawViewerId=v2&cachedOnly=TRUE&forEditing=true&rawFullSize=true"
                                         "&rawPreviewMode=rendered");
  EXPECT_EQ(t.viewer_id, "") << "the first piece counts, even empty";
  EXPECT_FALSE(t.cached_only);
  EXPECT_TRUE(t.for_editing);
  EXPECT_TRUE(t.full_size);
  EXPECT_EQ(t.raw.mode, RawPreviewMode::rendered);
  // A request without the parameter has no viewer at all, which is not the same as the empty
  // viewer name above.
  EXPECT_FALSE(parse_preview_request("/l/1", "x=1").viewer_id);
}

TEST(RecentRawPreviews, KeepsEightNewestAndReplacesTheSameKey) {
  // The list is shared by the whole process, so entries left by other tests would upset the counts
  // below.
  clear_recent_raw_previews();
  // Builds an entry whose preview is labelled "embedded". Path, options and the full flag form its
  // key, and the tag marks its bytes.
  auto entry = [](std::string path, std::uint8_t tag, RawDisplayOptions o = {}, bool full = false) {
    auto p = std::make_shared<const RawPreviewImage>(RawPreviewImage{jpeg_of(tag), "embedded", false});
    return RecentRawPreview{p, std::nullopt, std::move(path), o, full};
  };
  // Ten entries go into eight places: 0 and 1 drop out, and 2 to 9 stay in order.
  for (int i = 0; i < 10; ++i) remember_raw_preview(entry("/r/" + std::to_string(i), static_cast<std::uint8_t>(i)));
  auto paths = recent_raw_preview_paths();
  ASSERT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths.front(), "/r/2") << "the oldest are dropped first";
  // The same key again replaces the old entry and moves it to the newest end. The count stays at
  // eight, and the bytes found are those of tag 55.
  remember_raw_preview(entry("/r/5", 55));
  paths = recent_raw_preview_paths();
  EXPECT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths.back(), "/r/5");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/r/5"), 1);
  EXPECT_EQ(find_recent_raw_preview("/r/5", {}, false)->bytes, jpeg_of(55));
  EXPECT_FALSE(find_recent_raw_preview("/r/5", {}, true)) << "the full-size flag is part of the key";
  // A rendered request answered by the embedded preview is not remembered.
  remember_raw_preview(entry("/r/x", 1, kRenderedBright));
  // entry() labels its preview "embedded", which does not fit rendered mode. If it were kept,
  // later requests for a rendered preview would go on getting the embedded one.
  EXPECT_FALSE(find_recent_raw_preview("/r/x", kRenderedBright, false));
  // By path: the same options first, then any options of the newest entry.
  remember_raw_preview(entry("/r/5", 66, {RawPreviewMode::embedded, false, true}));
  // This path now has two entries: 55 with default options and, newer, 66 with auto_bright.
  // Default options match the first exactly. Rendered with auto_bright matches neither, so the
  // newest one, 66, answers.
  EXPECT_EQ(recent_raw_preview_bytes("/r/5", {}), jpeg_of(55));
  EXPECT_EQ(recent_raw_preview_bytes("/r/5", kRenderedBright), jpeg_of(66));
  EXPECT_FALSE(recent_raw_preview_bytes("/r/none", {}));
  clear_recent_raw_previews();
}

// A fake image module: counts, holds and fails the work behind the answers, and keeps "cache
// files" in memory the way the real one stores them.
struct FakeImageModule {
  // The table's functions take this mutex before they touch the fields below. The condition
  // variable serves both directions: a render reports that it has begun, and release() lets it go
  // on.
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int renders = 0, running_display = 0, running_full = 0, max_display = 0, max_full = 0;
  std::string render_source = "rendered";
  std::map<std::string, RawPreviewImage> files;
  std::map<std::string, Bytes> sources;  // resolve_preview_source by path; missing paths fail

  // The functions keep a pointer to this object, so it must outlive each table made from it and
  // each task that uses one.
  PreviewSources table() {
    PreviewSources s;
    s.make_raw_preview_blocking = [this](const fs::path& p, const std::optional<fs::path>& cache_file,
                                         rt::Permit permit, const RawDisplayOptions& o,
                                         bool full) -> Result<RawPreviewImage> {
      // The caller has to obtain the permit first and hand it over; a render without one counts as
      // a failure.
      EXPECT_TRUE(permit.held());
      std::unique_lock lock(m);
      // Counted before the hold below, so wait_renders() can see a render that has begun but
      // cannot finish yet.
      ++renders;
      // Display and full-size renders are counted apart, since each class has its own limit. The
      // references pick the pair of counters for this call.
      int& running = full ? running_full : running_display;
      int& most = full ? max_full : max_display;
      most = std::max(most, ++running);
      cv.notify_all();
      // While hold is set, waiting gives up the mutex, so other renders can enter and release()
      // can take it.
      cv.wait(lock, [&] { return !hold; });
      --running;
      // Comes after the running count has been lowered, so a failed render does not leave it too
      // high.
      if (p.filename() == "broken.NEF") return fail("LibRaw failed");
      // The render number is the tag, so two answers with equal bodies come from the same render.
      RawPreviewImage made{jpeg_of(static_cast<std::uint8_t>(renders)), render_source, false};
      // An embedded preview given for a rendered request is returned but not stored, or the next
      // request would find it in the file and never try to render.
      if (cache_file && !(o.mode == RawPreviewMode::rendered && made.source == "embedded"))
        files[cache_file->string()] = made;
      return made;
    };
    s.read_raw_preview_cache = [this](const fs::path& f) -> std::optional<RawPreviewImage> {
      std::lock_guard lock(m);
      auto it = files.find(f.string());
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    s.resolve_preview_source = [this](const fs::path& p, const RawDisplayOptions&) -> Result<Bytes> {
      std::lock_guard lock(m);
      auto it = sources.find(p.string());
      if (it == sources.end()) return fail("no source");
      return it->second;
    };
    // Fails for every path, so an editing request gets no picture even if the same file has a
    // preview source.
    s.load_editable_image_sync = [](const fs::path&) -> Result<std::optional<Bytes>> { return fail("cannot decode"); };
    return s;
  }
  // Gives up after ten seconds without reporting a failure itself; the checks that follow in the
  // test show that the renders did not come.
  void wait_renders(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return renders >= n; });
  }
  // Changes hold under the mutex, so a render between its check and its sleep cannot miss the
  // wake-up.
  void release() {
    std::lock_guard lock(m);
    hold = false;
    cv.notify_all();
  }
};

class PreviewScheme : public cache::test::ThumbLibrary {
 protected:
  // The base class goes first, because the album is added to the library and the photo folder that
  // it sets up.
  void SetUp() override {
    ThumbLibrary::SetUp();
    clear_recent_raw_previews();
    album_ = add_album(photos_);
    sources_ = std::make_shared<const PreviewSources>(fake_.table().completed());
  }
  // Releases held renders before anything else. The runtime is destroyed only after this, and a
  // worker still waiting on hold would keep it from finishing.
  void TearDown() override {
    fake_.release();
    clear_recent_raw_previews();
    ThumbLibrary::TearDown();
  }
  // Writes a small file and adds its record. The tests pass type 3 for RAW files and 1 for other
  // images, and that type decides which way the handler takes.
  std::int64_t file(const std::string& name, std::int64_t type) {
    write(photos_ / name, jpeg_of(200));
    return add_file(album_, photos_ / name, type);
  }
  std::string path_of(const std::string& name) { return (photos_ / name).string(); }
  // Returns without waiting for the answer, so a test can have several requests under way and
  // choose their order. The handler itself is called before this returns.
  std::future<SchemeResponse> ask(std::string path, std::string query = "") {
    return test::ask_scheme([this](const SchemeRequest& req, framework::SchemeResponder r) {
      handle_preview_scheme_request(rt_, sources_, req, std::move(r));
    }, std::move(path), std::move(query));
  }
  // get() empties the future, so each answer can be taken only once.
  static SchemeResponse got(std::future<SchemeResponse>& f) {
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
  SchemeResponse request(std::string path, std::string query = "") {
    auto f = ask(std::move(path), std::move(query));
    return got(f);
  }
  SchemeResponse request(std::int64_t id, std::string query = "") {
    return request("/default/" + std::to_string(id), std::move(query));
  }
  static std::string text(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

  FakeImageModule fake_;
  std::shared_ptr<const PreviewSources> sources_;
  // Declared after the fake and its table, and therefore destroyed before them, so tasks on the
  // runtime do not outlive what they use. Four workers let held renders and waiting requests exist
  // side by side.
  rt::Runtime rt_{rt::RuntimeOptions{.workers = 4}};
  std::int64_t album_ = 0;
};

TEST_F(PreviewScheme, RequestsThatNameNoUsableFile) {
  // "/default/abc" is read as id 0 and refused like a missing id. "/5" is read as library "5" with
  // file 5, so it passes the id check and fails in the lookup.
  struct Case {
    std::string path;
    int status;
    std::string_view text;
  } cases[] = {{"/default/", 400, "invalid file_id"},
               {"/default/0", 400, "invalid file_id"},
               {"/default/abc", 400, "invalid file_id"},
               {"/5", 404, "file not found"},
               {"/other/1", 404, "file not found"},
               {"/default/999", 404, "file not found"}};
  file("a.jpg", 1);
  for (const auto& c : cases) {
    auto r = request(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(text(r), c.text) << c.path;
    // Errors need this header too: without it, a page from another origin could not read their
    // status and text.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << c.path;
  }
  // A record whose folder has no path has no file path.
  auto folder = exec("INSERT INTO afolders (album_id, name, path) VALUES (?1, '', '')", album_);
  auto pathless = exec("INSERT INTO afiles (folder_id, name, size, file_type) VALUES (?1, '', 0, 3)", folder);
  auto r = request(pathless);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text(r), "file path not found");
}

TEST_F(PreviewScheme, OtherFilesCachedOnlyAndEditing) {
  auto jpeg = file("a.jpg", 1);
  auto raw = file("b.NEF", 3);
  // The fake has no source for this path yet. Its own error "no source" does not reach the client,
  // which gets a fixed text.
  auto missing = request(jpeg);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(text(missing), "preview not found");

  fake_.sources[path_of("a.jpg")] = jpeg_of(1);
  auto shown = request(jpeg);
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, jpeg_of(1));
  EXPECT_EQ(shown.header("Cache-Control"), "max-age=31536000, immutable");
  // header() gives an empty string for a header that is not there, so these two lines check that
  // an ordinary image carries no RAW headers.
  EXPECT_EQ(shown.header("X-Raw-Source"), "");
  EXPECT_EQ(shown.header("X-Raw-Pair"), "");

  // cachedOnly never decodes and is never cached by the webview, hit or miss.
  auto miss = request(raw, "cachedOnly=true");
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(text(miss), "cached preview not found");
  EXPECT_EQ(miss.header("Cache-Control"), "no-store");
  // This plain request makes and remembers the preview that the next cachedOnly request finds. It
  // accounts for the single render counted below.
  ASSERT_EQ(request(raw).status, 200);
  auto hit = request(raw, "cachedOnly=true");
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.header("Cache-Control"), "no-store");
  EXPECT_EQ(fake_.renders, 1);

  // The file has a preview source by now, but editing uses load_editable_image_sync, which fails.
  // The preview is not sent in its place.
  auto editing = request(jpeg, "forEditing=true");
  EXPECT_EQ(editing.status, 404);
  EXPECT_EQ(text(editing), "editable preview not found");
}

TEST_F(PreviewScheme, ARawPreviewIsMadeOnceThenComesFromMemoryOrItsFile) {
  auto raw = file("a.NEF", 3);
  // The first render has to stay unfinished while the second request arrives; otherwise the two
  // would not meet at the lock.
  fake_.hold = true;
  auto first = ask("/default/" + std::to_string(raw), "rawPreviewMode=rendered&rawAutoBright=true");
  fake_.wait_renders(1);
  auto second = ask("/default/" + std::to_string(raw), "rawPreviewMode=rendered&rawAutoBright=true");
  // Gives the second request time to reach the lock. Should it come later, it finds the finished
  // preview in memory, so the checks below hold either way.
  std::this_thread::sleep_for(50ms);
  fake_.release();
  auto a = got(first), b = got(second);
  ASSERT_EQ(a.status, 200) << text(a);
  EXPECT_EQ(b.body, a.body);
  EXPECT_EQ(fake_.renders, 1) << "the second waited on the key's lock and found it in memory";
  EXPECT_EQ(a.header("X-Raw-Source"), "rendered");
  EXPECT_EQ(a.header("X-Raw-Embedded-Unavailable"), "false");
  EXPECT_EQ(a.header("Cache-Control"), "no-cache");

  // With memory emptied, only the cache file can give the same body without another render.
  clear_recent_raw_previews();
  auto from_file = request(raw, "rawPreviewMode=rendered&rawAutoBright=true");
  EXPECT_EQ(from_file.body, a.body);
  EXPECT_EQ(fake_.renders, 1) << "read back from the cache file";
  EXPECT_EQ(request(raw, "rawPreviewMode=rendered&rawAutoBright=true&rawFullSize=true").status, 200);
  EXPECT_EQ(fake_.renders, 2) << "full size is another preview";

  // Rendered mode answered by the embedded preview: answered, neither remembered nor stored.
  auto other = file("c.NEF", 3);
  fake_.render_source = "embedded";
  // Two renders have been counted so far. Each of these two requests adds one, since nothing was
  // kept from the first, which gives the 4 below.
  EXPECT_EQ(request(other, "rawPreviewMode=rendered").header("X-Raw-Source"), "embedded");
  EXPECT_EQ(request(other, "rawPreviewMode=rendered").status, 200);
  EXPECT_EQ(fake_.renders, 4) << "the next identical request renders again";

  auto broken = file("broken.NEF", 3);
  // The render fails with its own message, but the client gets the fixed text and a 404.
  auto failed = request(broken);
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(text(failed), "RAW preview not found");
}

// A viewer shows one picture at a time, so a request that still waits is dropped once the same
// viewer asks for another. The blocker uses a different viewer id and so is not dropped itself.
TEST_F(PreviewScheme, AViewersNewerRequestSupersedesItsOlderOne) {
  auto busy = file("busy.NEF", 3), a = file("a.NEF", 3), b = file("b.NEF", 3);
  fake_.hold = true;
  auto blocker = ask("/default/" + std::to_string(busy), "rawViewerId=other");
  fake_.wait_renders(1);  // the display-size permit is taken
  // Has to be waiting for the permit before the newer request arrives. When its turn comes it
  // finds itself superseded and answers 404 without rendering.
  auto older = ask("/default/" + std::to_string(a), "rawViewerId=v1");
  std::this_thread::sleep_for(50ms);  // waiting for the permit
  auto newer = ask("/default/" + std::to_string(b), "rawViewerId=v1");
  std::this_thread::sleep_for(50ms);
  fake_.release();
  auto o = got(older);
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(text(o), "RAW preview not found");
  EXPECT_EQ(got(newer).status, 200);
  EXPECT_EQ(got(blocker).status, 200);
  EXPECT_EQ(fake_.renders, 2) << "the superseded request rendered nothing";

  // An invalid file id still registers the viewer and supersedes its older request first.
  fake_.hold = true;
  auto blocker2 = ask("/default/" + std::to_string(file("busy2.NEF", 3)), "rawViewerId=other");
  // Two renders came before, so the third is the new blocker, which now holds the permit.
  fake_.wait_renders(3);
  auto waiting = ask("/default/" + std::to_string(a), "rawViewerId=v2&rawAutoBright=true");
  std::this_thread::sleep_for(50ms);
  // This answer arrives while the blocker is still held, so a bad id is refused without waiting
  // for the permit. The waiting request of viewer v2 is nevertheless out of date from here on.
  EXPECT_EQ(request("/default/0", "rawViewerId=v2").status, 400);
  fake_.release();
  EXPECT_EQ(got(waiting).status, 404);
  EXPECT_EQ(got(blocker2).status, 200);
}

TEST_F(PreviewScheme, OneDisplayAndOneFullSizePreviewAtATime) {
  std::vector<std::future<SchemeResponse>> answers;
  for (int i = 0; i < 6; ++i) {
    auto id = file("f" + std::to_string(i) + ".NEF", 3);
    // Odd numbers ask for full size, so there are three requests of each class. All six are
    // started before the first answer is awaited, and each file is rendered once.
    answers.push_back(ask("/default/" + std::to_string(id), i % 2 ? "rawFullSize=true" : ""));
  }
  for (auto& f : answers) EXPECT_EQ(got(f).status, 200);
  EXPECT_EQ(fake_.renders, 6);
  EXPECT_EQ(fake_.max_display, 1);
  EXPECT_EQ(fake_.max_full, 1);
}

TEST_F(PreviewScheme, PairsShowTheCompanionOrFallBackToTheRaw) {
  auto raw = file("p.NEF", 3);
  auto heic = file("p.HEIC", 1);
  // Stores the link from the RAW file to its partner in the record. Only the cachedOnly request at
  // the end relies on it; the others ask the function set below.
  exec("UPDATE afiles SET media_subtype = 'raw_jpeg_pair', live_photo_video_id = ?1 WHERE id = ?2", heic, raw);
  // The shared table is const, so it is copied, changed in one place and put back as a new table.
  PreviewSources paired = *sources_;
  paired.find_raw_pair_companion = [this, heic](std::int64_t, const RawDisplayOptions&) {
    auto partner = db::AFile{};
    partner.id = heic;
    partner.file_type = 1;
    partner.file_path = path_of("p.HEIC");
    return std::optional<db::AFile>(partner);
  };
  sources_ = std::make_shared<const PreviewSources>(std::move(paired));
  // The companion's source fails: the RAW itself, still labelled with the companion's kind.
  auto fallback = request(raw, "rawPairDisplay=jpeg");
  ASSERT_EQ(fallback.status, 200);
  EXPECT_EQ(fallback.header("X-Raw-Source"), "rendered");
  EXPECT_EQ(fallback.header("X-Raw-Pair"), "HEIC");
  // Bytes that are no image count as a failure too.
  fake_.sources[path_of("p.HEIC")] = {1, 2, 3};
  // Three bytes arrive without an error, but they do not begin like an image, so the RAW preview
  // is used again.
  EXPECT_EQ(request(raw, "rawPairDisplay=jpeg").header("X-Raw-Source"), "rendered");
  fake_.sources[path_of("p.HEIC")] = jpeg_of(9);
  auto pair = request(raw, "rawPairDisplay=jpeg");
  EXPECT_EQ(pair.body, jpeg_of(9));
  EXPECT_EQ(pair.header("X-Raw-Source"), "pair");
  EXPECT_EQ(pair.header("X-Raw-Pair"), "HEIC");
  // Without preferPair there is no companion and no label.
  EXPECT_EQ(request(raw).header("X-Raw-Pair"), "");
  // cachedOnly takes the stored partner link and looks up the partner's path first.
  remember_raw_preview({std::make_shared<const RawPreviewImage>(RawPreviewImage{jpeg_of(77), "image", false}),
                        std::nullopt, path_of("p.HEIC"), parse_raw_display_query("rawPairDisplay=jpeg"), false});
  EXPECT_EQ(request(raw, "rawPairDisplay=jpeg&cachedOnly=true").body, jpeg_of(77));
}

}  // namespace
}  // namespace vyx::protocol
