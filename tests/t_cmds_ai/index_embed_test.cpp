// The embedding steps of indexing and folder synchronisation with the real embed_file: every
// photo gets its vector once, videos take no embedding step, and a step made for one library
// never writes into another.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ai_library.hpp"
#include "t_ai/embeddings/job_steps.hpp"
#include "t_cmds/indexing/file_tasks.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::testing_ai {
namespace {

class IndexEmbeddings : public AiLibrary {
 protected:
  std::atomic<int> computed{0}, video_steps{0}, steps{0};

  void install() {
    indexing::ThumbnailServices s;
    s.thumbnail_worker_blocking = [](const indexing::FileJobSpec&) { return true; };
    s.thumbnail_invalidation_blocking = [](const indexing::SyncThumbnailWork&, const rt::Permit&) { return true; };
    ai::EmbedOptions counting;
    counting.before_write = [this] { ++computed; };
    s.embed_after_thumbnail_blocking = [this, counting](const std::string& library, const std::string& path,
                                                        std::int64_t id) {
      ++steps;
      if (path.ends_with(".mp4")) ++video_steps;
      return ai::embed_after_thumbnail_blocking(ai(), library, id, path, counting);
    };
    s.embed_batch_blocking = [this, counting](const std::string& library, const std::string& path,
                                              std::int64_t album, std::int64_t id) {
      return ai::embed_batch_blocking(ai(), library, album, id, path, counting);
    };
    indexing_->thumbnails = std::move(s).completed();
  }
};

TEST_F(IndexEmbeddings, EveryPhotoOnceNoVideoAndTheSyncToo) {
  const char* colours[] = {"red", "lime", "blue"};
  for (int i = 0; i < 30; ++i) photo("p" + std::to_string(i) + ".jpg", colours[i % 3], true, 48);
  for (int i = 0; i < 5; ++i) put("clip" + std::to_string(i) + ".mp4", "not a video");
  install();
  auto id = index_all();
  const json::Value f = events("index_finished").back();
  EXPECT_EQ(f["search_total"], 30);
  EXPECT_EQ(f["search_ready"], 30);
  EXPECT_EQ(video_steps, 0);
  EXPECT_EQ(computed, 30);
  for (auto& [name, file] : id) {
    auto b = blob(file);
    if (name.ends_with(".jpg")) {
      ASSERT_TRUE(b) << name;
      EXPECT_EQ(b->size(), 32u) << name;
    } else {
      EXPECT_FALSE(b) << name;
    }
  }
  index_all();
  EXPECT_EQ(computed, 30) << "the second run computed embeddings again";

  // A file the folder sync found: its task makes the thumbnail, then the embedding.
  photo("new.jpg", "blue");
  exec("UPDATE afiles SET embeds = NULL");  // so that only the new file's step is counted
  indexing_->thumbnails = indexing::ThumbnailServices::defaults();
  id = index_all();  // records the row; nothing embedded
  install();
  computed = 0;
  rt::AsyncSemaphore thumbnails(1), embeddings(1);
  std::promise<void> sent;
  indexing::emit_thumbnail_ready_batch(indexing_, rt::shared(), thumbnails, embeddings,
                                       [&](std::string_view, std::string) { sent.set_value(); },
                                       utils::ThumbnailWorkItem{(root_ / "new.jpg").string(), id["new.jpg"],
                                                                utils::kKindImage, album_, 1, false});
  ASSERT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
  for (int i = 0; i < 1000 && !blob(id["new.jpg"]); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(blob(id["new.jpg"]));
  EXPECT_EQ(computed, 1);
  EXPECT_GT(cosine(ai::embedding_from_blob(*blob(id["new.jpg"])), ai::testing::expected().pictures.at("blue")), 0.99);
}

// Library A's step holds its inference while the interface switches to library B, whose rows
// carry the same ids: the switch waits, A's row gets A's vector, B's rows stay as they were, and
// A's next step writes nothing and says why.
TEST_F(IndexEmbeddings, AStepOfOneLibraryNeverWritesIntoAnother) {
  const std::string library_a = *config::load_current_library_id();
  photo("a1.png", "red");
  photo("a2.png", "blue");
  auto a = index_all();
  const std::string db_a = *db::current_db_path();

  const std::string library_b = switch_to_new_library("B");
  const fs::path b_root = home_.path() / "b";
  fs::create_directories(b_root);
  for (const char* n : {"b1.png", "b2.png"}) {
    const std::string cmd = "convert -size 16x16 xc:lime '" + (b_root / n).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  const std::int64_t album_b = add_album(b_root);
  ASSERT_TRUE(index(album_b).ok);
  finished(events("index_finished").size() + 1, 60s);
  const std::string db_b = *db::current_db_path();
  EXPECT_EQ(read_value(db_b, "SELECT group_concat(id) FROM afiles"), read_value(db_a, "SELECT group_concat(id) FROM afiles"));
  ASSERT_TRUE(call("switch_library", {{"id", library_a}}).ok);

  std::promise<void> inferring, release;
  auto released = release.get_future().share();
  ai::EmbedOptions hold;
  hold.before_write = [&] {
    inferring.set_value();
    released.wait();
  };
  testing::internal::CaptureStderr();
  auto step = std::async(std::launch::async, [&] {
    return ai::embed_after_thumbnail_blocking(ai(), library_a, a["a1.png"], (root_ / "a1.png").string(), hold);
  });
  inferring.get_future().wait();
  auto switched = std::async(std::launch::async, [&] { return call("switch_library", {{"id", library_b}}); });
  EXPECT_EQ(switched.wait_for(300ms), std::future_status::timeout) << "the switch did not wait for the step";
  release.set_value();
  EXPECT_TRUE(step.get());
  EXPECT_TRUE(switched.get().ok);
  // Library B is current now; A's next step is refused.
  EXPECT_FALSE(ai::embed_after_thumbnail_blocking(ai(), library_a, a["a2.png"], (root_ / "a2.png").string()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to generate embedding for " + (root_ / "a2.png").string() + ": Library changed"),
            std::string::npos) << err;

  EXPECT_EQ(read_value(db_b, "SELECT CAST(count(*) AS TEXT) FROM afiles WHERE embeds IS NOT NULL"), "0");
  EXPECT_EQ(read_value(db_a, "SELECT CAST(length(embeds) AS TEXT) FROM afiles WHERE id = " + std::to_string(a["a1.png"])), "32");
  EXPECT_EQ(read_value(db_a, "SELECT CAST(count(*) AS TEXT) FROM afiles WHERE embeds IS NOT NULL"), "1");
}

}  // namespace
}  // namespace vyx::testing_ai
