// Detection on painted pictures through the stand-in models: the input geometry, anchor
// decoding at the exact thresholds, suppression, the size and sharpness filters, the recognizer's
// crop and normalisation, and the loading of the two sessions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "face_fixtures.hpp"
#include "platform/cloud.hpp"
#include "t_face/detect.hpp"
#include "t_face/detect_original.hpp"
#include "testkit.hpp"

namespace vyx::face {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The rows agree with one rule: the side is the long side rounded up to a multiple of 32 and
// capped at 640, and the picture is scaled so that its long side fills it. For 100 x 60 the side
// is 128, the scale 1.28, and 60 x 1.28 = 76.8 gives 77. For 20000 x 10 the short side would be
// 0.32, and the expected 1 shows that a scaled side never drops to 0.
TEST(FaceInput, SideAndScaledSizeFollowTheLongSide) {
  struct Row {
    std::uint32_t w, h, side, nw, nh;
  };
  for (const Row& r : {Row{640, 427, 640, 640, 427}, Row{100, 60, 128, 128, 77}, Row{32, 20, 32, 32, 20},
                       Row{500, 300, 512, 512, 307}, Row{20000, 10, 640, 640, 1}, Row{10, 20000, 640, 1, 640},
                       Row{1, 1, 32, 32, 32}}) {
    const DetectorGeometry g = detector_geometry(r.w, r.h);
    EXPECT_EQ(g.side, r.side) << r.w << "x" << r.h;
    EXPECT_EQ(g.new_width, r.nw) << r.w << "x" << r.h;
    EXPECT_EQ(g.new_height, r.nh) << r.w << "x" << r.h;
    // The factors lead back from the input to the picture, 10 / 1 for the height of 20000 x 10. A
    // scaled height of 0 would make that ratio infinite, and the boxes with it.
    EXPECT_TRUE(std::isfinite(g.fx) && std::isfinite(g.fy)) << r.w << "x" << r.h;
  }
}

TEST(FaceInput, PlanesAreBgrTopLeftAndThePaddingIsZero) {
  image::Image p = black(640, 427);
  for (std::uint32_t y = 0; y < p.height(); ++y)
    for (std::uint32_t x = 0; x < p.width(); ++x) {
      p.row(y)[3 * x] = 255;      // R
      p.row(y)[3 * x + 1] = 128;  // G
      p.row(y)[3 * x + 2] = 0;    // B
    }
  // At this size the scaled picture equals the original, so no resampling blurs the values and the
  // comparisons below can be exact.
  const auto g = detector_geometry(640, 427);
  auto values = detector_input(p, g);
  ASSERT_TRUE(values) << values.error();
  const std::size_t plane = 640 * 640;
  ASSERT_EQ(values->size(), 3 * plane);
  // The factor is 1/128, so the three expected numbers, -0.99609375, 0.00390625 and 0.99609375,
  // have exact float forms and need no tolerance.
  EXPECT_EQ((*values)[0], (0 - 127.5f) * 0.0078125f);          // B first
  EXPECT_EQ((*values)[plane], (128 - 127.5f) * 0.0078125f);    // then G
  EXPECT_EQ((*values)[2 * plane], (255 - 127.5f) * 0.0078125f);  // R last
  // The picture ends after row 426, so the padding of each plane starts at 427 x 640 = 273280. It
  // holds a plain 0, not the -0.996 that a black pixel would become.
  for (int ch = 0; ch < 3; ++ch)
    for (std::size_t i = 427 * 640; i < plane; ++i) ASSERT_EQ((*values)[ch * plane + i], 0.0f) << i;
}

TEST(FaceSuppression, OverlapOfExactlyFourTenthsKeepsBoth) {
  const Candidate a{0, 0, 56, 56, 0.9f};
  struct Row {
    float dx;
    std::size_t kept;
  };
  // Shifted by 24, two 56-pixel squares share 32 x 56 = 1792 of a union of 6272 - 1792 = 4480,
  // which is 0.4 exactly and keeps both. At 23.4 the overlap is about 0.411 and the weaker box
  // goes, so the limit is exclusive.
  for (const Row& r : {Row{24.0f, 2}, Row{23.4f, 1}, Row{56.0f, 2}}) {
    const Candidate b{r.dx, 0, 56, 56, 0.8f};
    // The weaker box is passed first, so finding 0.9 at the front shows that the function sorts by
    // score itself.
    const auto kept = suppress_overlaps({b, a});
    ASSERT_EQ(kept.size(), r.kept) << r.dx << " overlap " << box_overlap(a, b);
    EXPECT_EQ(kept.front().score, 0.9f);
  }
  EXPECT_EQ(box_overlap(a, Candidate{24, 0, 56, 56, 0}), 0.4f);
  // Equal scores keep their collection order; NaN sorts above every number.
  const auto order = suppress_overlaps({{0, 0, 1, 1, 0.7f}, {10, 0, 1, 1, 0.8f}, {20, 0, 1, 1, 0.7f}, {30, 0, 1, 1, NAN}});
  // The boxes are 1 wide and 10 apart, so none suppresses another and only the sorting is tested.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_TRUE(std::isnan(order[0].score));
  EXPECT_EQ(order[1].x, 10);
  EXPECT_EQ(order[2].x, 0);
  EXPECT_EQ(order[3].x, 20);
}

TEST(FaceSharpness, VarianceOfTwoHundredPassesAndJustUnderDoesNot) {
  // Hand-made 5 x 5 regions: population variance of the nine interior Laplacians 16200/81 = 200
  // exactly, and 16196/81 just under.
  const std::vector<std::uint8_t> exact{0, 0, 33, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0};
  const std::vector<std::uint8_t> under{0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27, 6, 28, 0};
  // The border pixels reach the nine interior Laplacians as 36, 33 and 12 with six zeros: the mean
  // square is 2529 / 9 = 281, the mean 81 / 9 = 9, and 281 - 81 = 200. The limit itself therefore
  // passes.
  EXPECT_TRUE(sharp_enough(exact, 5, 5));
  // Here the values are 36, 27, 6 and 28 with five zeros: (9 x 2845 - 97 x 97) / 81 = 16196 / 81,
  // about 199.95. Rounding the variance before the comparison would let this one through.
  EXPECT_FALSE(sharp_enough(under, 5, 5));
  EXPECT_FALSE(sharp_enough(std::vector<std::uint8_t>(25, 90), 5, 5));
  // One interior value is not a variance.
  EXPECT_FALSE(sharp_enough(std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255, 0, 255, 0}, 3, 3));
}

