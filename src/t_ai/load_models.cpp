/*
 * Brings the shared state to loaded models under one lock: missing models are filled in first, a
 * requested text variant is loaded after that, and the status follows the outcome.
 */
#include "t_ai/load_models.hpp"

#include "core/diag.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/model_paths.hpp"

namespace vyx::ai {

namespace {

Status load_missing_models(const AiContext& ai, const TextModelLoader& load_text) {
  AiState& state = ai.state;
  // The two halves are tested separately, so a vision model kept from a load that failed later is
  // not loaded again.
  if (state.text && state.vision) return ok();
  diag::write_line(stdout, "Loading AI Models...");
  VYX_TRY(auto dir, resolve_models_dir());
  if (!state.vision) {
    auto session = create_onnx_session(ai.onnx, dir / "vision_model.onnx", "vision");
    if (!session) return fail(std::move(session).error().message);
    state.vision = std::make_shared<VisionModel>(VisionModel{std::move(*session)});
  }
  // The text model comes after the vision model so that `load_text_model` has something to compare
  // its vector length with.
  if (!state.text) VYX_TRY_STATUS(load_text(ai, ImageSearchModelVariant::Default));
  diag::write_line(stdout, "AI Models Loaded Successfully!");
  return ok();
}

}  // namespace

Status load_ai_models(const AiContext& ai, bool switch_model, std::int64_t value, const TextModelLoader& load_text) {
  std::lock_guard lock(ai.state.mutex);
  if (!switch_model && ai.state.models_loaded()) return ok();
  ai.startup.set_ai_status("loading");
  startup::log_startup_stage(ai.startup, "ai-load-started");

  Status loaded = load_missing_models(ai, load_text);
  // On an empty state a switch with value 1 calls the loader twice, for Default above and for
  // Multilingual here.
  if (loaded && switch_model) loaded = load_text(ai, variant_from_value(value));

  if (!loaded) {
    ai.startup.set_ai_status("failed: " + loaded.error());
    return loaded;
  }
  startup::log_startup_stage(ai.startup, "ai-ready");
  ai.startup.set_ai_status("ready");
  return ok();
}

}  // namespace vyx::ai
