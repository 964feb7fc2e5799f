// Running the vision encoder: input `pixel_values`, output `pooler_output`, else
// `image_embeds`, else the first; the embedding is every value of it in storage order.
#pragma once
#include <vector>

#include "core/error.hpp"
#include "t_ai/encoders/clip_preprocess.hpp"
#include "t_ai/ort/ort.hpp"

namespace vyx::ai {

struct VisionModel {
  ort::Session session;
};

// The input is lent to the run, not copied, and comes back as it was (a wrong-sized one that
// cannot be wrapped is dropped). Errors: the runtime's text
// when the input cannot be wrapped, "Inference error: {}", "Failed to extract tensor: {}".
Result<std::vector<float>> run_vision_model(VisionModel& model, VisionInput& input);

}  // namespace vyx::ai