TEST(FaceDecoding, ShortOutputsAreRefusedWithoutReadingPast) {
  const auto g = detector_geometry(64, 64);
  std::vector<Candidate> out;
  // A side of 64 at stride 8 has 8 x 8 cells with two anchors each, so 128 scores and 4 x 128 =
  // 512 box values are due. Only the scores are short at first, which reaches the first of the two
  // checks.
  std::vector<float> scores(3, 0.9f), boxes(4 * 128, 1.0f);
  auto s = decode_stride(8, 64, scores, boxes, g, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed stride 8 scores: expected 128 values, got 3");
  scores.assign(128, 0.9f);
  boxes.resize(10);
  s = decode_stride(8, 64, scores, boxes, g, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed stride 8 boxes: expected 512 values, got 10");
  // The scores of 0.9 would have produced candidates, so an empty list shows that both lengths are
  // checked before anything is decoded.
  EXPECT_TRUE(out.empty());
}

class FaceModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also skips the test body. The run does not pass silently, because face_models()
    // records a failure when it has no folder.
    if (face_models().empty()) GTEST_SKIP();
    state = loaded_state();
  }
  std::unique_ptr<FaceState> state;
};

TEST_F(FaceModels, APaintedCellGivesItsCandidateAtTheExactScores) {
  const auto& e = expected();
  struct Row {
    int red;
    std::size_t candidates;
    float score;
  };
  // The red values come from the generated figures and land on 0.6f and 0.65f exactly. A score of
  // 0.6 still gives a candidate, while one step of red less gives none.
  for (const Row& r : {Row{e.score_060, 1, 0.6f}, Row{e.score_060 - 1, 0, 0}, Row{e.score_065, 1, 0.65f}}) {
    image::Image p = black(128, 128);
    paint_face(p, 6, 5, 0, true, std::uint8_t(r.red));
    auto found = find_candidates(*state, p);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), r.candidates) << "red " << r.red;
    // Without a candidate there is no front() to read.
    if (!r.candidates) continue;
    const Candidate& c = found->front();
    EXPECT_EQ(c.score, r.score);
    // Cell (6, 5) stands for the box at 8 x 6 - 16 = 32 and 8 x 5 - 16 = 24. The 128 x 128 picture
    // is not scaled, so these are picture pixels too.
    EXPECT_EQ(c.x, 32.0f);
    EXPECT_EQ(c.y, 24.0f);
    EXPECT_EQ(c.width, 32.0f);
    EXPECT_EQ(c.height, 32.0f);
  }
  // Only the score threshold of faces decides what 0.6 gives: decoded, but not a face.
  image::Image p = black(128, 128);
  paint_face(p, 6, 5, 0, true, std::uint8_t(e.score_060));
  auto faces = detect_and_embed_faces(*state, p);
  ASSERT_TRUE(faces) << faces.error();
  EXPECT_TRUE(faces->faces.empty());
}

