/*
 * Checks how words become vectors that can be compared with picture vectors, and how the model and
 * tokenizer pair behind that is loaded, switched and recovered from a backup folder. The encoder
 * tests pass a session and a tokenizer straight to run_text_model and compare the result with
 * stored vectors. The loading tests build a Models fixture, call the loaders through its
 * AiContext, then read the outcome from the shared AiState and StartupState. Every test makes its
 * own environment or fixture, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ai_fixtures.hpp"
#include "platform/folders.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/text_encoder.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/model_paths.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"
#include "testkit.hpp"

namespace vyx::ai {
namespace {

namespace fs = std::filesystem;
using testing::ai_models;
using testing::expected;
using testing::runtime_library;

// Compares up to the shorter length, and both norms cover just that part, so a wrong length does
// not show here and has to be checked separately. An all-zero vector gives 0/0, a NaN, which fails
// EXPECT_GT and EXPECT_LT alike.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded with
// EXPECT_TRUE and the caller goes on with an empty Session.
TextModel open_text(ort::Environment& env, const std::string& variant) {
  auto s = create_onnx_session(env, ai_models() / "text" / (variant + ".onnx"), "text");
  EXPECT_TRUE(s) << s.error().message;
  return TextModel{s ? std::move(*s) : ort::Session()};
}

std::shared_ptr<const Tokenizer> clip() { return Tokenizer::from_file(ai_models() / "tokenizers" / "clip.json").value(); }

TEST(TextEncoder, TheColourWordsLieNearestTheirPictures) {
  ort::Environment env({runtime_library()});
  auto tok = clip();
  for (const std::string variant : {"masked", "no_mask"}) {
    TextModel model = open_text(env, variant);
    // The two variants differ in whether the model declares a mask input; run_text_model has to
    // serve both, feeding the mask just where it is declared.
    EXPECT_EQ(model.session.has_input("attention_mask"), variant == "masked");
    for (const std::string word : {"red", "green", "blue"}) {
      auto v = run_text_model(model, *tok, word);
      ASSERT_TRUE(v) << variant << " " << word << ": " << v.error();
      ASSERT_EQ(v->size(), 8u);
      for (const std::string picture : {"red", "green", "blue"}) {
        const double c = cosine(*v, expected().pictures.at(picture));
        if (picture == word) {
          EXPECT_GT(c, 0.99) << variant << " " << word;
        } else {
          EXPECT_LT(c, 0.5) << variant << " " << word << " against " << picture;
        }
      }
    }
  }
  // Each model is local to its pass of the loop, so both sessions must have been released by now.
  EXPECT_EQ(env.live_objects(), 0);
}

// The hidden variant must yield exactly the stored floats of the first token, not an average or
// the last token. In the failing shape [1, 3, 0], the 3 is the token count of "red" (start, word,
// end) and the 0 is the vector width.
TEST(TextEncoder, AHiddenStateGivesItsFirstTokenAndABadShapeFails) {
  ort::Environment env({runtime_library()});
  auto tok = clip();
  TextModel hidden = open_text(env, "hidden");
  auto v = run_text_model(hidden, *tok, "red green");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, expected().hidden_first);

  TextModel zero = open_text(env, "zero_width");
  v = run_text_model(zero, *tok, "red");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "Invalid text embedding shape: [1, 3, 0]");
}

// A models folder with the vision stand-in and a Default pair, a private data folder for the
// Multilingual one.
struct Models {
  // Declaration order matters: home comes before multilingual, whose initialiser asks for the data
  // folder; models comes before the variable that names it; and onnx, state and startup come
  // before ai, which is built from them.
  testkit::TempHome home;
  testkit::TempDir dir;
  fs::path models = dir / "models";
  testkit::ScopedEnv models_env{"VYX_MODELS_DIR", models.string()};
  ort::Environment onnx{{runtime_library()}};
  AiState state;
  startup::StartupState startup;
  AiContext ai{onnx, state, startup};
  fs::path multilingual = platform::app_data_dir().value() / "models" / "multilingual";

  Models() {
    // Just the Default folder is filled. The Multilingual folder is left out, so a new fixture
    // stands for a model that was not downloaded.
    fs::create_directories(models);
    fs::copy_file(ai_models() / "models" / "vision_model.onnx", models / "vision_model.onnx");
    put_pair(models, "masked");
  }
  // The target names are fixed whatever the variant, and existing files are overwritten, so a test
  // can swap a bad pair for a good one in the same folder.
  static void put_pair(const fs::path& folder, const std::string& text_variant, const std::string& tokenizer = "clip.json") {
    fs::create_directories(folder);
    fs::copy_file(ai_models() / "text" / (text_variant + ".onnx"), folder / "text_model.onnx",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(ai_models() / "tokenizers" / tokenizer, folder / "tokenizer.json", fs::copy_options::overwrite_existing);
  }
};

TEST(LoadTextModel, TheDefaultPairLoadsAndIsProved) {
  Models m;
  EXPECT_EQ(run_text_model(m.state, "blue").error(), "AI models not loaded");
  // The last argument picks the variant: 0 is Default and 1 is Multilingual. The first load passes
  // false before it, the later switches pass true.
  auto loaded = load_ai_models(m.ai, false, 0);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(m.state.models_loaded());
  EXPECT_EQ(m.startup.ai_status(), "ready");
  auto v = run_text_model(m.state, "blue");
  ASSERT_TRUE(v);
  EXPECT_GT(cosine(*v, expected().pictures.at("blue")), 0.99);
}

TEST(LoadTextModel, FailedSwitchesKeepTheActivePair) {
  Models m;
  ASSERT_TRUE(load_ai_models(m.ai, false, 0));
  // Every refused switch below must leave the state equal to this copy; the good switch at the end
  // must change it.
  const auto text = m.state.text;

  // Multilingual before it was downloaded.
  auto missing = load_ai_models(m.ai, true, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Image search model files are missing for Multilingual");
  // The status reports the failed switch even though the Default pair stays active.
  EXPECT_EQ(m.startup.ai_status(), "failed: Image search model files are missing for Multilingual");
  EXPECT_EQ(m.state.variant, ImageSearchModelVariant::Default);
  EXPECT_EQ(m.state.text, text);

  // A pair whose vectors are longer than the vision model's.
  Models::put_pair(m.multilingual, "dim12");
  auto incompatible = load_ai_models(m.ai, true, 1);
  ASSERT_FALSE(incompatible);
  EXPECT_EQ(incompatible.error(),
            "Image search model is incompatible with the bundled vision model (text dimension 12, vision dimension 8). "
            "Please select or download a compatible model.");
  EXPECT_EQ(m.state.variant, ImageSearchModelVariant::Default);
  EXPECT_EQ(m.state.text, text);

  // An unreadable tokenizer.
  fs::copy_file(ai_models() / "text" / "masked.onnx", m.multilingual / "text_model.onnx", fs::copy_options::overwrite_existing);
  { std::ofstream(m.multilingual / "tokenizer.json") << "{\"model\": "; }
  // The stream was a temporary, so the cut-off JSON is already closed on disk. The model beside it
  // is the good masked one, which leaves the tokenizer as the sole cause of failure.
  auto unreadable = load_ai_models(m.ai, true, 1);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Failed to load tokenizer from " + (m.multilingual / "tokenizer.json").string() + ": "))
      << unreadable.error();
  EXPECT_EQ(m.state.text, text);

  // A broken model file.
  Models::put_pair(m.multilingual, "masked");
  // put_pair has just restored a readable tokenizer; without that, the previous case's tokenizer
  // error could hide the model error wanted here.
  fs::copy_file(ai_models() / "text" / "broken.onnx", m.multilingual / "text_model.onnx", fs::copy_options::overwrite_existing);
  auto broken = load_ai_models(m.ai, true, 1);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to load text model from ")) << broken.error();
  EXPECT_EQ(m.state.text, text);

  // A good one switches; switching back to Default loads it again.
  Models::put_pair(m.multilingual, "masked");
  ASSERT_TRUE(load_ai_models(m.ai, true, 1));
  EXPECT_EQ(m.state.variant, ImageSearchModelVariant::Multilingual);
  EXPECT_NE(m.state.text, text);
  ASSERT_TRUE(load_ai_models(m.ai, true, 0));
  EXPECT_EQ(m.state.variant, ImageSearchModelVariant::Default);
}

TEST(LoadTextModel, TheActiveVariantLoadsNothingEvenWithItsFilesGone) {
  Models m;
  ASSERT_TRUE(load_ai_models(m.ai, false, 0));
  const auto text = m.state.text;
  fs::remove(m.models / "text_model.onnx");
  fs::remove(m.models / "tokenizer.json");
  // Without the marker, the "ready" checked below could simply be left over from the first load.
  m.startup.set_ai_status("marker");
  ASSERT_TRUE(load_ai_models(m.ai, true, 0));
  EXPECT_EQ(m.startup.ai_status(), "ready");  // through "loading" again
  EXPECT_EQ(m.state.text, text);
}

// The same 12-wide pair is refused when a vision model of width 8 is loaded. Here load_text_model
// is called directly, so no vision model is in the state to compare with, although its file is in
// the folder.
TEST(LoadTextModel, WithoutAVisionModelThePairIsTakenUnproved) {
  Models m;
  Models::put_pair(m.multilingual, "dim12");
  ASSERT_TRUE(load_text_model(m.ai, ImageSearchModelVariant::Multilingual));
  EXPECT_EQ(m.state.variant, ImageSearchModelVariant::Multilingual);
  EXPECT_FALSE(m.state.vision);
}

TEST(ModelBackup, AnInterruptedInstallationIsPutBack) {
  struct Case {
    std::vector<std::string> backups;
    bool installing;
    bool available;
  };
  // One backup is restored when nothing is installing and left alone during an installation; of
  // two backups one is restored; with none there is nothing to restore.
  const Case cases[] = {
      {{"multilingual.backup.7"}, false, true},
      {{"multilingual.backup.7"}, true, false},
      {{"multilingual.backup.3", "multilingual.backup.9"}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    Models m;
    const fs::path parent = m.multilingual.parent_path();
    fs::create_directories(parent);
    for (const auto& b : c.backups) Models::put_pair(parent / b, "masked");
    // Which of two folders a listing gives first is the file system's order.
    std::string first;
    // Taken before the availability check, because that check renames a folder and so changes the
    // listing.
    for (const auto& entry : fs::directory_iterator(parent))
      if (first.empty()) first = entry.path().filename().string();
    m.state.installing = c.installing;
    EXPECT_EQ(is_multilingual_model_available(m.state), c.available) << c.backups.size() << " " << c.installing;
    // A second query after the restoring one: it must agree and must not move another backup. With
    // backups 3 and 9, one becomes multilingual and one stays, so two folders are counted below.
    EXPECT_EQ(model_variant_status(m.state), std::pair(ImageSearchModelVariant::Default, c.available));
    if (c.available) {
      EXPECT_FALSE(fs::exists(parent / first)) << "the first backup in listing order moves";
      std::size_t left = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(parent)) ++left;
      EXPECT_EQ(left, c.backups.size()) << "only one folder moves";  // multilingual + the others
    } else if (!c.backups.empty()) {
      // While an installation runs, the backup must stay under its own name and no multilingual
      // folder may appear.
      EXPECT_TRUE(fs::exists(parent / c.backups[0]));
      EXPECT_FALSE(fs::exists(m.multilingual));
    }
  }
}

}  // namespace
}  // namespace vyx::ai
