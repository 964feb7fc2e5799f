// The AI commands through the command transport: the status texts, the model choice, one
// file's embedding and the search, each with its library check.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ai_library.hpp"
#include "platform/folders.hpp"

namespace vyx::testing_ai {
namespace {

using AiCommands = AiLibrary;

// Each half parks a worker at a known point, once inside the text step of a load and once just
// before an embedding is written, and asks for the status meanwhile. A status command that waited
// for the worker would hang here, because the worker is released only after the answer.
TEST_F(AiCommands, CheckAiStatusNeverWaits) {
  EXPECT_EQ(call("check_ai_status").value(), "AI Engine Initialized (Models Not Loaded)");
  // A load held in its text step.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto loading = std::async(std::launch::async, [&] {
    return ai::load_ai_models(ai(), false, 0, [&](const ai::AiContext& c, ai::ImageSearchModelVariant v) {
      entered.set_value();
      released.wait();
      return ai::load_text_model(c, v);
    });
  });
  // Without this wait the status could be asked before the load had begun, and would still say the
  // models are not loaded.
  entered.get_future().wait();
  // These checks are EXPECT on purpose: an ASSERT that returned here would destroy the std::async
  // future first, which blocks until the load ends, and nothing would release it.
  EXPECT_EQ(call("check_ai_status").value(), "AI Models Loading or Busy");
  EXPECT_EQ(call("get_ai_initialization_status").value(), "loading");
  release.set_value();
  ASSERT_TRUE(loading.get());
  EXPECT_EQ(call("check_ai_status").value(), "AI Models Loaded");

  // Likewise while an embedding is computed.
  photo("a.png", "red");
  auto id = index_all();
  std::promise<void> in_write, go;
  auto going = go.get_future().share();
  ai::EmbedOptions held;
  held.before_write = [&] {
    in_write.set_value();
    going.wait();
  };
  // The models loaded in the first half serve this embedding. The hook runs once the vector is
  // computed, so the row is still unwritten while the status is asked.
  auto embedding = std::async(std::launch::async, [&] { return ai::embed_file(*state_, id["a.png"], held); });
  in_write.get_future().wait();
  EXPECT_EQ(call("check_ai_status").value(), "AI Models Loading or Busy");
  go.set_value();
  EXPECT_EQ(*embedding.get(), "Embedding generated and saved");
}

TEST_F(AiCommands, TheModelChoice) {
  // This folder is separate from the one the fixture fills with the Default pair, and it has no
  // model files until the copies below.
  const fs::path multilingual = platform::app_data_dir().value() / "models" / "multilingual";
  EXPECT_EQ(call("get_image_search_model_status").json, R"({"activeModel":0,"multilingualAvailable":false})");
  EXPECT_EQ(call("get_ai_initialization_status").value(), "not-initialized");
  // A refused choice must leave the active model at 0, which the next status call confirms.
  auto refused = call("set_image_search_model", {{"model", 1}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Image search model files are missing for Multilingual");
  EXPECT_EQ(call("get_image_search_model_status").json, R"({"activeModel":0,"multilingualAvailable":false})");
  // A number that names no model falls back to 0 and is no error. The state, not initialized
  // before these calls, is ready afterwards.
  EXPECT_EQ(call("set_image_search_model", {{"model", 7}}).json, R"({"activeModel":0,"multilingualAvailable":false})");
  EXPECT_EQ(call("get_ai_initialization_status").value(), "ready");

  fs::create_directories(multilingual);
  const fs::path m = ai::testing::ai_models();
  fs::copy_file(m / "text" / "masked.onnx", multilingual / "text_model.onnx");
  fs::copy_file(m / "tokenizers" / "clip.json", multilingual / "tokenizer.json");
  // Availability follows the files on disk: the same command answered false before the copies.
  EXPECT_EQ(call("get_image_search_model_status").json, R"({"activeModel":0,"multilingualAvailable":true})");
  EXPECT_EQ(call("set_image_search_model", {{"model", 1}}).json, R"({"activeModel":1,"multilingualAvailable":true})");
  EXPECT_EQ(call("get_ai_initialization_status").value(), "ready");
  EXPECT_EQ(call("set_image_search_model", {{"model", 0}}).json, R"({"activeModel":0,"multilingualAvailable":true})");
}

TEST_F(AiCommands, EmbeddingAndSearchAreBoundToTheirLibrary) {
  photo("red.png", "red");
  photo("blue.png", "blue");
  auto id = index_all();
  const std::string library = *config::load_current_library_id();
  EXPECT_EQ(call("generate_embedding", {{"fileId", id["red.png"]}}).value(), "Embedding generated and saved");
  EXPECT_EQ(call("generate_embedding", {{"fileId", id["red.png"]}, {"libraryId", library}}).value(),
            "Embedding already exists");
  // The refusal comes before any write, so blue.png still has no vector when it serves as the
  // search example below.
  EXPECT_EQ(call("generate_embedding", {{"fileId", id["blue.png"]}, {"libraryId", "elsewhere"}}).error(),
            "Library changed");
  EXPECT_FALSE(blob(id["blue.png"]));

  // A null libraryId names no library, so these searches run against the current one.
  auto params = [&](json::Value p) {
    return json::Value{{"params", std::move(p)}, {"libraryId", nullptr}};
  };
  // blue.png gets its vector during this search and finds itself; red.png has one too but stays
  // under the 0.5 threshold.
  auto found = call("search_similar_images", params({{"searchText", ""}, {"fileId", id["blue.png"]}, {"threshold", 0.5}}));
  ASSERT_TRUE(found.ok) << found.json;
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0]["name"], "blue.png");
  EXPECT_EQ(found.value()[0]["id"], id["blue.png"]);
  found = call("search_similar_images", params({{"searchText", "red"}, {"fileId", nullptr}, {"threshold", 0.5},
                                                {"fileType", 5}}));
  ASSERT_TRUE(found.ok) << found.json;
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0]["name"], "red.png");
  // Here fileId is left out instead of null. The library error arrives bare, without the search
  // prefix that the next error carries.
  auto other = call("search_similar_images",
                    {{"params", {{"searchText", "red"}, {"threshold", 0.5}}}, {"libraryId", "elsewhere"}});
  EXPECT_EQ(other.error(), "Library changed");
  // File id 0 counts as no example, so with an empty text there is nothing to search by.
  auto none = call("search_similar_images", params({{"searchText", ""}, {"fileId", 0}, {"threshold", 0.5}}));
  EXPECT_EQ(none.error(), "Error while searching similar images: No file_id or search_text provided");
}

}  // namespace
}  // namespace vyx::testing_ai