TEST_F(FaceModels, FacesPassTheSizeAndSharpnessFilters) {
  image::Image p = black(256, 160);
  paint_face(p, 6, 5, 0, true);    // sharp: kept
  paint_face(p, 20, 5, 1, false);  // flat: dropped
  paint_face(p, 31, 12, 2, true);  // at the right edge: 24 pixels inside, kept unclipped
  auto found = detect_and_embed_faces(*state, p);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->width, 256u);
  EXPECT_EQ(found->height, 160u);
  ASSERT_EQ(found->faces.size(), 2u);
  for (const auto& f : found->faces) {
    EXPECT_EQ(f.score, 0.65f);
    EXPECT_EQ(f.width, 32.0f);
    float norm = 0;
    // The sum of squares is compared with 1 directly, as a unit vector needs no square root for
    // this.
    for (float v : f.embedding) norm += v * v;
    EXPECT_NEAR(norm, 1.0f, 1e-5);
    EXPECT_EQ(f.embedding.size(), 8u);
  }
  EXPECT_EQ(found->faces[0].x, 32.0f);
  EXPECT_EQ(found->faces[1].x, 232.0f);  // 232 + 32 runs 8 pixels past the edge

  // Clipped widths 2 and 3 (the stand-in's boxes always reach 16 pixels inside, so the rule is
  // checked on its own), and a box in the padding strip.
  struct Clip {
    float x, y;
    bool kept;
  };
  // In a picture of 100 x 39, a box at x 98 has 2 pixels inside and fails, while one at 97 has 3
  // and passes; y 37 and 36 do the same for the height. The box at -20 keeps 12 x 12 pixels and
  // passes.
  for (const Clip& c : {Clip{98, 10, false}, Clip{97, 10, true}, Clip{10, 37, false}, Clip{10, 36, true},
                        Clip{120, 10, false}, Clip{-20, -20, true}})
    EXPECT_EQ(large_enough(Candidate{c.x, c.y, 32, 32, 0.9f}, 100, 39), c.kept) << c.x << "," << c.y;

  // A picture without faces is a success with an empty list, and its size is still reported.
  const auto none = detect_and_embed_faces(*state, black(90, 70));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->faces.empty());
  EXPECT_EQ(none->width, 90u);
  EXPECT_EQ(none->height, 70u);
}

TEST_F(FaceModels, OnlyTheRedPlaneIsSeenAndSolidCropsGiveThePredictedVectors) {
  image::Image blue = black(128, 128);
  for (std::uint32_t y = 40; y < 48; ++y)
    for (std::uint32_t x = 48; x < 56; ++x) blue.row(y)[3 * x + 2] = 255;
  auto none = find_candidates(*state, blue);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // The wanted vectors come from expected.json, so the crop, channel order and normalisation done
  // here are held against figures computed outside this code.
  for (auto [rgb, want] : {std::pair{std::array<std::uint8_t, 3>{255, 0, 0}, expected().red},
                           std::pair{std::array<std::uint8_t, 3>{0, 0, 255}, expected().blue}}) {
    image::Image solid = black(112, 112);
    for (std::uint32_t y = 0; y < 112; ++y)
      for (std::uint32_t x = 0; x < 112; ++x) std::copy(rgb.begin(), rgb.end(), solid.row(y) + 3 * x);
    // x - 0.2 w clips to 0, and 1.4 w = 112: the crop is the whole 112 x 112 picture.
    auto v = embed_face_crop(*state, solid, Candidate{0, 0, 80, 80, 0.9f});
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*v)[i], want[i], 1e-5) << i;
  }
}

