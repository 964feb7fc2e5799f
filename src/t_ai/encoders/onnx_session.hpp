// Making the encoders' sessions: full graph optimisation, a given number of intra-operation
// threads (2 for image search), no execution provider (the runtime's CPU provider).
#pragma once
#include <filesystem>
#include <string_view>

#include "t_ai/ort/ort.hpp"

namespace vyx::ai {

inline constexpr int kImageSearchThreads = 2;

// A failure to make the options (the library missing included) is the runtime's text alone; a
// model that does not load is "Failed to load {kind} model from {path}: {text}". Either keeps
// the runtime's code. `kind` ("vision", "text") is only used in that message.
ort::OrtResult<ort::Session> create_onnx_session(ort::Environment& env, const std::filesystem::path& model,
                                                 std::string_view kind, int intra_op_threads = kImageSearchThreads);

}  // namespace vyx::ai
