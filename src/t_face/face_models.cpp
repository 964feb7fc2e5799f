/*
 * Opens one inference session on each of the two face models and keeps them in the `FaceState`
 * passed in. `load_face_models` finds the folder and hands over to `load_face_models_from`, which
 * stores the detector before it builds the recognizer. A failure in between therefore leaves only
 * the detector set, and the next call starts over because the early return wants both.
 */
#include "t_face/face_models.hpp"

#include <system_error>

#include "t_ai/model_paths.hpp"

namespace vyx::face {

namespace fs = std::filesystem;
namespace ort = ai::ort;

namespace {

Result<ort::Session> build_session(ort::Environment& onnx, const fs::path& model) {
  auto options = onnx.session_options(ort::SessionSettings{99, kFaceThreads});
  if (!options) return fail(std::move(options).error().message);
  auto session = onnx.open(*options, model);
  if (!session) return fail(std::move(session).error().message);
  return std::move(*session);
}

}  // namespace

Status load_face_models_from(ort::Environment& onnx, FaceState& state, const fs::path& folder) {
  if (state.detector && state.recognizer) return ok();
  const fs::path detector = folder / kDetectorFile;
  const fs::path recognizer = folder / kRecognizerFile;
  // With an error code `exists` doesn't throw: a path that can't be examined counts as not found.
  std::error_code ec;
  if (!fs::exists(detector, ec)) return failf("Detection model not found at {}", detector.string());
  if (!fs::exists(recognizer, ec)) return failf("Embedding model not found at {}", recognizer.string());
  // Reset only after both files were found, so a missing file leaves the state as it was.
  state.detector.reset();
  state.recognizer.reset();
  auto det = build_session(onnx, detector);
  if (!det) return failf("Failed to load detection model: {}", det.error());
  state.detector = std::make_shared<cmds::FaceDetector>(cmds::FaceDetector{std::move(*det)});
  auto rec = build_session(onnx, recognizer);
  if (!rec) return failf("Failed to load embedding model: {}", rec.error());
  state.recognizer = std::make_shared<cmds::FaceRecognizer>(cmds::FaceRecognizer{std::move(*rec)});
  return ok();
}

Status load_face_models(ort::Environment& onnx, FaceState& state) {
  if (state.detector && state.recognizer) return ok();
  VYX_TRY(fs::path folder, ai::resolve_models_dir());
  return load_face_models_from(onnx, state, folder);
}

}  // namespace vyx::face
