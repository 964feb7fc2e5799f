/*
 * Sends thumbnail requests through the scheme handler, with a real library and real encoded
 * pictures. A request is parsed, its file looked up, and the answer comes from a stored row or
 * from a new generation whose result is then stored. The tests tell the two apart by row ids, by
 * counters and by hooks around the generation. Announcements of finished thumbnails are collected
 * as JSON texts under a mutex, since generation runs on the runtime. Before the fixture goes away,
 * its callback and hooks are taken out of the shared environment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "../t_cache_storage/thumb_fixture.hpp"
#include "core/runtime.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_cache_storage/thumbnail_events.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_image/encode.hpp"
#include "t_protocol/thumb_scheme.hpp"
#include "t_sqlite/file_rows.hpp"
#include "scheme_client.hpp"

namespace vyx::protocol {
namespace {

using namespace std::chrono_literals;
using framework::SchemeRequest;
using framework::SchemeResponse;
using image::RawPreviewMode;

// Unlike a preview request, a thumbnail request without a positive id is refused by the parser
// itself, and nothing is returned to read a library from.
TEST(ThumbRequestParsing, Table) {
  for (std::string_view bad : {"/default/0", "/default/-1", "/default/x", "/default", "///", "/default/", ""})
    EXPECT_FALSE(parse_thumb_request(bad, "")) << bad;
  auto doubled = parse_thumb_request("//default/5", "");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->library_id, "default");
  EXPECT_EQ(doubled->file_id, 5);
  // The id is the second piece and anything after it is ignored. The preview parser takes the last
  // piece instead.
  EXPECT_EQ(parse_thumb_request("/default/5/extra", "")->file_id, 5);
  EXPECT_EQ(parse_thumb_request("/lib/+5", "")->file_id, 5);
  // Sizes are limited to 64 up to 2048, so 10 becomes 64 and 99999 becomes 2048. The first value
  // that is a number counts: "abc" is passed over in favour of 300, and 700 wins over 900. With no
  // number at all the size is 512.
  const std::pair<std::string_view, std::uint32_t> sizes[] = {
      {"size=10", 64}, {"size=99999", 2048}, {"size=abc&size=300", 300}, {"size=abc", 512}, {"", 512}, {"size=700&size=900", 700}};
  for (auto [q, want] : sizes) EXPECT_EQ(parse_thumb_request("/l/1", q)->size, want) << q;
  // Here the later of two modes wins, whereas for size the first usable value does.
  EXPECT_EQ(parse_raw_display_query("rawPreviewMode=rendered&rawPreviewMode=embedded").mode, RawPreviewMode::embedded);
  EXPECT_EQ(parse_raw_display_query("rawPreviewMode=rendered").mode, RawPreviewMode::rendered);
  EXPECT_FALSE(parse_raw_display_query("rawAutoBright=TRUE").auto_bright);
  EXPECT_TRUE(parse_raw_display_query("rawAutoBright=true&rawPairDisplay=jpeg").prefer_pair);
  EXPECT_TRUE(parse_thumb_request("/l/1", "v=3&repair=true")->repair);
  EXPECT_FALSE(parse_thumb_request("/l/1", "repair=TRUE")->repair);
}

class ThumbScheme : public cache::test::ThumbLibrary {
 protected:
  void SetUp() override {
    ThumbLibrary::SetUp();
    // Clears remembered failures, so a file that failed in one test cannot affect another.
    cache::reset_thumbnail_failures();
    album_ = add_album(photos_);
    // May be called from a worker thread while the test reads the list, so both sides take the
    // mutex.
    env_->ready = [this](const cache::ThumbnailReady& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(cache::thumbnail_ready_json(e));
    };
  }
  void TearDown() override {
    // Tasks still on the runtime tell no one any more.
    env_->ready = nullptr;
    env_->hooks = {};
    ThumbLibrary::TearDown();
  }
  // Fills the picture with a repeating byte pattern, so it is not one flat colour. The cast keeps
  // the low eight bits: byte 20 would be 260 and becomes 4.
  std::int64_t jpeg(const std::string& name, std::uint32_t w, std::uint32_t h, std::int64_t type = 1) {
    image::Image p(image::Layout::rgb8, w, h);
    for (std::size_t i = 0; i < p.bytes().size(); ++i) p.bytes()[i] = static_cast<std::uint8_t>(i * 13);
    write(photos_ / name, *image::encode_jpeg(p));
    return add_file(album_, photos_ / name, type);
  }
  // Starts the request and returns its future at once, which the burst test needs to have many
  // under way together.
  std::future<SchemeResponse> request_async(std::string path, std::string query = "") {
    return test::ask_scheme([this](const SchemeRequest& req, framework::SchemeResponder r) {
      handle_thumbnail_scheme_request(rt_, env_, req, std::move(r));
    }, std::move(path), std::move(query));
  }
  SchemeResponse request(std::string path, std::string query = "") {
    auto fut = request_async(std::move(path), std::move(query));
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready);
    return fut.get();
  }
  std::string text(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }
  // Returns a copy made under the mutex, so the caller can look at it while more events arrive.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<cache::ThumbnailEnv> env_ = std::make_shared<cache::ThumbnailEnv>();
  // Destroyed before env_ but after the mutex and the event list declared below it. That is why
  // TearDown removes the callback that uses those two.
  rt::Runtime rt_{rt::RuntimeOptions{.workers = 4}};
  std::int64_t album_ = 0;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A file without a thumbnail: the lookup's record serves the generation, and the file's state is
// hashed once (the row is named by the key the generation read).
TEST_F(ThumbScheme, AColdRequestReadsTheRecordOnceAndBuildsTheKeyOnce) {
  auto id = jpeg("cold.jpg", 900, 600);
  // The counters run on for the whole process, so only the difference from these starting values
  // says something about this request.
  const std::uint64_t loads = db::file_records_loaded();
  const std::uint64_t keys = cache::thumbnail_keys_built();
  auto made = request("/default/" + std::to_string(id));
  ASSERT_EQ(made.status, 200) << text(made);
  EXPECT_EQ(db::file_records_loaded() - loads, 1u);
  EXPECT_EQ(cache::thumbnail_keys_built() - keys, 1u);
  // The generation has left exactly one row for the file, stored with error code 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs WHERE file_id = ?1 AND error_code = 0", id), 1);
}

TEST_F(ThumbScheme, AnswersAndTheirHeaders) {
  auto bad = request("/default/0");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(text(bad), "invalid file_id");
  EXPECT_EQ(bad.header("Access-Control-Allow-Origin"), "*");

  auto id = jpeg("a.jpg", 900, 600);
  auto ok = request("/default/" + std::to_string(id));
  ASSERT_EQ(ok.status, 200) << text(ok);
  EXPECT_EQ(ok.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(ok.header("Cache-Control"), "max-age=31536000, immutable");
  // A new generation could give the same bytes, so equal bodies prove little. The unchanged row id
  // shows that the second request did not replace the row.
  auto stored_id = scalar("SELECT id FROM athumbs WHERE file_id = ?1", id);
  auto again = request("/default/" + std::to_string(id));
  EXPECT_EQ(again.body, ok.body);
  EXPECT_EQ(scalar("SELECT id FROM athumbs WHERE file_id = ?1", id), stored_id) << "answered from the stored row";

  // The file id exists, but not in the library named here, so the id alone must not be enough to
  // get a picture.
  auto other = request("/another-library/" + std::to_string(id));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(text(other), "thumbnail not found");
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(request("/default/999").status, 404);

  // A RAW file's answer depends on the display options: no-cache. (Its bytes come from a stand-in
  // RAW decoder here.)
  env_->decoders = std::make_shared<const cache::ThumbnailDecoders>(
      cache::ThumbnailDecoders{.create_raw_thumbnail = [](const cache::Path&, std::uint32_t, std::uint32_t,
                                                          const std::optional<image::RawDisplayOptions>&)
                                   -> Result<cache::MaybeBytes> { return cache::MaybeBytes(cache::test::jpeg_bytes()); }}
          .completed());
  write(photos_ / "r.NEF", {1, 2, 3});
  auto raw = add_file(album_, photos_ / "r.NEF", 3);
  auto raw_answer = request("/default/" + std::to_string(raw));
  ASSERT_EQ(raw_answer.status, 200);
  EXPECT_EQ(raw_answer.header("Cache-Control"), "no-cache");
}

TEST_F(ThumbScheme, RepairRegeneratesAsJpegAndAnnouncesOnlyAReplacement) {
  image::Image p(image::Layout::rgba8, 700, 500);
  // Sets the alpha bytes to 200 as well, so the picture is not opaque. Its first thumbnail is a
  // PNG, which makes the change to JPEG after the repair visible.
  for (auto& b : p.bytes()) b = 200;
  write(photos_ / "p.png", *image::encode_png(p));
  auto id = add_file(album_, photos_ / "p.png", 1);
  auto first = request("/default/" + std::to_string(id));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "image/png");
  // A first thumbnail replaces nothing, so nobody is told about it.
  EXPECT_TRUE(events().empty());

  auto repaired = request("/default/" + std::to_string(id), "repair=true");
  ASSERT_EQ(repaired.status, 200);
  EXPECT_EQ(repaired.header("Content-Type"), "image/jpeg") << "a repair is encoded anew as JPEG";
  ASSERT_EQ(events().size(), 1u);
  // Doubled braces print as single ones, and the two remaining places take the album id and the
  // file id. The flag invalidate is true because an older thumbnail of this file may be on
  // display.
  EXPECT_EQ(events()[0], fmt::format(R"({{"library_id":"default","album_id":{},"file_ids":[{}],"invalidate":true,"metadata_changed":false}})",
                                     album_, id));

  // The file now fails: the repair returns the existing row and announces nothing.
  testkit::write_file(photos_ / "p.png", "broken");
  ::testing::internal::CaptureStderr();
  auto failed = request("/default/" + std::to_string(id), "repair=true");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ThumbScheme, NoMoreThanFourGenerationsAtOnceWhileStoredThumbnailsKeepAnswering) {
  // Made before the hooks are set, so it is not counted among the generations of the burst.
  auto stored = jpeg("stored.jpg", 300, 200);
  ASSERT_EQ(request("/default/" + std::to_string(stored)).status, 200);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(jpeg("f" + std::to_string(i) + ".jpg", 64, 48));
  std::atomic<int> running{0}, most{0};
  // The two hooks bracket the work of one generation: the count goes up before and down after, so
  // its value is the number under way.
  env_->hooks = {.before_bytes =
                                   [&](std::int64_t) {
                                     int now = ++running;
                                     // Raises the maximum without a lock. If another thread
                                     // changed it first, the exchange fails and loads the new
                                     // value into m; the loop ends once that value is at least
                                     // now. With now 3 and m 2 it stores 3, unless another thread
                                     // has already stored 3 or more.
                                     for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                                     }
                                     // Stretches each generation a little so that they overlap;
                                     // such small pictures might otherwise be done one after
                                     // another.
                                     std::this_thread::sleep_for(2ms);
                                   },
                               .after_bytes = [&](std::int64_t) { --running; }};
  std::vector<std::future<SchemeResponse>> burst;
  for (auto id : ids) burst.push_back(request_async("/default/" + std::to_string(id)));
  // Asked while the burst is under way, to show that a stored thumbnail is still answered.
  auto during = request("/default/" + std::to_string(stored));
  EXPECT_EQ(during.status, 200);
  int answered = 0;
  for (auto& f : burst) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    // Adds one for each answer with status 200. Each future is read once, as get() empties it.
    answered += f.get().status == 200;
  }
  EXPECT_EQ(answered, 200);
  EXPECT_LE(most.load(), 4);
  // The upper limit alone would also hold if everything ran in turn, so at least two must have
  // been under way together.
  EXPECT_GE(most.load(), 2);
}

}  // namespace
}  // namespace vyx::protocol
