#include <gtest/gtest.h>

#include <filesystem>

#include "ai_fixtures.hpp"
#include "t_ai/encoders/text_encoder.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/model_paths.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"
#include "platform/folders.hpp"
#include "testkit.hpp"

namespace vyx::ai {
namespace {

namespace fs = std::filesystem;
using testing::ai_models;
using testing::runtime_library;

// A models folder of its own, with the vision stand-in unless told otherwise, and a private
// data folder.
struct Fixture {
  // Members are built from top to bottom and destroyed in reverse, so the order matters: the
  // private home and the folder override must be in place before anything looks up a path, and the
  // context comes last because it refers to the three members above it.
  testkit::TempHome home;
  testkit::TempDir dir;
  fs::path models = dir / "models";
  testkit::ScopedEnv models_env{"VYX_MODELS_DIR", models.string()};
  ort::Environment onnx{{runtime_library()}};
  AiState state;
  startup::StartupState startup;
  AiContext ai{onnx, state, startup};

  explicit Fixture(bool with_vision = true) {
    fs::create_directories(models);
    // The file is copied, so a test can work on its own folder without touching the shared models.
    if (with_vision) fs::copy_file(ai_models() / "models" / "vision_model.onnx", models / "vision_model.onnx");
  }
};

// Stands in for the text step: records its calls and succeeds (or fails) without a real model.
struct FakeText {
  int calls = 0;
  std::vector<ImageSearchModelVariant> variants;
  bool fail = false;
  TextModelLoader loader() {
    // The loader captures this object, so the fake must outlive each load that uses it.
    return [this](const AiContext& ai, ImageSearchModelVariant variant) -> Status {
      ++calls;
      variants.push_back(variant);
      // The call is recorded before it fails, and the state is left untouched, as if the model had
      // never been read.
      if (fail) return vyx::fail("the text model failed");
      // Model, tokenizer and variant are set together, which is what makes the state count as
      // fully loaded afterwards.
      ai.state.text = std::make_shared<TextModel>();
      ai.state.tokenizer = std::make_shared<Tokenizer>();
      ai.state.variant = variant;
      return ok();
    };
  }
};

int count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches would count as well.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LoadAiModels, LoadsVisionThenTextAndLogsEachStageOnce) {
  Fixture f;
  FakeText text;
  EXPECT_EQ(f.startup.ai_status(), "not-initialized");
  ::testing::internal::CaptureStdout();
  auto loaded = load_ai_models(f.ai, false, 0, text.loader());
  // The second call asks for a switch, so it runs the text step again although everything is
  // loaded. It must not repeat any of the log lines.
  auto again = load_ai_models(f.ai, true, 0, text.loader());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(f.startup.ai_status(), "ready");
  EXPECT_TRUE(f.state.models_loaded());
  // Two entries show that the switch reloads the text model even when the variant stays the same.
  EXPECT_EQ(text.variants, (std::vector<ImageSearchModelVariant>{ImageSearchModelVariant::Default,
                                                                 ImageSearchModelVariant::Default}));
  EXPECT_EQ(count(out, "Loading AI Models...\n"), 1) << out;
  EXPECT_EQ(count(out, "AI Models Loaded Successfully!\n"), 1) << out;
  EXPECT_EQ(count(out, "[startup] ai-load-started: "), 1) << out;
  EXPECT_EQ(count(out, "[startup] ai-ready: "), 1) << out;
  EXPECT_LT(out.find("ai-load-started"), out.find("Loading AI Models")) << out;

  // The vision model is the real stand-in and answers through the state.
  auto input = clip_preprocess(image::Image(image::Layout::rgb8, 10, 10));
  ASSERT_TRUE(input);
  // The fake covers only the text step, so a run of the vision model shows that a usable session
  // was stored.
  EXPECT_TRUE(run_vision_model(*f.state.vision, *input));
}

TEST(LoadAiModels, WithEverythingLoadedAndNoSwitchOnlyTakesTheLock) {
  Fixture f;
  FakeText text;
  ASSERT_TRUE(load_ai_models(f.ai, false, 0, text.loader()));
  // A real load would overwrite this status, so its survival shows that the second call returned
  // early.
  f.startup.set_ai_status("marker");
  ::testing::internal::CaptureStdout();
  // The value 1 would select another variant, but without the switch it is ignored and the text
  // step is not called again.
  EXPECT_TRUE(load_ai_models(f.ai, false, 1, text.loader()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(f.startup.ai_status(), "marker");
  EXPECT_EQ(text.calls, 1);
}

TEST(LoadAiModels, AMissingVisionModelFailsEveryLoadAndLoadsNoText) {
  Fixture f(false);
  FakeText text;
  const fs::path vision = f.models / "vision_model.onnx";
  ::testing::internal::CaptureStdout();
  // Even an explicit switch does not reach the text step, because a failed vision load ends the
  // call first.
  auto loaded = load_ai_models(f.ai, true, 0, text.loader());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to load vision model from " + vision.string() + ": "))
      << loaded.error();
  // The status carries the same text as the returned error, behind "failed: ".
  EXPECT_EQ(f.startup.ai_status(), "failed: " + loaded.error());
  EXPECT_EQ(text.calls, 0);
  EXPECT_FALSE(f.state.vision);
  EXPECT_EQ(count(out, "ai-ready"), 0);
  EXPECT_EQ(count(out, "AI Models Loaded Successfully!"), 0);

  // Once the file is there, the next call loads both.
  fs::copy_file(ai_models() / "models" / "vision_model.onnx", vision);
  ::testing::internal::CaptureStdout();
  // No switch is needed after a failure: what is absent from the state is loaded on the next call.
  EXPECT_TRUE(load_ai_models(f.ai, false, 0, text.loader()));
  EXPECT_EQ(count(::testing::internal::GetCapturedStdout(), "[startup] ai-load-started"), 0);  // once per process
  EXPECT_TRUE(f.state.models_loaded());
  EXPECT_EQ(f.startup.ai_status(), "ready");
}

// A failed text step keeps the vision model; the switch asks for the variant the value selects.
TEST(LoadAiModels, AFailedTextStepKeepsWhatWasLoaded) {
  Fixture f;
  FakeText text;
  text.fail = true;
  auto loaded = load_ai_models(f.ai, false, 0, text.loader());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "the text model failed");
  EXPECT_EQ(f.startup.ai_status(), "failed: the text model failed");
  // The vision model loaded before the text step failed, and it stays in the state for the next
  // attempt.
  EXPECT_TRUE(f.state.vision);
  text.fail = false;
  ASSERT_TRUE(load_ai_models(f.ai, true, 1, text.loader()));
  EXPECT_EQ(text.variants.back(), ImageSearchModelVariant::Multilingual);
  // A value that names no variant, such as 7, falls back to the default one.
  ASSERT_TRUE(load_ai_models(f.ai, true, 7, text.loader()));
  EXPECT_EQ(text.variants.back(), ImageSearchModelVariant::Default);
}

TEST(LoadAiModels, WithoutTheRuntimeLibraryTheLoadFailsWithItsText) {
  Fixture f;
  testkit::TempDir none;
  // This environment points into an empty folder, while the state and startup record are still
  // those of the fixture.
  ort::Environment missing({none / "libonnxruntime.so.1"});
  AiContext ai{missing, f.state, f.startup};
  FakeText text;
  auto loaded = load_ai_models(ai, false, 0, text.loader());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("ONNX Runtime is not available: ")) << loaded.error();
  EXPECT_EQ(f.startup.ai_status(), "failed: " + loaded.error());
}

// Until the tokenizer reader exists, the real text step finds the files and refuses the tokenizer.
TEST(LoadTextModel, LooksForTheVariantsFiles) {
  Fixture f;
  // No loader is passed, so the real text step runs. The fixture's folder holds only the vision
  // model, so the text files cannot be found.
  auto loaded = load_ai_models(f.ai, false, 0);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Image search model files are missing for Default");
  EXPECT_EQ(f.startup.ai_status(), "failed: Image search model files are missing for Default");
  EXPECT_TRUE(f.state.vision);

  auto paths = text_model_paths(ImageSearchModelVariant::Multilingual);
  ASSERT_TRUE(paths);
  // The data folder lies under the fixture's private home, so the result does not depend on what
  // the user has installed.
  auto data = platform::app_data_dir();
  ASSERT_TRUE(data);
  EXPECT_EQ(paths->model, *data / "models" / "multilingual" / "text_model.onnx");
  EXPECT_EQ(paths->tokenizer, *data / "models" / "multilingual" / "tokenizer.json");
  EXPECT_FALSE(fs::exists(*data / "models"));  // computed, never created
  EXPECT_EQ(load_text_model(f.ai, ImageSearchModelVariant::Multilingual).error(),
            "Image search model files are missing for Multilingual");
}

TEST(ModelPaths, TheResourceFolderIsBesideTheProgramUnlessOverridden) {
  {
    testkit::ScopedEnv unset("VYX_MODELS_DIR", "");
    auto dir = models_resource_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->filename(), "models");
    EXPECT_EQ(dir->parent_path().filename(), "com.vorenta.vyx");
    EXPECT_EQ(dir->parent_path().parent_path().filename(), "share");
  }
  testkit::ScopedEnv chosen("VYX_MODELS_DIR", "/somewhere/models");
  // The override is taken as it stands, with nothing appended to it.
  EXPECT_EQ(resolve_models_dir().value(), fs::path("/somewhere/models"));
  // The default variant lies directly in the models folder, whereas the multilingual one has a
  // subfolder in the data folder.
  EXPECT_EQ(text_model_paths(ImageSearchModelVariant::Default)->model, fs::path("/somewhere/models/text_model.onnx"));
}

}  // namespace
}  // namespace vyx::ai
