// A library in a private home with the stand-in models in place: the vision model, the Default
// text pair (masked mean over the CLIP-layout tokenizer), the program's `Services` with its own
// `AiState`, runtime environment and warm search copy, photos made by ImageMagick, and direct
// SQL on the library file.
#pragma once
#include <cstdlib>
#include <map>

#include "../t_cmds_indexing/index_job_fixture.hpp"
#include "ai_fixtures.hpp"
#include "t_ai/embeddings/blob.hpp"
#include "t_ai/embeddings/embed_file.hpp"
#include "t_config/config_store.hpp"
#include "t_image/decode.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/search/search_copy.hpp"
#include "t_cmds/services.hpp"
#include "t_startup/startup_state.hpp"

namespace vyx::testing_ai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AiLibrary : public testing_indexing::IndexJobFixture {
 protected:
  void SetUp() override {
    IndexJobFixture::SetUp();
    ASSERT_FALSE(ai::testing::ai_models().empty());
    fs::create_directories(models_);
    const fs::path m = ai::testing::ai_models();
    fs::copy_file(m / "models" / "vision_model.onnx", models_ / "vision_model.onnx");
    fs::copy_file(m / "text" / "masked.onnx", models_ / "text_model.onnx");
    fs::copy_file(m / "tokenizers" / "clip.json", models_ / "tokenizer.json");
    services_->onnx_runtime = onnx_;
    services_->ai_state = state_;
    services_->search_copy = copy_;
    services_->indexing = indexing_;
    transport_.states().manage(services_);
    transport_.states().manage(state_);
    transport_.states().manage(startup_);
  }

  ai::AiContext ai() { return {*onnx_, *state_, *startup_}; }
  void load_models() {
    auto loaded = ai::load_ai_models(ai(), false, 0);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // A photo of one colour (an ImageMagick colour name), with noise when `noisy`.
  void photo(const std::string& rel, const std::string& colour, bool noisy = false, int size = 64) {
    fs::create_directories((root_ / rel).parent_path());
    const std::string noise = noisy ? " -attenuate 0.4 +noise Gaussian" : "";
    const std::string cmd = "convert -size " + std::to_string(size) + "x" + std::to_string(size) + " xc:" + colour +
                            noise + " '" + (root_ / rel).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Indexes the album (made on the first call) and answers the file ids by name.
  std::map<std::string, std::int64_t> index_all() {
    if (!album_) album_ = add_album(root_);
    const std::size_t before = events("index_finished").size();
    EXPECT_TRUE(index(album_).ok);
    finished(before + 1, 60s);
    return ids();
  }
  std::map<std::string, std::int64_t> ids() {
    std::map<std::string, std::int64_t> out;
    auto c = connect();
    auto st = c.prepare("SELECT name, id FROM afiles");
    EXPECT_TRUE(st);
    while (st && *st->step()) out[*st->row().get<std::string>(0)] = *st->row().get<std::int64_t>(1);
    return out;
  }

  void set_blob(std::int64_t id, const std::vector<float>& v) {
    exec("UPDATE afiles SET embeds = ?1 WHERE id = ?2", sqlite::Blob(ai::embedding_to_blob(v)), id);
  }
  std::optional<sqlite::Blob> blob(std::int64_t id) {
    auto c = connect();
    auto v = sqlite::query_optional<std::optional<sqlite::Blob>>(c, "SELECT embeds FROM afiles WHERE id = ?1", id);
    return v && *v ? **v : std::nullopt;
  }

  testkit::TempDir model_dir_;
  fs::path models_ = model_dir_ / "models";
  testkit::ScopedEnv models_env_{"VYX_MODELS_DIR", models_.string()};
  std::shared_ptr<ai::ort::Environment> onnx_ =
      std::make_shared<ai::ort::Environment>(std::vector<fs::path>{ai::testing::runtime_library()});
  std::shared_ptr<ai::AiState> state_ = std::make_shared<ai::AiState>();
  std::shared_ptr<startup::StartupState> startup_ = std::make_shared<startup::StartupState>();
  std::shared_ptr<ai::SearchCopy> copy_ = std::make_shared<ai::SearchCopy>();
  std::shared_ptr<cmds::Services> services_ = std::make_shared<cmds::Services>(cmds::Services::process());
};

// Cosine similarity in double precision.
inline double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

}  // namespace vyx::testing_ai
