// The embedding blob and embed_file: the stored form, when a vector is kept, where it is made
// from (thumbnail, else original) and what each failure leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ai_library.hpp"
#include "platform/cloud.hpp"
#include "t_ai/embeddings/embed_file.hpp"
#include "t_sqlite/thumbnail_rows.hpp"

namespace vyx::testing_ai {
namespace {

TEST(EmbeddingBlob, HoldsLittleEndianSinglesWithoutHeader) {
  std::vector<float> v(512);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.25f - 7.5f;
  auto blob = ai::embedding_to_blob(v);
  ASSERT_EQ(blob.size(), 2048u);
  // 1.0f is 0x3F800000: its low byte comes first.
  auto one = ai::embedding_to_blob(std::vector<float>{1.0f});
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  blob.push_back(0xAB);
  blob.push_back(0xCD);
  EXPECT_EQ(ai::embedding_from_blob(blob), v);  // 2050 bytes: 512 values, the tail ignored
  EXPECT_TRUE(ai::embedding_from_blob({}).empty());
}

class EmbedFile : public AiLibrary {
 protected:
  // The thumbnail row of a file with these bytes in the row itself.
  void thumbnail(std::int64_t id, const std::vector<std::uint8_t>& bytes) {
    db::AThumb row;
    row.file_id = id;
    row.thumb_data = bytes;
    row.thumb_size = 512;
    auto stored = db::store_thumbnail_row(row);
    ASSERT_TRUE(stored) << stored.error();
  }
  std::vector<std::uint8_t> png_of(const std::string& colour) {
    const fs::path p = model_dir_ / ("thumb-" + colour + ".png");
    const std::string cmd = "convert -size 32x32 xc:" + colour + " '" + p.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string s = testkit::read_file(p);
    return {s.begin(), s.end()};
  }
  std::vector<float> stored(std::int64_t id) {
    auto b = blob(id);
    return b ? ai::embedding_from_blob(*b) : std::vector<float>{};
  }
  const std::vector<float>& expected(const std::string& colour) {
    return ai::testing::expected().pictures.at(colour);
  }
};

TEST_F(EmbedFile, OneTableOfOutcomes) {
  photo("red.png", "red");
  photo("green.png", "lime");  // ImageMagick's "green" is half bright; lime is 0, 255, 0
  photo("blue.png", "blue");
  photo("thumbfirst.png", "red");
  photo("broken-thumb.png", "blue");
  put("clip.mp4", "not a video");
  put("scan.nef", "not a raw file");
  put("shot.nef", "not a raw file either");
  put("cloud.png", "not read");
  put("cloud-thumb.png", "not read");
  auto id = index_all();
  load_models();

  thumbnail(id["thumbfirst.png"], png_of("blue"));  // the thumbnail wins over the red original
  thumbnail(id["shot.nef"], png_of("lime"));
  // A complete JPEG frame whose content is not a picture.
  thumbnail(id["broken-thumb.png"], {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD9});
  thumbnail(id["cloud-thumb.png"], png_of("red"));
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(root_ / "cloud.png");
  fake->mark(root_ / "cloud-thumb.png");
  platform::ScopedCloudPlaceholders cloud(fake);

  struct Case {
    std::string name;
    std::string answer;   // the text, or the start of the error
    std::string colour;   // the stored vector's picture; empty: nothing stored
  };
  const std::vector<Case> cases = {
      {"red.png", "Embedding generated and saved", "red"},
      {"green.png", "Embedding generated and saved", "green"},
      {"thumbfirst.png", "Embedding generated and saved", "blue"},
      {"broken-thumb.png", "Embedding generated and saved", "blue"},
      {"shot.nef", "Embedding generated and saved", "green"},
      {"scan.nef", "Failed to open image: ", ""},
      {"clip.mp4", "File is not an image", ""},
      {"cloud.png", "Skipped: the original is online-only", ""},
      {"cloud-thumb.png", "Embedding generated and saved", "red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ai::embed_file(*state_, id.at(c.name));
    const std::string got = r ? *r : std::string(r.error());
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    if (c.colour.empty()) {
      EXPECT_FALSE(blob(id.at(c.name)));
    } else {
      const auto v = stored(id.at(c.name));
      ASSERT_EQ(v.size(), 8u);
      EXPECT_GT(cosine(v, expected(c.colour)), 0.999);
    }
  }
  EXPECT_EQ(ai::embed_file(*state_, 999999).error(), "File not found");
}

TEST_F(EmbedFile, AStoredVectorIsKeptWithoutLockOrDecode) {
  photo("a.png", "red");
  auto id = index_all();
  load_models();
  std::atomic<int> decodes{0};
  ai::EmbedOptions counting;
  counting.decode_original = [&](const fs::path& p) {
    ++decodes;
    return image::decode_image_file(p);
  };
  counting.decode_thumbnail = [&](std::span<const std::uint8_t> b) {
    ++decodes;
    return image::decode_image(b);
  };
  set_blob(id["a.png"], {9, 9, 9});
  // The lock is held elsewhere: an existing vector answers at once all the same.
  std::unique_lock held(state_->mutex);
  auto answer = std::async(std::launch::async, [&] { return ai::embed_file(*state_, id["a.png"], counting); });
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*answer.get(), "Embedding already exists");
  held.unlock();
  EXPECT_EQ(decodes, 0);
  EXPECT_EQ(stored(id["a.png"]), (std::vector<float>{9, 9, 9}));

  // A blob of length 0 counts as missing.
  exec("UPDATE afiles SET embeds = x'' WHERE id = ?1", id["a.png"]);
  EXPECT_EQ(*ai::embed_file(*state_, id["a.png"], counting), "Embedding generated and saved");
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(stored(id["a.png"]).size(), 8u);
}

TEST_F(EmbedFile, AThrowingDecoderAndARefusedWriteLeaveTheRowAlone) {
  photo("a.png", "red");
  photo("b.png", "red");
  auto id = index_all();
  load_models();
  ai::EmbedOptions throwing;
  throwing.decode_original = [](const fs::path&) -> Result<image::Image> { throw std::runtime_error("boom"); };
  auto r = ai::embed_file(*state_, id["a.png"], throwing);
  EXPECT_EQ(r.error(), "Embedding panic while encoding original image: " + (root_ / "a.png").string());
  EXPECT_FALSE(blob(id["a.png"]));

  // A thrown failure of the thumbnail attempt only sends it to the original.
  thumbnail(id["a.png"], png_of("blue"));
  ai::EmbedOptions thumb_throws;
  thumb_throws.decode_thumbnail = [](std::span<const std::uint8_t>) -> Result<image::Image> {
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(*ai::embed_file(*state_, id["a.png"], thumb_throws), "Embedding generated and saved");
  EXPECT_GT(cosine(stored(id["a.png"]), expected("red")), 0.999);

  // A database that refuses the write.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF embeds ON afiles "
       "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END");
  auto refused = ai::embed_file(*state_, id["b.png"]);
  EXPECT_EQ(refused.error(), "DB Error: attempt to write a readonly database");
  EXPECT_FALSE(blob(id["b.png"]));
}

TEST_F(EmbedFile, WithoutModelsNothingIsStored) {
  photo("a.png", "red");
  auto id = index_all();
  EXPECT_EQ(ai::embed_file(*state_, id["a.png"]).error(), "AI models not loaded");
  EXPECT_FALSE(blob(id["a.png"]));
}

}  // namespace
}  // namespace vyx::testing_ai
