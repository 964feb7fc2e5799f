#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string_view>

#include "ai_fixtures.hpp"
#include "t_ai/ort/core.hpp"
#include "testkit.hpp"

namespace vyx::ai::ort {
namespace {

using testing::ai_models;
using testing::runtime_library;

// The list the declarations are generated from: strictly ascending slots inside the v22 table,
// so that the generated view cannot have been laid out from a list with a repeat or a swap.
TEST(OrtDeclarations, ListedSlotsAscendInsideTheTable) {
  std::set<std::string_view> names;
  std::size_t previous = 0;
  bool first = true;
  for (const auto& [name, slot] : c::kApiMembers) {
    EXPECT_TRUE(names.insert(name).second) << name << " listed twice";
    if (!first) {
      EXPECT_GT(slot, previous) << name;
    }
    EXPECT_LT(slot, c::kApiSlots) << name;
    previous = slot;
    first = false;
  }
  EXPECT_EQ(c::kApiSlots, 318u);
  EXPECT_EQ(sizeof(c::OrtApi), 318 * sizeof(void*));
}

// Each refused library gives its own text, with the code of a missing runtime; the fetched one
// loads. The environment variable names the only library tried.
TEST(OrtLoading, RefusesWhatIsNotTheRuntimeItWasWrittenFor) {
  testkit::TempDir dir;
  struct Case {
    std::string library;
    std::string message;  // exact, or a prefix when `prefix`
    bool prefix;
  };
  const std::string missing = (dir / "libonnxruntime.so.1").string();
  const Case cases[] = {
      {missing, "ONNX Runtime is not available: " + missing, true},
      {VYX_FAKE_ORT_OLD_VERSION, "ONNX Runtime 1.22 is required, found 1.21.0", false},
      {VYX_FAKE_ORT_NO_API, "ONNX Runtime 1.22 is required, found 1.22.0", false},
      {VYX_FAKE_ORT_NO_ENTRY, "ONNX Runtime library has no OrtGetApiBase", false},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv chosen("VYX_ONNXRUNTIME", c.library);
    ASSERT_EQ(runtime_library_candidates(), std::vector<std::filesystem::path>{c.library});
    Environment env;
    auto options = env.session_options({});
    ASSERT_FALSE(options) << c.library;
    EXPECT_EQ(options.error().code, OrtErrorCode::unavailable) << c.library;
    if (c.prefix) {
      EXPECT_TRUE(options.error().message.starts_with(c.message)) << options.error().message;
    } else {
      EXPECT_EQ(options.error().message, c.message);
    }
    EXPECT_FALSE(env.loaded());
  }
  testkit::ScopedEnv chosen("VYX_ONNXRUNTIME", runtime_library().string());
  Environment env;
  ASSERT_TRUE(env.session_options({})) << "the fetched library";
  EXPECT_EQ(env.version(), "1.22.0");
}

TEST(OrtLoading, NothingIsLoadedBeforeTheFirstSession) {
  Environment env({runtime_library()});
  EXPECT_FALSE(env.loaded());
  EXPECT_EQ(env.version(), "");
  EXPECT_EQ(env.live_objects(), 0);
}

// One call in each region of the table we use: 0-9 (statuses, the environment, sessions, Run),
// 10-38 (options, the session's inputs and outputs), 48-76 (tensors, memory, allocator names),
// 92-100 (releases) and the highest slots (build text, the last member of the v22 table).
TEST(OrtSmoke, CallsReachEveryRegionOfTheTable) {
  Environment env({runtime_library()});
  auto options = env.session_options({99, 1});  // 10, 23, 24
  ASSERT_TRUE(options) << options.error().message;
  auto session = env.open(*options, ai_models() / "vision" / "image_embeds.onnx");  // 7, 30-37, 55-62, 76, 78, 98
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_EQ(session->inputs().size(), 1u);
  EXPECT_EQ(session->inputs()[0].name, "pixel_values");
  EXPECT_TRUE(session->inputs()[0].tensor);
  EXPECT_EQ(session->inputs()[0].element, ElementType::float32);
  EXPECT_EQ(session->inputs()[0].shape, (std::vector<std::int64_t>{1, 3, 224, 224}));
  ASSERT_EQ(session->outputs().size(), 1u);
  EXPECT_EQ(session->outputs()[0].name, "image_embeds");
  EXPECT_EQ(session->outputs()[0].shape, (std::vector<std::int64_t>{1, 8}));
  EXPECT_TRUE(session->has_input("pixel_values"));
  EXPECT_FALSE(session->has_input("attention_mask"));

  auto tensor = session->tensor(std::vector<float>(3 * 224 * 224, 0.0f), {1, 3, 224, 224});  // 49, 69
  ASSERT_TRUE(tensor) << tensor.error().message;
  const std::array inputs{NamedInput{"pixel_values", &*tensor}};
  const std::array<std::string_view, 1> outputs{"image_embeds"};
  auto ran = session->run(inputs, outputs);  // 9, 50, 51, 65, 99
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->at(0).shape().size(), 2u);
  EXPECT_EQ(ran->at(0).element_count(), 8u);
  auto values = ran->at(0).floats();
  ASSERT_TRUE(values);
  for (float v : *values) EXPECT_EQ(v, 0.0f);
  EXPECT_FALSE(ran->at(0).int64s());

