/*
 * Turns a text into an embedding: the tokenizer's ids become one or two input tensors, a single
 * output of the model is requested, and its floats are copied into a vector. Which output is asked
 * for also decides how much of it is kept, the whole tensor or the first token's part. The
 * overload for the shared state checks that the models are there and then hands over to the one
 * that does the work.
 */
#include "t_ai/encoders/text_encoder.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/diag.hpp"
#include "t_ai/ai_state.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"

namespace vyx::ai {

namespace {

struct Choice {
  std::string_view name;
  bool whole;  // all values, not the first token's
};

// The order is the preference: outputs already reduced to one vector per text come before the
// per-token states. An unknown first output is treated like per-token states, and a session
// without outputs gives an empty name.
Choice text_output(const ort::Session& session) {
  if (session.output_index("pooler_output")) return {"pooler_output", true};
  if (session.output_index("text_embeds")) return {"text_embeds", true};
  if (session.output_index("last_hidden_state")) return {"last_hidden_state", false};
  return {session.outputs().empty() ? std::string_view() : std::string_view(session.outputs().front().name), false};
}

}  // namespace

Result<std::vector<float>> run_text_model(TextModel& model, const Tokenizer& tokenizer, std::string_view text) {
  auto encoded = tokenizer.encode(text, true);
  if (!encoded) return failf("Tokenization error: {}", encoded.error());
  // The length is read before the ids are moved into their tensor, and the mask below uses it too.
  const auto n = static_cast<std::int64_t>(encoded->ids.size());
  auto ids = model.session.tensor(std::move(encoded->ids), {1, n});
  if (!ids) return fail(std::move(ids).error().message);
  std::vector<ort::NamedInput> inputs{{"input_ids", &*ids}};
  // Declared outside the condition because `inputs` keeps its address, which must stay valid until
  // the run has finished.
  ort::InputTensor mask;
  if (model.session.has_input("attention_mask")) {
    auto made = model.session.tensor(std::move(encoded->attention_mask), {1, n});
    if (!made) return fail(std::move(made).error().message);
    mask = std::move(*made);
    inputs.push_back({"attention_mask", &mask});
  }
  const Choice choice = text_output(model.session);
  const std::array outputs{choice.name};
  auto ran = model.session.run(inputs, outputs);
  if (!ran) return failf("Inference error: {}", ran.error().message);
  const ort::OutputTensor& out = ran->front();
  auto values = out.floats();
  if (!values) return failf("Failed to extract tensor: {}", values.error().message);
  // A [1, 7, 512] state holds 3584 values, of which the first 512 are returned; a [1, 512] output
  // is returned whole.
  if (choice.whole || out.shape().size() < 3) return std::vector<float>(values->begin(), values->end());
  const std::int64_t h = out.shape().back();
  const std::string shape = fmt::format("[{}]", fmt::join(out.shape(), ", "));
  if (h <= 0) return failf("Invalid text embedding shape: {}", shape);
  // Keeps the copy within the data: a [1, 0, 512] output has no values at all and ends here.
  if (values->size() < static_cast<std::size_t>(h)) return failf("Text embedding data is shorter than shape {}", shape);
  return std::vector<float>(values->begin(), values->begin() + h);
}

Result<std::vector<float>> run_text_model(AiState& state, std::string_view text) {
  if (!state.models_loaded()) return fail("AI models not loaded");
  // VYX_DEBUG_TOKENS=1 writes the ids a search text becomes, so that a tokenizer a user placed
  // can be compared with its own reference implementation.
  if (const char* debug = std::getenv("VYX_DEBUG_TOKENS"); debug && std::string_view(debug) == "1") {
    // This encodes the text a second time just for the listing; a failure is passed over, as the
    // run below encodes again and reports its own.
    if (auto encoded = state.tokenizer->encode(text, true))
      diag::err("Text search token ids: [{}]", fmt::join(encoded->ids, ", "));
  }
  return run_text_model(*state.text, *state.tokenizer, text);
}

}  // namespace vyx::ai