TEST_F(FaceModels, AWholePictureFailsOnABadVectorOrAShortOutput) {
  image::Image p = black(128, 128);
  paint_face(p, 6, 5, 0, true);
  // The detector finds the face as usual and the recognizer then returns an unusable vector. The
  // whole call fails; the face is not just left out of the result.
  auto zero = loaded_state(face_models() / "zero_recognizer");
  auto r = detect_and_embed_faces(*zero, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid face embedding norm");

  auto shorter = loaded_state(face_models() / "short_scores");
  r = detect_and_embed_faces(*shorter, p);
  ASSERT_FALSE(r);
  // A side of 128 has 16 x 16 cells with two anchors each, hence 512.
  EXPECT_EQ(r.error(), "Failed stride 8 scores: expected 512 values, got 3");
}

TEST_F(FaceModels, ALongThinPictureKeepsFiniteBoxes) {
  image::Image p = black(2000, 4);
  auto r = detect_and_embed_faces(*state, p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->faces.empty());
  const auto g = detector_geometry(20000, 10);
  std::vector<Candidate> out;
  std::vector<float> scores(2 * 80 * 80, 0.0f), boxes(4 * 2 * 80 * 80, 1.0f);
  // In a grid 80 cells wide the cell (1, 1) has index 80 + 1 = 81, and with two anchors per cell
  // its first score sits at 162.
  scores[2 * 81] = 0.9f;  // the cell (1, 1)
  ASSERT_TRUE(decode_stride(8, g.side, scores, boxes, g, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::isfinite(out[0].y) && std::isfinite(out[0].height));
  EXPECT_EQ(out[0].height, 160.0f);  // 16 pixels of the 640 x 1 input, 10 times as tall
}

TEST(FaceLoading, BothFilesAreCheckedFirstAndBothRebuiltAfterAFailure) {
  if (face_models().empty()) GTEST_SKIP();
  FaceState state;
  auto& env = environment();
  auto s = load_face_models_from(env, state, face_models() / "no_detector");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Detection model not found at " + (face_models() / "no_detector" / "det_500m.onnx").string());
  s = load_face_models_from(env, state, face_models() / "no_recognizer");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Embedding model not found at " + (face_models() / "no_recognizer" / "w600k_mbf.onnx").string());
  // The detector file is present in this folder, but the missing recognizer is noticed before a
  // session is built.
  EXPECT_FALSE(state.detector);

  s = load_face_models_from(env, state, face_models() / "broken_recognizer");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("Failed to load embedding model: ")) << s.error();
  // A file that exists but cannot be loaded is found only after the detector was built, so the
  // state is left half filled.
  ASSERT_TRUE(state.detector);
  EXPECT_FALSE(state.recognizer);
  // This address is only compared, never followed: the next load replaces the session it points
  // to.
  const auto* left_over = state.detector.get();
  ASSERT_TRUE(load_face_models_from(env, state, face_models() / "models"));
  EXPECT_TRUE(state.detector && state.recognizer);
  EXPECT_NE(state.detector.get(), left_over);
}

TEST(FaceOriginals, UnreadableAndNonLocalOriginalsAreRefusedByName) {
  if (face_models().empty()) GTEST_SKIP();
  auto state = loaded_state();
  testkit::TempDir dir;
  const fs::path cut = dir.path() / "cut.jpg";
  {
    // The inner block closes the stream, so the bytes are on disk before the file is read. They
    // are the start of a JPEG header with no picture data behind it.
    std::ofstream out(cut, std::ios::binary);
    const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
  }
  auto r = detect_faces_in_original(cut, *state);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to open image: ")) << r.error();

  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  // The same path failed to decode a moment ago. Once marked it gives the other message, so the
  // placeholder check comes before the file is opened as an image.
  fake->mark(cut);
  platform::ScopedCloudPlaceholders scoped(fake);
  r = detect_faces_in_original(cut, *state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Skipped: the original is not local");
}

}  // namespace
}  // namespace vyx::face
