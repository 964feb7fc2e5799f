// The source choice: a current stored thumbnail with enough pixels is used, anything else
// decodes the file.
#include <gtest/gtest.h>

#include "montage_fixtures.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_image/encode.hpp"
#include "t_montage/source.hpp"
#include "testkit/testkit.hpp"

namespace vyx::montage {
namespace {

using namespace testing;

// The thumbnail serves while it need not be enlarged. 400/512 is 0.78, so it is used; 800/512 is
// 1.56, so the file is decoded. Fit takes the smaller ratio of the two sides, the other modes the
// larger: stretching to 600 x 300 needs 600/512 = 1.17 and decodes.
TEST(MontageSource, StoredThumbnailOnlyWhenItHasEnoughPixels) {
  struct Case {
    float w, h;
    std::optional<std::uint8_t> scaling;
    int decodes;
  };
  // 512 x 384 thumbnail on a 1000 x 1000 page.
  for (auto [w, h, scaling, decodes] : {Case{0.4f, 0.3f, std::nullopt, 0}, Case{0.8f, 0.6f, std::nullopt, 1},
                                         Case{0.5f, 0.3f, std::uint8_t(0), 0}, Case{0.6f, 0.3f, std::uint8_t(2), 1}}) {
    CountingSources src;
    src.thumb = solid(512, 384, {0, 0, 0, 255});
    auto picked = choose_montage_source(item(0, 0, w, h), 1000, 1000, {}, src.sources());
    ASSERT_TRUE(picked);
    EXPECT_EQ(src.decodes, decodes) << w << "x" << h;
    // The width tells which source was returned: 40 is the decoded picture, 512 the thumbnail.
    EXPECT_EQ(picked->width(), decodes ? 40u : 512u);
  }
}

TEST(MontageSource, DecodedFileIsTurnedAndItsFailureNamesThePath) {
  CountingSources src;
  MontageItem it = item(0, 0, 0.5f, 0.5f);
  it.rotate = -90;
  auto picked = choose_montage_source(it, 100, 100, {}, src.sources());
  ASSERT_TRUE(picked);
  // The 40 x 30 picture becomes 30 x 40 after the quarter turn. The thumbnail was asked for once
  // and had none, which led to the decode.
  EXPECT_EQ(picked->width(), 30u);
  EXPECT_EQ(src.thumbnail_reads, 1);
  MontageSources failing = src.sources();
  failing.decode = [](const std::string&, std::int32_t) -> Result<image::Image> { return fail("bad file"); };
  auto r = choose_montage_source(it, 100, 100, {}, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/photos/a.jpg: bad file");
}

class StoredThumbnail : public ::testing::Test {
 protected:
  // Sets up a row that is current: its time equals the file's. The file itself holds plain text,
  // so a picture can only come from the row's bytes.
  void SetUp() override {
    testkit::write_file(dir_ / "a.jpg", "photo");
    testkit::set_mtime(dir_ / "a.jpg", 1700000000);
    auto png = image::encode_png(solid(512, 384, {1, 2, 3, 255}));
    ASSERT_TRUE(png);
    row_.file_id = 7;
    row_.thumb_mtime = 1700000000;
    row_.thumb_data = *png;
  }
  // The store reads `row_` and `key_matches_` at call time, so a test can change them between
  // loads. `row_reads_` shows whether the row was asked for at all.
  std::optional<image::Image> load(std::int64_t file_id, std::int32_t rotate = 0) {
    ThumbnailReader store{[this](std::int64_t) {
                            ++row_reads_;
                            return std::optional(row_);
                          },
                          [this](const cache::AThumb&, const std::filesystem::path&, std::int32_t,
                                 const image::RawDisplayOptions&) { return key_matches_; }};
    return load_montage_thumbnail_blocking(dir_ / "a.jpg", file_id, 1, rotate, {}, store);
  }
  testkit::TempDir dir_;
  cache::AThumb row_;
  bool key_matches_ = true;
  int row_reads_ = 0;
};

TEST_F(StoredThumbnail, CurrentRowIsDecodedAndTurned) {
  auto t = load(7, 90);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 384u);
  EXPECT_EQ(t->height(), 512u);
}

// Each step breaks one condition and restores the one before, so a refusal has a single cause. Id
// 0 must return before the store is read.
TEST_F(StoredThumbnail, AnythingStaleOrMissingGivesNone) {
  EXPECT_FALSE(load(0)) << "no library id";
  EXPECT_EQ(row_reads_, 0);
  // The row is one second newer than the file and is still refused, so the two times must be
  // equal; a row that is merely not older will not do.
  row_.thumb_mtime = 1700000001;
  EXPECT_FALSE(load(7)) << "the file changed since";
  row_.thumb_mtime = 1700000000;
  key_matches_ = false;
  EXPECT_FALSE(load(7)) << "made with other RAW options";
  key_matches_ = true;
  row_.thumb_data.reset();
  EXPECT_FALSE(load(7)) << "no bytes";
}

}  // namespace
}  // namespace vyx::montage
