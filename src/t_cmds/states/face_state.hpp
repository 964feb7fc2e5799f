// The loaded face detection and recognition models; empty until the face indexing job first
// needs them.
#pragma once
#include <memory>
#include <mutex>
#include <string_view>

namespace vyx::cmds {

// Defined by the face module.
struct FaceDetector;
struct FaceRecognizer;

struct FaceState {
  static constexpr std::string_view type_name = "FaceState";

  std::mutex mutex;
  std::shared_ptr<FaceDetector> detector;
  std::shared_ptr<FaceRecognizer> recognizer;
};

}  // namespace vyx::cmds
