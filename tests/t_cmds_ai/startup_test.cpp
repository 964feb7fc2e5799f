// The deferred start-up work with the program's model seams: the preferred text model only when
// its files are there, and without the runtime library the program goes on and its albums are
// still refreshed.
#include <gtest/gtest.h>

#include "ai_library.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"

namespace vyx::testing_ai {
namespace {

class StartupModels : public AiLibrary {
 protected:
  lifecycle::StartupCompletion completion(std::shared_ptr<ai::ort::Environment> onnx) {
    lifecycle::StartupCompletion c;
    c.emit_text = [this](std::string_view event, std::string) { refreshed_ += event == "albums-refreshed"; };
    c.models = lifecycle::ai_startup_seams(std::move(onnx), state_, startup_);
    return c;
  }
  int refreshed_ = 0;
};

TEST_F(StartupModels, MultilingualWithoutItsFilesLoadsDefault) {
  add_album(root_);
  lifecycle::finish_startup_blocking(completion(onnx_), 1, lifecycle::capture_current_library_id());
  EXPECT_EQ(startup_->ai_status(), "ready");
  std::lock_guard lock(state_->mutex);
  EXPECT_TRUE(state_->models_loaded());
  EXPECT_EQ(state_->variant, ai::ImageSearchModelVariant::Default);
  EXPECT_EQ(refreshed_, 1);
}

TEST_F(StartupModels, WithoutTheRuntimeTheAlbumsAreStillRefreshed) {
  add_album(root_);
  auto missing = std::make_shared<ai::ort::Environment>(std::vector<fs::path>{model_dir_ / "libonnxruntime.so.1"});
  testing::internal::CaptureStderr();
  lifecycle::finish_startup_blocking(completion(missing), 0, lifecycle::capture_current_library_id());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(startup_->ai_status().starts_with("failed: ONNX Runtime is not available: ")) << startup_->ai_status();
  EXPECT_NE(err.find("Failed to start AI Engine: ONNX Runtime is not available: "), std::string::npos) << err;
  EXPECT_EQ(refreshed_, 1);
  EXPECT_EQ(call("check_ai_status").value(), "AI Engine Initialized (Models Not Loaded)");
}

}  // namespace
}  // namespace vyx::testing_ai
