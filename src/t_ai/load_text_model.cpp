// The text half of a load. The tokenizer.json reader is not built yet, so a text model is never
// loaded: the files are looked for as they will be, and the tokenizer step fails.
#include <system_error>

#include "t_ai/encoders/text_encoder.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/model_paths.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"

namespace vyx::ai {

Status load_text_model(const AiContext& ai, ImageSearchModelVariant variant) {
  if (ai.state.text && ai.state.variant == variant) return ok();
  VYX_TRY(auto paths, text_model_paths(variant));
  std::error_code ec;
  if (!std::filesystem::exists(paths.model, ec) || !std::filesystem::exists(paths.tokenizer, ec))
    return failf("Image search model files are missing for {}", variant_name(variant));
  return failf("Failed to load tokenizer from {}: this build cannot read tokenizer files yet", paths.tokenizer.string());
}

}  // namespace vyx::ai
