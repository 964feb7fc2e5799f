// Detection on a media file's original: decoded by the general image decoder (format from the
// content or the extension), in the frame the file stores its pixels in (no EXIF turn).
#pragma once
#include <filesystem>

#include "t_face/detect.hpp"

namespace vyx::face {

// Errors: "Skipped: the original is not local", "Failed to open image: {}", detection's own.
Result<FaceDetection> detect_faces_in_original(const std::filesystem::path& path, FaceState& state);

}  // namespace vyx::face
