// Loading the image-search models into `AiState`: the vision model from the models resource
// folder and the text model with its tokenizer of the active or requested variant, with the AI
// status text ("loading", "ready", "failed: {}") and the start-up stages "ai-load-started" and
// "ai-ready" kept up to date. Runs on the blocking pool; holds the `AiState` lock throughout
// (lock order: `AiState`, then the start-up status lock).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/error.hpp"
#include "t_ai/ai_state.hpp"
#include "t_ai/ort/ort.hpp"
#include "t_startup/startup_state.hpp"

namespace vyx::ai {

// What a load works with: the process's runtime environment, the models and the start-up
// record. The program's come from `Services`; tests make their own.
struct AiContext {
  ort::Environment& onnx;
  AiState& state;
  startup::StartupState& startup;
};

// Loads the text model and tokenizer of `variant` into the state, keeping the previous pair
// when it fails. Called with the `AiState` lock held.
using TextModelLoader = std::function<Status(const AiContext&, ImageSearchModelVariant)>;
Status load_text_model(const AiContext& ai, ImageSearchModelVariant variant);

// Puts back a model folder that an interrupted installation left aside: when no installation
// runs and `path` is missing, the first entry of its parent (in listing order) named
// "{name}.backup.{...}" is renamed to it. Failures are ignored.
void restore_model_backup(const AiState& state, const std::filesystem::path& path);
// Whether the multilingual pair is there (after restoring a backup).
bool is_multilingual_model_available(const AiState& state);
// (the active variant, is_multilingual_model_available); call with the lock held.
std::pair<ImageSearchModelVariant, bool> model_variant_status(const AiState& state);

// switch_model false: makes sure the models are loaded (with everything loaded it only takes
// and drops the lock); true: also loads the text variant that `value` selects (1
// Multilingual, any other value Default). The error is the failure's text alone.
Status load_ai_models(const AiContext& ai, bool switch_model, std::int64_t value,
                      const TextModelLoader& load_text = load_text_model);

}  // namespace vyx::ai