  auto core = env.core();
  ASSERT_TRUE(core);
  EXPECT_NE(core->api->GetEpApi(), nullptr);  // 317
  EXPECT_FALSE(env.build_info().empty());     // 254
  // 0-2 and 93: a status made by the runtime comes back as its typed code and text.
  auto made = check(*core, core->api->CreateStatus(c::ORT_NO_SUCHFILE, "made here"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, OrtErrorCode::no_such_file);
  EXPECT_EQ(made.error().message, "made here");
}

TEST(OrtErrors, CodesOfLaterReleasesAreAGenericFailure) {
  const std::pair<int, OrtErrorCode> cases[] = {
      {1, OrtErrorCode::fail},          {2, OrtErrorCode::invalid_argument}, {3, OrtErrorCode::no_such_file},
      {7, OrtErrorCode::invalid_protobuf}, {12, OrtErrorCode::model_load_canceled}, {13, OrtErrorCode::fail},
      {14, OrtErrorCode::fail},         {-5, OrtErrorCode::fail},
  };
  for (auto [code, want] : cases) EXPECT_EQ(error_code_of(code), want) << code;
}

// Failures come back typed, nothing crashes, and every object made on the way is released.
TEST(OrtErrors, BadModelsAndBadInputsAreTypedErrors) {
  Environment env({runtime_library()});
  auto options = env.session_options({});
  ASSERT_TRUE(options);

  auto missing = env.open(*options, ai_models() / "vision" / "no_such_model.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, OrtErrorCode::no_such_file) << missing.error().message;
  auto text = env.open(*options, ai_models() / "broken" / "vision_model.onnx");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, OrtErrorCode::invalid_protobuf) << text.error().message;

  auto session = env.open(*options, ai_models() / "vision" / "image_embeds.onnx");
  ASSERT_TRUE(session);
  const std::array<std::string_view, 1> outputs{"image_embeds"};
  {
    auto tensor = session->tensor(std::vector<float>(3 * 224 * 224), {1, 3, 224, 224});
    ASSERT_TRUE(tensor);
    const std::array inputs{NamedInput{"pixels", &*tensor}};
    auto ran = session->run(inputs, outputs);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, OrtErrorCode::invalid_argument) << ran.error().message;
  }
  {
    // One float (4 bytes) short of the shape.
    auto tensor = session->tensor(std::vector<float>(3 * 224 * 224 - 1), {1, 3, 224, 224});
    ASSERT_FALSE(tensor);
    EXPECT_EQ(tensor.error().code, OrtErrorCode::invalid_argument) << tensor.error().message;
  }
  {
    auto tensor = session->tensor(std::vector<float>(3 * 224 * 224), {1, 3, 224, 224});
    ASSERT_TRUE(tensor);
    const std::array inputs{NamedInput{"pixel_values", &*tensor}};
    const std::array<std::string_view, 1> unknown{"no_such_output"};
    auto ran = session->run(inputs, unknown);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, OrtErrorCode::invalid_argument) << ran.error().message;

    // A run stopped from outside fails, and the same options run again once resumed.
    auto stop = env.run_options();
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->terminate());
    auto stopped = session->run(inputs, outputs, &*stop);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, OrtErrorCode::fail);
    ASSERT_TRUE(stop->resume());
    EXPECT_TRUE(session->run(inputs, outputs, &*stop));
    EXPECT_GT(env.live_objects(), 0);
  }
  session = Session();
  *options = SessionOptions();
  EXPECT_EQ(env.live_objects(), 0);
}

// Objects keep their environment: released in any order, the environment goes last.
TEST(OrtLifetime, ObjectsOutliveTheirEnvironmentObject) {
  std::optional<Session> session;
  std::shared_ptr<const Core> core;
  {
    Environment env({runtime_library()});
    auto options = env.session_options({});
    ASSERT_TRUE(options);
    auto opened = env.open(*options, ai_models() / "vision" / "image_embeds.onnx");
    ASSERT_TRUE(opened);
    session = std::move(*opened);
    core = env.core();
  }
  auto tensor = session->tensor(std::vector<float>(3 * 224 * 224), {1, 3, 224, 224});
  ASSERT_TRUE(tensor);
  const std::array inputs{NamedInput{"pixel_values", &*tensor}};
  const std::array<std::string_view, 1> outputs{"image_embeds"};
  EXPECT_TRUE(session->run(inputs, outputs));
  session.reset();
  tensor = InputTensor();
  EXPECT_EQ(core->live.load(), 0);  // the environment and its memory description went with the last
}

}  // namespace
}  // namespace vyx::ai::ort
