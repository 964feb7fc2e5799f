/*
 * Calls the thumbnail commands through a test transport and checks both halves of the exchange:
 * the immediate answer, null while no thumbnail is stored, and the event a background task sends
 * later. The fixture gives the services its own environment, whose callbacks collect events and
 * count decodes, so a test can tell work done from work skipped. Those callbacks run on other
 * threads, hence the mutex and condition variable around the events. A test first waits for an
 * event, then lets the pending tasks drain, and only then reads the counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../t_cache_storage/thumb_fixture.hpp"
#include "core/semaphore.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cache_storage/thumbnail_events.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_cache_storage/thumbnail_regeneration.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_image/encode.hpp"
#include "t_utils/accessibility_cache.hpp"

namespace vyx::cmds {
namespace {

using namespace std::chrono_literals;
using json::Value;

class ThumbnailCommands : public cache::test::ThumbLibrary {
 protected:
  void SetUp() override {
    ThumbLibrary::SetUp();
    // The failure record belongs to the process, not to the fixture, so failures noted by an
    // earlier test would otherwise carry over.
    cache::reset_thumbnail_failures();
    album_ = add_album(photos_);
    auto env = std::make_shared<cache::ThumbnailEnv>();
    env->ready = [this](const cache::ThumbnailReady& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(json::parse_value(cache::thumbnail_ready_json(e)));
      cv_.notify_all();
    };
    // Counts attempts, not successes: the hook fires before the outcome is known, so a broken file
    // adds one too.
    env->hooks.before_bytes = [this](std::int64_t) { ++decodes_; };
    env_ = env;
    // A separate Services object, so that swapping in the test's environment leaves the
    // process-wide one as it was.
    auto services = std::make_shared<cmds::Services>(cmds::Services::process());
    services->thumbnails = env_;
    t_.states().manage(services);
  }
  void TearDown() override {
    // Let scheduled tasks end before the library goes away.
    for (int i = 0; i < 500 && !cache::pending_thumbnail_regenerations().empty(); ++i) std::this_thread::sleep_for(10ms);
    // Tasks still on the transport's runtime tell no one any more.
    env_->ready = nullptr;
    env_->hooks = {};
    ThumbLibrary::TearDown();
  }
  std::int64_t jpeg(const std::string& name) {
    image::Image p(image::Layout::rgb8, 800, 600);
    for (std::size_t i = 0; i < p.bytes().size(); ++i) p.bytes()[i] = static_cast<std::uint8_t>(i * 7);
    write(photos_ / name, *image::encode_jpeg(p));
    return add_file(album_, photos_ / name, 1);
  }
  Answer thumbs(std::vector<std::int64_t> ids, bool force = false) {
    Value files = Value::array();
    for (auto id : ids) files.push_back({{"fileId", id}, {"other", 1}});
    return t_.call("get_file_thumbs",
                   {{"files", files}, {"thumbnailSize", 512}, {"rawDisplayOptions", Value::object()}, {"forceRegenerate", force}});
  }
  // Returns the nth event since the test began, counted from 1. Events are never removed, so
  // asking for an earlier one returns at once. After 20 s without it the result is an empty Value
  // instead of a read past the end of the vector.
  Value wait_event(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 20s, [&] { return events_.size() >= n; });
    return events_.size() >= n ? events_[n - 1] : Value();
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Polls 500 times at 10 ms, so it gives up after about 5 s and doesn't say so; the assertions
  // that follow have to notice unfinished work.
  void settle() {
    for (int i = 0; i < 500 && !cache::pending_thumbnail_regenerations().empty(); ++i) std::this_thread::sleep_for(10ms);
  }

  TestTransport t_;
  std::shared_ptr<cache::ThumbnailEnv> env_;
  std::int64_t album_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Value> events_;
  // Atomic because the hook raises it on worker threads while tests read it without taking the
  // mutex.
  std::atomic<int> decodes_{0};
};

TEST_F(ThumbnailCommands, MissingThumbnailsAnswerNullThenArriveWithAnEvent) {
  EXPECT_EQ(thumbs({}).json, "[]");
  auto a = jpeg("a.jpg");
  auto b = jpeg("b.jpg");
  // No file has id 999. It still takes its place in the answer, since callers match results to ids
  // by position.
  auto first = thumbs({a, 999, b});
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "[null,null,null]");
  wait_event(2);
  settle();
  // Both files lie in the same album, so it doesn't matter which of the two finished first.
  auto ev = wait_event(1);
  EXPECT_EQ(ev["library_id"], "default");
  EXPECT_EQ(ev["album_id"], album_);
  EXPECT_EQ(ev["invalidate"], false);
  EXPECT_EQ(ev["metadata_changed"], false);

  auto second = thumbs({b, 999, a});
  ASSERT_TRUE(second.ok);
  auto v = second.value();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]["file_id"], b) << "request order";
  EXPECT_TRUE(v[1].is_null());
  EXPECT_TRUE(v[0]["thumb_data_base64"].is_string());
  // One decode for each file: the second call was answered from storage, and the unknown id cost
  // nothing.
  EXPECT_EQ(decodes_.load(), 2);

  // forceRegenerate: null now, and the event says the old one is stale.
  auto forced = thumbs({a}, true);
  EXPECT_EQ(forced.json, "[null]");
  // Events 1 and 2 came from the first call, so the forced regeneration is number 3.
  auto again = wait_event(3);
  EXPECT_EQ(again["invalidate"], true);
  EXPECT_EQ(again["file_ids"], Value::array({a}));
}

TEST_F(ThumbnailCommands, RecentFailuresAndOfflineAlbumsScheduleNothing) {
  testkit::write_file(photos_ / "bad.jpg", "broken");
  auto bad = add_file(album_, photos_ / "bad.jpg", 1);
  ::testing::internal::CaptureStderr();
  thumbs({bad});
  wait_event(1);
  settle();
  auto failed = thumbs({bad});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.value()[0]["error_code"], 1) << "the failure row, not rescheduled";
  settle();
  EXPECT_EQ(decodes_.load(), 1);

  auto good = jpeg("g.jpg");
  // Listing the album here makes it count as away. The list is shared by the process, so it is
  // emptied right after the call, before an assertion can end the test.
  utils::album_access_cache().store_refresh({album_}, utils::album_access_generation());
  auto offline = thumbs({good});
  utils::album_access_cache().store_refresh({}, utils::album_access_generation());
  EXPECT_EQ(offline.json, "[null]");
  settle();
  // The 1 is still the attempt on bad.jpg; g.jpg never reached the decode hook.
  EXPECT_EQ(decodes_.load(), 1) << "nothing scheduled for an album that is away";
}

TEST_F(ThumbnailCommands, OneTaskPerFileAndNoEventWithoutAnAlbum) {
  auto id = jpeg("one.jpg");
  // Hold every permit so the scheduled tasks wait.
  std::vector<rt::Permit> held;
  for (int i = 0; i < 4; ++i) held.push_back(*cache::get_thumbnail_request_semaphore().try_acquire());
  thumbs({id});
  // Asked for again while the first task can't have started, so the file is still pending and no
  // second task may be added.
  thumbs({id});
  held.clear();
  wait_event(1);
  settle();
  EXPECT_EQ(decodes_.load(), 1);
  EXPECT_EQ(event_count(), 1u);

  auto quiet = jpeg("quiet.jpg");
  // Scheduled directly, because the commands would fill in the file's real album. With no event to
  // wait for, settling is the only way to know that the task has ended.
  cache::schedule_thumbnail_regeneration(env_, {quiet, photos_ / "quiet.jpg", 1, 1, 512, std::nullopt, 0, false, std::nullopt});
  settle();
  EXPECT_EQ(scalar("SELECT error_code FROM athumbs WHERE file_id = ?1", quiet), 0) << "stored";
  EXPECT_EQ(event_count(), 1u) << "album id 0: no event";
}

TEST_F(ThumbnailCommands, SingleFileCommands) {
  auto id = jpeg("s.jpg");
  auto by_id = t_.call("get_file_thumb_by_id", {{"fileId", id}, {"thumbnailSize", 512},
                                                {"rawDisplayOptions", Value::array({"rendered"})}, {"forceRegenerate", false}});
  ASSERT_TRUE(by_id.ok) << by_id.json;
  EXPECT_EQ(by_id.json, "null");
  wait_event(1);
  settle();
  // Here the caller supplies path, type and orientation, whereas the command above finds them from
  // the file id alone. Both use the same stored thumbnail.
  auto stored = t_.call("get_file_thumb", {{"fileId", id}, {"filePath", (photos_ / "s.jpg").string()}, {"fileType", 1},
                                           {"orientation", 1}, {"thumbnailSize", 512}, {"rawDisplayOptions", Value::object()},
                                           {"forceRegenerate", false}});
  ASSERT_TRUE(stored.ok) << stored.json;
  EXPECT_TRUE(stored.value()["thumb_data_base64"].is_string());
  // An unknown id is answered with null, not with an error.
  auto missing = t_.call("get_file_thumb_by_id", {{"fileId", 12345}, {"thumbnailSize", 512},
                                                  {"rawDisplayOptions", Value::object()}, {"forceRegenerate", false}});
  EXPECT_EQ(missing.json, "null");
  // The options are accepted as an array or an empty object above; an unknown mode must fail the
  // call and name the permitted values.
  auto bad_mode = t_.call("get_file_thumb_by_id", {{"fileId", id}, {"thumbnailSize", 512},
                                                   {"rawDisplayOptions", {{"mode", "raw"}}}, {"forceRegenerate", false}});
  EXPECT_FALSE(bad_mode.ok);
  EXPECT_NE(bad_mode.error().find("unknown variant `raw`, expected `embedded` or `rendered`"), std::string::npos)
      << bad_mode.json;
}

}  // namespace
}  // namespace vyx::cmds
