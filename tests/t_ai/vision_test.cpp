/*
 * Checks how pictures become model input and how the ONNX vision model turns that input into an
 * embedding. Helpers paint pictures in memory, `open_vision` loads a model variant, and
 * `expect_near` compares a result with the values the fixtures hold. The preprocessing tests
 * mostly demand bit-exact floats, while embeddings get a small tolerance. The encoder tests
 * declare an `ort::Environment` before the models that use it, because locals are destroyed in
 * reverse order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ai_fixtures.hpp"
#include "t_ai/encoders/clip_preprocess.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/vision_encoder.hpp"

namespace vyx::ai {
namespace {

using image::Image;
using image::Layout;
using testing::ai_models;
using testing::expected;
using testing::runtime_library;

struct Rgb {
  std::uint8_t r, g, b;
};

// A pixel takes three bytes in R, G, B order, so pixel 2 of a row begins at byte 6. That holds for
// `rgb8` only, and the caller keeps x and y inside the picture.
void put(Image& img, std::uint32_t x, std::uint32_t y, Rgb c) {
  std::uint8_t* p = img.row(y) + 3 * x;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// The pictures of tests/fixtures/make_ai_models.py, by the same names.
Image solid(Rgb c, std::uint32_t w, std::uint32_t h) {
  Image img(Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(img, x, y, c);
  return img;
}

// Neighbours differ in both directions, so a blur or a shift by one pixel shows at once: mixing
// would pull the red samples 200 and 10 towards each other.
Image checker() {
  Image img(Layout::rgb8, 224, 224);
  for (std::uint32_t y = 0; y < 224; ++y)
    for (std::uint32_t x = 0; x < 224; ++x) put(img, x, y, (x + y) % 2 == 0 ? Rgb{200, 30, 90} : Rgb{10, 220, 140});
  return img;
}

// The width has to shrink by two and the height not at all, so the colour edge before source
// column 224 falls between output columns 111 and 112.
Image halves() {
  Image img(Layout::rgb8, 448, 224);
  for (std::uint32_t y = 0; y < 224; ++y)
    for (std::uint32_t x = 0; x < 448; ++x) put(img, x, y, x < 224 ? Rgb{255, 0, 0} : Rgb{0, 0, 255});
  return img;
}

// The check is an EXPECT because ASSERT needs a function returning void. After a failed load the
// error text is reported and the caller gets a model around an empty session.
VisionModel open_vision(ort::Environment& env, const std::string& variant) {
  auto session = create_onnx_session(env, ai_models() / "vision" / (variant + ".onnx"), "vision");
  EXPECT_TRUE(session) << session.error().message;
  return VisionModel{session ? std::move(*session) : ort::Session()};
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                 const std::string& what) {
  // A length mismatch leaves the helper before the loop can index past the shorter vector. The
  // calling test goes on, since ASSERT returns only from the function it stands in.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
}

TEST(VisionEncoder, EmbedsThePicturesAsTheScriptComputedThem) {
  ort::Environment env({runtime_library()});
  VisionModel model = open_vision(env, "image_embeds");
  struct Case {
    std::string name;  // in expected.json
    Image picture;
    float tolerance;
  };
  const Case cases[] = {
      {"red", solid({255, 0, 0}, 224, 224), 1e-5f},
      {"green", solid({0, 255, 0}, 224, 224), 1e-5f},
      {"blue", solid({0, 0, 255}, 224, 224), 1e-5f},
      // Squeezed, not cropped: the whole picture stays the same colour.
      {"red", solid({255, 0, 0}, 4000, 1000), 1e-5f},
      {"green", solid({0, 255, 0}, 4000, 1000), 1e-5f},
      {"blue", solid({0, 0, 255}, 4000, 1000), 1e-5f},
      {"checker", checker(), 1e-5f},
      {"halves", halves(), 1e-4f},
  };
  // Names repeat on purpose: the 4000 x 1000 red picture is compared with the same stored vector
  // as the 224 x 224 one, so the label adds the size to tell them apart.
  for (const auto& c : cases) {
    const std::string what = c.name + " " + std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height());
    auto input = clip_preprocess(c.picture);
    ASSERT_TRUE(input) << what;
    auto embedding = run_vision_model(model, *input);
    ASSERT_TRUE(embedding) << what << ": " << embedding.error();
    expect_near(*embedding, expected().pictures.at(c.name), c.tolerance, what);
  }
}

// A 224 x 224 picture is used pixel for pixel: a one-pixel checkerboard keeps its two colours.
TEST(ClipPreprocess, UsesA224PictureAsItIs) {
  auto input = clip_preprocess(checker());
  ASSERT_TRUE(input);
  const auto& means = expected().plane_means.at("checker");
  constexpr std::size_t plane = 224 * 224;
  // The values are planar, one whole 224 x 224 plane per channel, so plane 1 starts at index
  // 50,176. The sum is a double to keep the rounding of that many floats well below the 1e-6
  // tolerance.
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (std::size_t i = 0; i < plane; ++i) sum += input->values[c * plane + i];
    EXPECT_NEAR(sum / plane, means[c], 1e-6) << "plane " << c;
  }
  // Pixel (0,0) has an even coordinate sum and so red 200; its right neighbour has red 10.
  // EXPECT_EQ leaves no tolerance, so both sides must round alike in single precision.
  const float top_left = (200 / 255.0f - kClipMean[0]) / kClipStd[0];
  const float next = (10 / 255.0f - kClipMean[0]) / kClipStd[0];
  EXPECT_EQ(input->values[0], top_left);
  EXPECT_EQ(input->values[1], next);
}

TEST(ClipPreprocess, AGradientEqualsASinglePrecisionReference) {
  Image img(Layout::rgb8, 224, 224);
  // The largest samples are 239, 231 and 223, so no cast to 8 bits wraps around.
  for (std::uint32_t y = 0; y < 224; ++y)
    for (std::uint32_t x = 0; x < 224; ++x)
      put(img, x, y, {std::uint8_t(x + 16), std::uint8_t(y + 8), std::uint8_t((x + y) / 2)});
  auto input = clip_preprocess(img);
  ASSERT_TRUE(input);
  ASSERT_EQ(input->values.size(), 3u * 224 * 224);
  std::size_t at = 0;
  // `at` runs through the output in channel, row, column order, while the source is read
  // interleaved; a swapped axis or channel fails at the first differing sample.
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t y = 0; y < 224; ++y)
      for (std::uint32_t x = 0; x < 224; ++x, ++at) {
        const std::uint8_t v = img.row(y)[3 * x + c];
        const float want = (float(v) / 255.0f - kClipMean[c]) / kClipStd[c];
        ASSERT_EQ(input->values[at], want) << "channel " << c << " at " << x << "," << y;
      }
}

// 16-bit and float pictures are scaled in their own sample type before they become 8-bit.
TEST(ClipPreprocess, ScalesDeepPicturesInTheirOwnSampleType) {
  // Columns alternate between two 16-bit values that both round to 8-bit 100; their mean rounds
  // to 101. Cut to 8 bits first, the picture would be a flat 100.
  Image deep(Layout::rgb16, 448, 224);
  for (std::uint32_t y = 0; y < 224; ++y)
    for (std::uint32_t x = 0; x < 448; ++x) {
      // The two values are 25,828 and 25,948, with a mean of 25,888; divided by 257 that is about
      // 100.7, hence the 101 expected below.
      const std::uint16_t v = x % 2 == 0 ? 100 * 257 + 128 : 100 * 257 + 128 + 120;
      for (int c = 0; c < 3; ++c) std::memcpy(deep.row(y) + (3 * x + c) * 2, &v, 2);
    }
  auto input = clip_preprocess(deep);
  ASSERT_TRUE(input);
  const float want = (101 / 255.0f - kClipMean[0]) / kClipStd[0];
  // The sample is taken from the middle of the first plane, row 112 and column 112, away from the
  // borders.
  EXPECT_EQ(input->values[224 * 112 + 112], want);

  Image hdr(Layout::rgb32f, 300, 300);
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) {
      const float v[3] = {1.0f, 0.5f, 4.0f};  // blue above 1 is white after the conversion
      std::memcpy(hdr.row(y) + x * 12, v, 12);
    }
  input = clip_preprocess(hdr);
  ASSERT_TRUE(input);
  // Each index is the first sample of its plane. The picture has one flat colour, so scaling from
  // 300 to 224 leaves the values alone: 0.5 * 255 is 127.5 and is expected to round up to 128.
  EXPECT_EQ(input->values[0], (255 / 255.0f - kClipMean[0]) / kClipStd[0]);
  EXPECT_EQ(input->values[224 * 224], (128 / 255.0f - kClipMean[1]) / kClipStd[1]);
  EXPECT_EQ(input->values[2 * 224 * 224], (255 / 255.0f - kClipMean[2]) / kClipStd[2]);

  EXPECT_FALSE(clip_preprocess(Image()));
}

// The output is `pooler_output`, else `image_embeds`, else the first; only floats are read.
TEST(VisionEncoder, PicksItsOutputByName) {
  ort::Environment env({runtime_library()});
  const std::vector<float>& red = expected().pictures.at("red");
  struct Case {
    std::string variant;
    std::string error;  // empty: the red embedding
  };
  const Case cases[] = {
      {"image_embeds", ""},
      {"pooler_output", ""},
      {"two_outputs", ""},  // last_hidden_state first, image_embeds second
      {"unknown_name", ""},
      {"int64_output", "Failed to extract tensor: the tensor holds int64 values, not float"},
  };
  for (const auto& c : cases) {
    VisionModel model = open_vision(env, c.variant);
    auto input = clip_preprocess(solid({255, 0, 0}, 224, 224));
    ASSERT_TRUE(input);
    // The copy is compared before the branch on the error, so the `int64_output` case also proves
    // that a failed run leaves the input values as they were.
    const std::vector<float> before = input->values;
    auto embedding = run_vision_model(model, *input);
    EXPECT_EQ(input->values, before) << "the input comes back from the run";
    if (c.error.empty()) {
      ASSERT_TRUE(embedding) << c.variant << ": " << embedding.error();
      expect_near(*embedding, red, 1e-5f, c.variant);
    } else {
      ASSERT_FALSE(embedding) << c.variant;
      EXPECT_EQ(embedding.error(), c.error);
    }
  }
  // Model and results live inside the loop body and are gone by now, so a count above zero would
  // mean a runtime object was not released.
  EXPECT_EQ(env.live_objects(), 0);
}

TEST(VisionEncoder, FailuresNameTheModelAndKeepTheCode) {
  ort::Environment env({runtime_library()});
  const auto missing = ai_models() / "vision" / "missing.onnx";
  auto session = create_onnx_session(env, missing, "vision");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, ort::OrtErrorCode::no_such_file);
  EXPECT_TRUE(session.error().message.starts_with("Failed to load vision model from " + missing.string() + ": "))
      << session.error().message;

  const auto text = ai_models() / "broken" / "vision_model.onnx";
  // The file is called vision_model.onnx but the label passed is "text": the message must take its
  // wording from the argument, not from the path.
  session = create_onnx_session(env, text, "text");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, ort::OrtErrorCode::invalid_protobuf);
  EXPECT_TRUE(session.error().message.starts_with("Failed to load text model from " + text.string() + ": "));

  // Without the library the options step fails with the loader's text alone.
  ort::Environment none({ai_models() / "no_library.so"});
  session = create_onnx_session(none, ai_models() / "models" / "vision_model.onnx", "vision");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, ort::OrtErrorCode::unavailable);
  EXPECT_TRUE(session.error().message.starts_with("ONNX Runtime is not available: ")) << session.error().message;
  EXPECT_EQ(env.live_objects(), 0);
}

}  // namespace
}  // namespace vyx::ai
