/*
 * Runs the image encoder on the caller's own buffer: the floats are moved into a tensor, the model
 * runs, the result is copied out, and the buffer is moved back into the input.
 */
#include "t_ai/encoders/vision_encoder.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace vyx::ai {

namespace {

// The output the embedding is read from, by the names image encoders give it.
std::string_view vision_output(const ort::Session& session) {
  for (std::string_view name : {"pooler_output", "image_embeds"})
    if (session.output_index(name)) return name;
  return session.outputs().empty() ? std::string_view() : std::string_view(session.outputs().front().name);
}

}  // namespace

Result<std::vector<float>> run_vision_model(VisionModel& model, VisionInput& input) {
  auto tensor = model.session.tensor(std::move(input.values), {1, 3, kClipSize, kClipSize});
  if (!tensor) return fail(std::move(tensor).error().message);
  // The lambda gathers the outcome of the run, so that its early returns still reach the line that
  // gives the buffer back.
  Result<std::vector<float>> result = [&]() -> Result<std::vector<float>> {
    const std::array inputs{ort::NamedInput{"pixel_values", &*tensor}};
    const std::array outputs{vision_output(model.session)};
    auto ran = model.session.run(inputs, outputs);
    if (!ran) return failf("Inference error: {}", ran.error().message);
    auto values = ran->front().floats();
    if (!values) return failf("Failed to extract tensor: {}", values.error().message);
    // Copies the values out before `ran`, which holds the output, ends with the lambda.
    return std::vector<float>(values->begin(), values->end());
  }();
  input.values = std::move(*tensor).take_floats();
  return result;
}

}  // namespace vyx::ai
