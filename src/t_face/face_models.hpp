// The two face sessions of `FaceState` and their loading: the detector "det_500m.onnx" and the
// recognizer "w600k_mbf.onnx" from the models resource folder, each built with every graph
// optimisation and 4 intra-operation threads on the runtime's CPU provider.
#pragma once
#include <filesystem>

#include "core/error.hpp"
#include "t_ai/ort/ort.hpp"
#include "t_cmds/states/face_state.hpp"

namespace vyx::cmds {

struct FaceDetector {
  ai::ort::Session session;
};
struct FaceRecognizer {
  ai::ort::Session session;
};

}  // namespace vyx::cmds

namespace vyx::face {

using cmds::FaceState;

inline constexpr int kFaceThreads = 4;
inline constexpr const char* kDetectorFile = "det_500m.onnx";
inline constexpr const char* kRecognizerFile = "w600k_mbf.onnx";

// Makes sure both sessions are there; call with the state's lock held. Both files are checked
// before either session is built, and both are built again whenever either is missing, so a
// detector left from a load whose recognizer failed is replaced. Errors: "Failed to resolve
// resource path: {}", "Detection model not found at {}", "Embedding model not found at {}",
// "Failed to load detection model: {}", "Failed to load embedding model: {}".
Status load_face_models(ai::ort::Environment& onnx, FaceState& state);
// The same from a given folder (tests).
Status load_face_models_from(ai::ort::Environment& onnx, FaceState& state, const std::filesystem::path& folder);

}  // namespace vyx::face
