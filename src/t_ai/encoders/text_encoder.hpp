// The text encoder: the text tokenised with its special tokens, `input_ids` and (when the model
// declares it) `attention_mask` as int64 [1, n]; the embedding from `pooler_output`, else
// `text_embeds` (all values), else `last_hidden_state` or the first output (the first token's
// state of a [1, n, h] output; all values of a smaller one).
#pragma once
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_ai/ort/ort.hpp"

namespace vyx::ai {

class Tokenizer;
struct AiState;

struct TextModel {
  ort::Session session;
};

// Errors: "Tokenization error: {}", the runtime's text for the inputs, "Inference error: {}",
// "Failed to extract tensor: {}", "Invalid text embedding shape: {}", "Text embedding data is
// shorter than shape {}".
Result<std::vector<float>> run_text_model(TextModel& model, const Tokenizer& tokenizer, std::string_view text);
// The same with the loaded models (the `AiState` lock held); "AI models not loaded" without them.
Result<std::vector<float>> run_text_model(AiState& state, std::string_view text);

}  // namespace vyx::ai
